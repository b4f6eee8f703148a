// An audio session: FFmpeg reads 32-bit float stereo, left and right interleaved, in chunks of
// 1024 sample frames, and picks codec and container from the output's name.
using System;

namespace Tessivo
{
    public sealed partial class AudioRecorder : TessivoSession
    {
        public const int ChunkBytes = NativeMethods.AudioChunkBytes;

        // Floats in one chunk: 1024 left/right pairs.
        public const int ChunkSamples = ChunkBytes / sizeof(float);

        private AudioRecorder(IntPtr session) : base(session, SessionKind.Pipe)
        {
        }

        // sampleRate 0 leaves the rate to FFmpeg.
        public static AudioRecorder Record(string ffmpegPath, string outputPath, int sampleRate)
        {
            Arguments.NotNegative(sampleRate, "sampleRate");
            byte[] output = Arguments.Text(outputPath, "outputPath");
            byte[] ffmpeg = Arguments.Text(ffmpegPath, "ffmpegPath");
            TessivoLibrary.RequireSupported();
            return new AudioRecorder(NativeMethods.Tessivo_StartAudioCapture(sampleRate, output, ffmpeg));
        }

        // Writes one chunk of exactly ChunkSamples floats. Blocks until the pipe has taken it.
        public void WriteChunk(float[] samples)
        {
            if (samples == null) throw new ArgumentNullException("samples");
            CheckChunkLength((long)samples.Length * sizeof(float));
            IntPtr session = NativeSession;
            Taken(NativeMethods.Tessivo_CaptureAudioFrame(session, samples), "audio chunk");
        }

        // Writes one chunk of exactly ChunkBytes bytes.
        public void WriteChunk(byte[] chunk)
        {
            if (chunk == null) throw new ArgumentNullException("chunk");
            CheckChunkLength(chunk.Length);
            IntPtr session = NativeSession;
            Taken(NativeMethods.Tessivo_CaptureAudioFrame(session, chunk), "audio chunk");
        }

        // Writes one chunk from native memory; length says how many bytes it holds.
        public void WriteChunk(IntPtr chunk, long length)
        {
            if (chunk == IntPtr.Zero) throw new ArgumentNullException("chunk");
            CheckChunkLength(length);
            IntPtr session = NativeSession;
            Taken(NativeMethods.Tessivo_CaptureAudioFrame(session, chunk), "audio chunk");
        }

        private static void CheckChunkLength(long length)
        {
            Arguments.Exactly(length, ChunkBytes, "audio chunk", "chunk");
        }
    }
}
