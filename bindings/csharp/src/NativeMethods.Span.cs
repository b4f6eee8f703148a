// Frame, chunk and sample writes from a span, on runtimes whose core library has Span<T> (Mono 6,
// .NET Core 2.1 and later, .NET 5 and later; .NET Framework with the System.Memory package).
// Define TESSIVO_SPAN to compile them where the compiler does not say so itself.
#if TESSIVO_SPAN || NETCOREAPP2_1_OR_GREATER || NETSTANDARD2_1_OR_GREATER
using System;
using System.Runtime.InteropServices;

namespace Tessivo
{
    // A span reaches native code as a reference to its first byte: the marshaller pins what a
    // blittable by-reference argument points into for the call, so no unsafe code is needed.
    public static partial class NativeMethods
    {
        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        [return: MarshalAs(UnmanagedType.U1)]
        public static extern bool Tessivo_CaptureVodFrame(IntPtr session, ref byte frame);

        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        [return: MarshalAs(UnmanagedType.U1)]
        public static extern bool Tessivo_CaptureVodFrames(IntPtr session, ref byte frame, int count);

        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        [return: MarshalAs(UnmanagedType.U1)]
        public static extern bool Tessivo_CaptureAudioFrame(IntPtr session, ref byte samples);

        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        [return: MarshalAs(UnmanagedType.U1)]
        public static extern bool Tessivo_RecordVideoFrame(IntPtr recorder, ref byte rgba, long timestampUs);

        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        [return: MarshalAs(UnmanagedType.U1)]
        public static extern bool Tessivo_RecordAudio(IntPtr recorder, ref float samples, int sampleFrames,
            long timestampUs);

        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        [return: MarshalAs(UnmanagedType.U1)]
        public static extern bool Tessivo_RecordAudioTrack(IntPtr recorder, int track, ref float samples,
            int sampleFrames, long timestampUs);
    }

    public sealed partial class VideoRecorder
    {
        // Writes one frame of exactly FrameBytes bytes.
        public void WriteFrame(ReadOnlySpan<byte> frame)
        {
            CheckFrameLength(frame.Length);
            IntPtr session = NativeSession;
            bool taken = NativeMethods.Tessivo_CaptureVodFrame(session, ref MemoryMarshal.GetReference(frame));
            Taken(taken, "frame");
        }

        // Writes the same frame count times; a count of 0 writes nothing.
        public void WriteFrames(ReadOnlySpan<byte> frame, int count)
        {
            CheckFrameLength(frame.Length);
            CheckCount(count);
            IntPtr session = NativeSession;
            bool taken = NativeMethods.Tessivo_CaptureVodFrames(session, ref MemoryMarshal.GetReference(frame), count);
            Taken(taken, "frame");
        }
    }

    public sealed partial class AudioRecorder
    {
        // Writes one chunk of exactly ChunkBytes bytes.
        public void WriteChunk(ReadOnlySpan<byte> chunk)
        {
            CheckChunkLength(chunk.Length);
            IntPtr session = NativeSession;
            bool taken = NativeMethods.Tessivo_CaptureAudioFrame(session, ref MemoryMarshal.GetReference(chunk));
            Taken(taken, "audio chunk");
        }
    }

    public sealed partial class Recorder
    {
        // Writes one frame of exactly FrameBytes bytes in the PixelFormat at timestampUs, or at
        // Next; a Span<byte> passes as it is.
        public void RecordVideoFrame(ReadOnlySpan<byte> frame, long timestampUs)
        {
            CheckFrame(frame.Length, timestampUs);
            IntPtr session = NativeSession;
            bool taken = NativeMethods.Tessivo_RecordVideoFrame(session, ref MemoryMarshal.GetReference(frame), timestampUs);
            FrameTaken(taken, timestampUs);
        }

        // Writes every sample of the span: a whole number of sample frames.
        public void RecordAudio(ReadOnlySpan<float> samples, long timestampUs)
        {
            RecordAudioTrack(0, samples, timestampUs);
        }

        // Writes the first sampleFrames sample frames of the span; 0 writes nothing.
        public void RecordAudio(ReadOnlySpan<float> samples, int sampleFrames, long timestampUs)
        {
            RecordAudioTrack(0, samples, sampleFrames, timestampUs);
        }

        // The same for one sound track, 0 to AudioTracks - 1.
        public void RecordAudioTrack(int track, ReadOnlySpan<float> samples, long timestampUs)
        {
            RecordAudioTrack(track, samples, WholeSampleFrames(samples.Length), timestampUs);
        }

        public void RecordAudioTrack(int track, ReadOnlySpan<float> samples, int sampleFrames, long timestampUs)
        {
            CheckSamples(track, sampleFrames, timestampUs);
            CheckHeld(samples.Length, sampleFrames);
            if (sampleFrames == 0) return;
            IntPtr session = NativeSession;
            bool taken = NativeMethods.Tessivo_RecordAudioTrack(session, track,
                ref MemoryMarshal.GetReference(samples), sampleFrames, timestampUs);
            SamplesTaken(track, taken, timestampUs);
        }
    }

    public sealed partial class BorrowedFrame
    {
        // The buffer's bytes, to fill in place before Submit: every byte of the frame in the
        // recorder's PixelFormat. A span taken before Submit or Dispose must not be used after it.
        public Span<byte> Pixels
        {
            get
            {
                IntPtr start = Address;
                unsafe
                {
                    return new Span<byte>(start.ToPointer(), checked((int)Length));
                }
            }
        }
    }
}
#endif
