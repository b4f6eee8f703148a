// One-shot jobs. Each runs FFmpeg to its end on the calling thread, with no time limit (run it
// on a worker thread when the caller must not block), frees the session, and throws a
// TessivoException with FFmpeg's messages when FFmpeg did not exit with code 0.
using System;

namespace Tessivo
{
    public static class Jobs
    {
        // Joins a video and a second input (usually the recorded audio), copying the video. With
        // flvOutput the output is FLV and an existing file is kept; otherwise FFmpeg picks the
        // format by the output's name and overwrites it, and secondInputPath may be null.
        public static void Mux(string ffmpegPath, string outputPath, string videoPath, string secondInputPath,
            int videoBitrateKbps = 0, bool flvOutput = false)
        {
            Arguments.NotNegative(videoBitrateKbps, "videoBitrateKbps");
            byte[] output = Arguments.Text(outputPath, "outputPath");
            byte[] video = Arguments.Text(videoPath, "videoPath");
            byte[] second = flvOutput ? Arguments.Text(secondInputPath, "secondInputPath")
                                      : Arguments.OptionalText(secondInputPath);
            byte[] ffmpeg = Arguments.Text(ffmpegPath, "ffmpegPath");
            TessivoLibrary.RequireSupported();
            Completed(NativeMethods.Tessivo_StartMuxingProcess(0, videoBitrateKbps, output, video, second, ffmpeg,
                flvOutput), "Muxing " + outputPath);
        }

        // Encodes a numbered image sequence such as "frame%04d.png", read at inputFrameRate (0:
        // FFmpeg's default).
        public static void EncodeSequence(string ffmpegPath, string outputPath, string inputPattern,
            int inputFrameRate, EncoderKind encoder = EncoderKind.H264)
        {
            Arguments.NotNegative(inputFrameRate, "inputFrameRate");
            byte[] output = Arguments.Text(outputPath, "outputPath");
            byte[] pattern = Arguments.Text(inputPattern, "inputPattern");
            byte[] ffmpeg = Arguments.Text(ffmpegPath, "ffmpegPath");
            TessivoLibrary.RequireSupported();
            Completed(NativeMethods.Tessivo_StartSeqEncodeProcess((int)encoder, inputFrameRate, output, pattern,
                ffmpeg), "Encoding " + inputPattern);
        }

        // Writes the frame at a whole-second offset of the input, scaled to width x height.
        public static void ExtractFrame(string ffmpegPath, string outputPath, string inputPath, int offsetSeconds,
            int width, int height)
        {
            Arguments.NotNegative(offsetSeconds, "offsetSeconds");
            Arguments.Positive(width, "width");
            Arguments.Positive(height, "height");
            byte[] output = Arguments.Text(outputPath, "outputPath");
            byte[] input = Arguments.Text(inputPath, "inputPath");
            byte[] ffmpeg = Arguments.Text(ffmpegPath, "ffmpegPath");
            TessivoLibrary.RequireSupported();
            Completed(NativeMethods.Tessivo_StartExtractProcess(offsetSeconds, width, height, output, input, ffmpeg),
                "Extracting a frame of " + inputPath);
        }

        // Re-streams a recorded file in real time as FLV to a live address; returns about as long
        // after the call as the file plays.
        public static void Restream(string ffmpegPath, string address, string inputPath)
        {
            byte[] output = Arguments.Text(address, "address");
            byte[] input = Arguments.Text(inputPath, "inputPath");
            byte[] ffmpeg = Arguments.Text(ffmpegPath, "ffmpegPath");
            TessivoLibrary.RequireSupported();
            Completed(NativeMethods.Tessivo_StartLiveStreamProcess_Deprecated(output, input, ffmpeg),
                "Restreaming " + inputPath);
        }

        private static void Completed(IntPtr session, string what)
        {
            using (OneShotJob job = new OneShotJob(session))
            {
                if (!job.WaitForExit(0))
                    throw new TessivoException(what + " failed: FFmpeg did not exit with code 0.", job.Messages);
            }
        }

        private sealed class OneShotJob : TessivoSession
        {
            internal OneShotJob(IntPtr session) : base(session, SessionKind.Process)
            {
            }
        }
    }
}
