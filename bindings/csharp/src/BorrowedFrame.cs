// A frame buffer of the recorder's own, lent by Recorder.BorrowFrame for the host to fill in
// place and send with Submit, without a copy. The recorder stays open while a frame is lent.
using System;

namespace Tessivo
{
    public sealed partial class BorrowedFrame : IDisposable
    {
        private readonly Recorder recorder;
        private IntPtr address;

        internal BorrowedFrame(Recorder recorder, IntPtr address)
        {
            this.recorder = recorder;
            this.address = address;
            Length = recorder.FrameBytes;
        }

        // The buffer's first byte, until Submit or Dispose; afterwards it is the recorder's again.
        public IntPtr Address
        {
            get
            {
                RequireLent();
                return address;
            }
        }

        // The recorder's FrameBytes: every byte of the frame in its PixelFormat, rows RowBytes apart.
        public long Length { get; private set; }

        public bool IsLent { get { return address != IntPtr.Zero; } }

        // Sends the frame at timestampUs (or Recorder.Next), as Recorder.RecordVideoFrame would;
        // the buffer is the recorder's again, whatever the outcome.
        public void Submit(long timestampUs)
        {
            RequireLent();
            IntPtr lent = address;
            address = IntPtr.Zero;
            recorder.SubmitBorrowed(lent, timestampUs);
        }

        // A frame disposed of without Submit records nothing: the library refuses it where it can
        // (at time 0 once a frame was taken, or without a time where the recording has no frame
        // rate), and otherwise the next BorrowFrame lends the same buffer again.
        public void Dispose()
        {
            if (!IsLent) return;
            IntPtr lent = address;
            address = IntPtr.Zero;
            recorder.HandBack(lent);
        }

        private void RequireLent()
        {
            if (!IsLent) throw new ObjectDisposedException("BorrowedFrame", "The frame was submitted or disposed of: its buffer is the recorder's again.");
        }
    }
}
