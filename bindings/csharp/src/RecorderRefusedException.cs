// Why the library did not start a recorder, as it tells it (Tessivo_GetLastRefusal).
using System;
using System.Text.RegularExpressions;

namespace Tessivo
{
    // enum TessivoRefusal. The codes never change between versions; the reasons' words may.
    public enum Refusal
    {
        None = 0,
        Settings = 1,         // a setting out of its range, or settings that cannot go together
        Container = 2,        // the output's container cannot carry what was asked
        FFmpegNotFound = 3,   // no FfmpegPath given and the library's search found none
        FFmpegNotStarted = 4, // the system would not run the program; the reason has its words
        EncoderMissing = 5,   // the kind cannot encode here, and no fallback can
        Output = 6,           // the output file's folder is missing or not writable
        Resources = 7,        // memory, threads or descriptors ran out
    }

    // Recorder.Start was refused: Refusal says why, the message is the library's reason, and
    // Setting the RecorderSettings property that the reason names first (null when none).
    [Serializable]
    public class RecorderRefusedException : TessivoException
    {
        private const int ReasonCapacity = 4096;

        // The library's reasons name the settings by their C fields.
        private static readonly Regex Field = new Regex(
            @"\b(executablePath|outputPath|outputFormat|encoderKind|width|height|frameRateNum|frameRateDen|" +
            @"videoBitrateKbps|flipVertical|flipHorizontal|audioSampleRate|audioChannels|audioBitrateKbps|" +
            @"queueFrames|dropWhenFull|keyframeIntervalMs|plainOutput|keepAlpha|fallbackEncoderKind|" +
            @"audioTracks|alsoStreamTo|replaySeconds|pixelFormat|rowBytes|quality|speed|encoderOptions)\b");

        private static readonly Regex Quoted = new Regex("\"[^\"]*\"");

        public RecorderRefusedException(Refusal refusal, string reason) : base(reason, "")
        {
            Refusal = refusal;
            Setting = SettingNamedIn(reason);
        }

        public Refusal Refusal { get; private set; }

        public string Setting { get; private set; }

        // The refusal of the calling thread's last Tessivo_StartRecorder.
        internal static RecorderRefusedException OfLastStart()
        {
            byte[] reason = new byte[ReasonCapacity];
            int code = NativeMethods.Tessivo_GetLastRefusal(reason, reason.Length);
            return new RecorderRefusedException((Refusal)code, NativeMethods.FromUtf8(reason));
        }

        private static string SettingNamedIn(string reason)
        {
            // The reasons quote what the host gave (paths, names), whose words are no field's.
            Match found = Field.Match(Quoted.Replace(reason ?? "", ""));
            if (!found.Success) return null;
            switch (found.Value)
            {
                case "executablePath": return "FfmpegPath";
                case "encoderKind": return "Encoder";
                case "frameRateNum": return "FrameRateNumerator";
                case "frameRateDen": return "FrameRateDenominator";
                case "flipVertical":
                case "flipHorizontal": return "Flip";
                case "fallbackEncoderKind": return "FallbackEncoder";
                default: return char.ToUpperInvariant(found.Value[0]) + found.Value.Substring(1);
            }
        }
    }
}
