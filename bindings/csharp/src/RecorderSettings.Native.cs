// The settings as the library reads them: TessivoRecorderSettings, its strings UTF-8 and pinned
// for the one call that reads them. The library alone decides whether it takes them.
using System;
using System.Collections.Generic;
using System.Runtime.InteropServices;

namespace Tessivo
{
    public sealed partial class RecorderSettings
    {
        private const int ReasonCapacity = 4096;

        internal delegate T NativeCall<T>(ref NativeMethods.TessivoRecorderSettings native);

        // What Recorder.Start would meet in the library's checks that need no FFmpeg
        // (Tessivo_CheckRecorderSettings): Refusal.None and an empty reason when they pass, else
        // the first refusal and its reason, which names the fields by their C names. Starts nothing.
        public Refusal Check(out string reason)
        {
            TessivoLibrary.RequireSupported();
            byte[] text = new byte[ReasonCapacity];
            int code = WithNative((ref NativeMethods.TessivoRecorderSettings native) =>
                NativeMethods.Tessivo_CheckRecorderSettings(ref native, text, text.Length));
            reason = NativeMethods.FromUtf8(text);
            return (Refusal)code;
        }

        internal T WithNative<T>(NativeCall<T> call)
        {
            byte[] ffmpeg = Arguments.OptionalText(FfmpegPath);
            byte[] output = Arguments.OptionalText(OutputPath);
            byte[] format = Arguments.OptionalText(OutputFormat);
            byte[] second = Arguments.OptionalText(AlsoStreamTo);
            List<byte[]> options = OptionTexts();
            using (var pinned = new PinnedTexts())
            {
                NativeMethods.TessivoRecorderSettings native = ToNative();
                native.executablePath = pinned.Address(ffmpeg);
                native.outputPath = pinned.Address(output);
                native.outputFormat = pinned.Address(format);
                native.alsoStreamTo = pinned.Address(second);
                if (options.Count > 0)
                {
                    // "name", "value", ..., and the null pointer that ends them.
                    var addresses = new IntPtr[options.Count + 1];
                    for (int i = 0; i < options.Count; ++i) addresses[i] = pinned.Address(options[i]);
                    native.encoderOptions = pinned.Address(addresses);
                }
                return call(ref native);
            }
        }

        private List<byte[]> OptionTexts()
        {
            var texts = new List<byte[]>();
            if (EncoderOptions == null) return texts;
            foreach (KeyValuePair<string, string> option in EncoderOptions)
            {
                if (option.Key == null || option.Value == null)
                    throw new ArgumentException("An encoder option's name and value cannot be null.", "EncoderOptions");
                texts.Add(NativeMethods.Utf8(option.Key));
                texts.Add(NativeMethods.Utf8(option.Value));
            }
            return texts;
        }

        private NativeMethods.TessivoRecorderSettings ToNative()
        {
            NativeMethods.TessivoRecorderSettings native = NativeMethods.TessivoRecorderSettings.Create();
            native.encoderKind = (int)Encoder;
            native.width = Width;
            native.height = Height;
            native.frameRateNum = FrameRateNumerator;
            native.frameRateDen = FrameRateDenominator;
            native.videoBitrateKbps = VideoBitrateKbps;
            native.flipVertical = Flip == Flip.Vertical ? (byte)1 : (byte)0;
            native.flipHorizontal = Flip == Flip.Horizontal ? (byte)1 : (byte)0;
            native.audioSampleRate = AudioSampleRate;
            native.audioChannels = AudioChannels;
            native.audioBitrateKbps = AudioBitrateKbps;
            native.audioTracks = AudioTracks;
            native.queueFrames = QueueFrames;
            native.dropWhenFull = DropWhenFull ? (byte)1 : (byte)0;
            native.keyframeIntervalMs = KeyframeIntervalMs;
            native.plainOutput = PlainOutput ? (byte)1 : (byte)0;
            native.replaySeconds = ReplaySeconds;
            native.keepAlpha = KeepAlpha ? (byte)1 : (byte)0;
            native.fallbackEncoderKind = FallbackEncoder.HasValue ? (int)FallbackEncoder.Value : -1;
            native.pixelFormat = (int)PixelFormat;
            native.rowBytes = RowBytes;
            native.quality = Quality;
            native.speed = Speed;
            native.indexFirst = IndexFirst ? (byte)1 : (byte)0;
            native.splitSeconds = SplitSeconds;
            native.splitBytes = SplitBytes;
            return native;
        }

        // Arrays (the texts, and the encoder options' addresses) held in place for one native call,
        // so that a struct can carry their addresses.
        private sealed class PinnedTexts : IDisposable
        {
            private readonly List<GCHandle> handles = new List<GCHandle>();

            internal IntPtr Address(Array blittable)
            {
                GCHandle handle = GCHandle.Alloc(blittable, GCHandleType.Pinned);
                handles.Add(handle);
                return handle.AddrOfPinnedObject();
            }

            public void Dispose()
            {
                foreach (GCHandle handle in handles) handle.Free();
                handles.Clear();
            }
        }
    }
}
