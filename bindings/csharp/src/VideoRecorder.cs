// A video session: FFmpeg reads raw RGBA frames of Width x Height, top row first, 4 bytes a
// pixel, and encodes them. One factory per kind of output; every kind is fed the same way.
using System;

namespace Tessivo
{
    public sealed partial class VideoRecorder : TessivoSession
    {
        // The library takes frames of up to 4 GiB.
        private const long MaxFrameBytes = uint.MaxValue;

        private VideoRecorder(IntPtr session, int width, int height) : base(session, SessionKind.Video)
        {
            Width = width;
            Height = height;
            FrameBytes = FrameBytesOf(width, height);
        }

        public int Width { get; private set; }
        public int Height { get; private set; }

        // Width * Height * 4: the size of every frame written.
        public long FrameBytes { get; private set; }

        // Records to a file with one of the eight codec settings. frameRate and bitrateKbps 0 leave
        // them to FFmpeg.
        public static VideoRecorder Record(string ffmpegPath, string outputPath, int width, int height,
            int frameRate, EncoderKind encoder = EncoderKind.H264, int bitrateKbps = 0, Flip flip = Flip.None)
        {
            CheckSettings(width, height, frameRate, bitrateKbps);
            byte[] output = Arguments.Text(outputPath, "outputPath");
            byte[] ffmpeg = Arguments.Text(ffmpegPath, "ffmpegPath");
            TessivoLibrary.RequireSupported();
            IntPtr session = NativeMethods.Tessivo_StartVodCapture((int)encoder, width, height, bitrateKbps,
                frameRate, flip == Flip.Vertical, flip == Flip.Horizontal, 0, 0, output, ffmpeg);
            return new VideoRecorder(session, width, height);
        }

        // H.264 in FLV, to a file or a live address such as rtmp://host/app/key.
        public static VideoRecorder Stream(string ffmpegPath, string outputOrAddress, int width, int height,
            int frameRate, int bitrateKbps = 0, Flip flip = Flip.None)
        {
            CheckSettings(width, height, frameRate, bitrateKbps);
            byte[] output = Arguments.Text(outputOrAddress, "outputOrAddress");
            byte[] ffmpeg = Arguments.Text(ffmpegPath, "ffmpegPath");
            TessivoLibrary.RequireSupported();
            IntPtr session = NativeMethods.Tessivo_StartVodStreaming(width, height, bitrateKbps, frameRate,
                flip == Flip.Vertical, flip == Flip.Horizontal, 0, 0, output, ffmpeg);
            return new VideoRecorder(session, width, height);
        }

        // H.264 tuned for zero latency; FFmpeg picks the container from the output's name.
        public static VideoRecorder RecordLowLatency(string ffmpegPath, string outputPath, int width,
            int height, int frameRate, Flip flip = Flip.None)
        {
            CheckSettings(width, height, frameRate, 0);
            byte[] output = Arguments.Text(outputPath, "outputPath");
            byte[] ffmpeg = Arguments.Text(ffmpegPath, "ffmpegPath");
            TessivoLibrary.RequireSupported();
            IntPtr session = NativeMethods.Tessivo_StartLiveCapture(width, height, 0, frameRate,
                flip == Flip.Vertical, flip == Flip.Horizontal, 0, 0, output, ffmpeg);
            return new VideoRecorder(session, width, height);
        }

        // Every frame becomes one JPEG picture; a pattern such as "shot%03d.jpg" numbers them.
        public static VideoRecorder Screenshots(string ffmpegPath, string outputPattern, int width, int height,
            Flip flip = Flip.None)
        {
            CheckSettings(width, height, 0, 0);
            byte[] output = Arguments.Text(outputPattern, "outputPattern");
            byte[] ffmpeg = Arguments.Text(ffmpegPath, "ffmpegPath");
            TessivoLibrary.RequireSupported();
            IntPtr session = NativeMethods.Tessivo_StartScreenshot(width, height, flip == Flip.Vertical,
                flip == Flip.Horizontal, 0, 0, output, ffmpeg);
            return new VideoRecorder(session, width, height);
        }

        // Writes one frame of exactly FrameBytes bytes. Blocks until the pipe has taken it.
        public void WriteFrame(byte[] frame)
        {
            CheckFrame(frame);
            IntPtr session = NativeSession;
            Taken(NativeMethods.Tessivo_CaptureVodFrame(session, frame), "frame");
        }

        // Writes one frame of FrameBytes bytes from native memory; length says how many it holds.
        public void WriteFrame(IntPtr frame, long length)
        {
            CheckFrame(frame, length);
            IntPtr session = NativeSession;
            Taken(NativeMethods.Tessivo_CaptureVodFrame(session, frame), "frame");
        }

        // Writes the same frame count times (a scene that stands still); 0 writes nothing.
        public void WriteFrames(byte[] frame, int count)
        {
            CheckFrame(frame);
            CheckCount(count);
            IntPtr session = NativeSession;
            Taken(NativeMethods.Tessivo_CaptureVodFrames(session, frame, count), "frame");
        }

        public void WriteFrames(IntPtr frame, long length, int count)
        {
            CheckFrame(frame, length);
            CheckCount(count);
            IntPtr session = NativeSession;
            Taken(NativeMethods.Tessivo_CaptureVodFrames(session, frame, count), "frame");
        }

        private void CheckFrame(byte[] frame)
        {
            if (frame == null) throw new ArgumentNullException("frame");
            CheckFrameLength(frame.Length);
        }

        private void CheckFrame(IntPtr frame, long length)
        {
            if (frame == IntPtr.Zero) throw new ArgumentNullException("frame");
            CheckFrameLength(length);
        }

        private void CheckFrameLength(long length)
        {
            Arguments.Exactly(length, FrameBytes, "frame of " + Width + "x" + Height, "frame");
        }

        private static void CheckCount(int count)
        {
            Arguments.NotNegative(count, "count");
        }

        private static void CheckSettings(int width, int height, int frameRate, int bitrateKbps)
        {
            Arguments.Positive(width, "width");
            Arguments.Positive(height, "height");
            if (FrameBytesOf(width, height) > MaxFrameBytes)
                throw new ArgumentOutOfRangeException("height", height, "A frame of this size is larger than 4 GiB.");
            Arguments.NotNegative(frameRate, "frameRate");
            Arguments.NotNegative(bitrateKbps, "bitrateKbps");
        }

        private static long FrameBytesOf(int width, int height)
        {
            return (long)width * height * 4;
        }
    }
}
