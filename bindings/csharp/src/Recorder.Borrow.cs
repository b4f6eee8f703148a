// Frames borrowed from the recorder's queue: the host fills one of the recorder's own buffers in
// place and submits it, and the recorder converts or sends it without a copy of the host's.
using System;

namespace Tessivo
{
    public sealed partial class Recorder
    {
        private BorrowedFrame lent;
        // A buffer whose BorrowedFrame was disposed of unsent when the library could not refuse it.
        private IntPtr keptBuffer;
        private long framesTaken;

        // One of the recorder's frame buffers, FrameBytes long, for the host to fill and Submit;
        // it needs a queue (QueueFrames > 0). A waiting queue waits for a free buffer; a
        // DropWhenFull queue with none free returns null and counts the frame as dropped. One
        // frame is lent at a time, on the picture's thread; the recorder stays open until it is
        // submitted or disposed of. Throws TessivoException when the recorder takes no frames
        // (FFmpeg was not started or has exited, or the recorder was stopped).
        public BorrowedFrame BorrowFrame()
        {
            if (!HasVideo) throw new InvalidOperationException("This recording has no picture: its frame size is 0 x 0.");
            if (!HasQueue)
                throw new InvalidOperationException("A borrowed frame needs the recorder's own buffers: QueueFrames > 0.");
            if (lent != null && lent.IsLent)
                throw new InvalidOperationException("One borrowed frame at a time: submit or dispose of the one lent first.");
            IntPtr session = NativeSession;
            IntPtr address = keptBuffer;
            keptBuffer = IntPtr.Zero;
            if (address == IntPtr.Zero)
            {
                long dropped = DropsWhenFull ? GetStats().VideoFramesDropped : 0;
                address = NativeMethods.Tessivo_BorrowVideoFrame(session);
                if (address == IntPtr.Zero)
                {
                    if (DropsWhenFull && GetStats().VideoFramesDropped > dropped) return null;
                    throw new TessivoException("The recorder lent no frame buffer: FFmpeg was not started or " +
                                               "has exited, or the recorder was stopped.", Messages);
                }
            }
            HoldOpen();
            lent = new BorrowedFrame(this, address);
            return lent;
        }

        internal void SubmitBorrowed(IntPtr address, long timestampUs)
        {
            try
            {
                if (timestampUs < 0 && !HasFrameRate)
                    throw new ArgumentOutOfRangeException("timestampUs", timestampUs,
                        "Without a frame rate every frame needs its own time.");
                CheckLater(timestampUs, lastFrameTime, "frame's");
            }
            catch
            {
                HandBack(address);
                throw;
            }
            try
            {
                FrameTaken(NativeMethods.Tessivo_SubmitVideoFrame(NativeSession, address, timestampUs), timestampUs);
            }
            finally
            {
                LetGo();
            }
        }

        internal void HandBack(IntPtr address)
        {
            try
            {
                if (IsDisposed) return;
                if (framesTaken > 0)
                    NativeMethods.Tessivo_SubmitVideoFrame(NativeSession, address, 0);
                else if (!HasFrameRate)
                    NativeMethods.Tessivo_SubmitVideoFrame(NativeSession, address, Next);
                else
                    keptBuffer = address;
            }
            finally
            {
                LetGo();
            }
        }
    }
}
