// Ownership of a native session. A SafeHandle frees it exactly once, also from a critical
// finalizer when the host forgot Dispose (or unloads the application domain that held it), so
// FFmpeg still sees the end of its input and finishes the file.
using System;
using System.Runtime.InteropServices;

namespace Tessivo
{
    internal enum SessionKind
    {
        Video,
        Pipe,
        Process,
        Recorder,
    }

    internal sealed class SessionHandle : SafeHandle
    {
        private readonly SessionKind kind;

        internal SessionHandle(IntPtr session, SessionKind kind) : base(IntPtr.Zero, true)
        {
            this.kind = kind;
            SetHandle(session);
        }

        public override bool IsInvalid { get { return handle == IntPtr.Zero; } }

        // Every clean of a video session stops it first when the host has not; so do the others.
        protected override bool ReleaseHandle()
        {
            switch (kind)
            {
                case SessionKind.Video:
                    NativeMethods.Tessivo_CleanVodCapture(handle);
                    break;
                case SessionKind.Pipe:
                    NativeMethods.Tessivo_CleanAudioCapture(handle);
                    break;
                case SessionKind.Recorder:
                    NativeMethods.Tessivo_CleanRecorder(handle);
                    break;
                default:
                    NativeMethods.Tessivo_CleanMuxingProcess(handle);
                    break;
            }
            return true;
        }
    }
}
