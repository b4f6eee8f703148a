// What every session wrapper shares: the native session, stop, FFmpeg's exit and messages, the
// stop ladder, and Dispose. A wrapper, like the session under it, is used from one thread at a
// time; a Recorder takes its picture on one and its sound on another.
using System;
using System.Text;

namespace Tessivo
{
    public abstract class TessivoSession : IDisposable
    {
        // Enough for the last lines FFmpeg wrote before it failed.
        private const int MessageCapacity = 8192;

        private readonly SessionHandle handle;
        private bool stopped;
        // Set by Dispose: the handle itself stays open while a borrowed frame holds it.
        private bool disposed;

        internal TessivoSession(IntPtr session, SessionKind kind)
        {
            // A one-shot job has no input to stop.
            stopped = kind == SessionKind.Process;
            // A starter returns no session only when the library ran out of memory.
            if (session == IntPtr.Zero) throw new OutOfMemoryException("Tessivo could not create a session.");
            handle = new SessionHandle(session, kind);
        }

        public bool IsDisposed { get { return disposed || handle.IsClosed; } }

        // Ends FFmpeg's input: FFmpeg finishes its output and exits by itself; Stop does not wait
        // for that (WaitForExit does). False when already stopped or FFmpeg never started.
        public bool Stop()
        {
            IntPtr session = NativeSession;
            stopped = true;
            bool result = NativeMethods.Tessivo_StopVodCapture(session);
            GC.KeepAlive(handle);
            return result;
        }

        // True when FFmpeg exited with code 0 within the timeout (Timeout.Infinite waits without
        // limit, 0 only looks); false while it runs, when it never started or failed.
        public bool WaitForExit(int timeoutMilliseconds)
        {
            IntPtr session = NativeSession;
            bool result = NativeMethods.Tessivo_WaitForExit(session, timeoutMilliseconds);
            GC.KeepAlive(handle);
            return result;
        }

        public bool WaitForExit(TimeSpan timeout)
        {
            return WaitForExit(ToMilliseconds(timeout));
        }

        // Stops the input, waits for FFmpeg and throws when it did not exit with code 0 in time.
        public void Finish(TimeSpan timeout)
        {
            if (!stopped) Stop();
            if (!WaitForExit(timeout))
                throw new TessivoException("FFmpeg did not exit with code 0 in the time given.", Messages);
        }

        // The stop ladder: ends the input, gives FFmpeg until the timeout to finish by itself,
        // then asks it once to stop and allows it 10 s more to write its ending, then ends it by
        // force (on Windows force follows the timeout at once). Returns once FFmpeg has ended,
        // saying which of them ended it; no FFmpeg of the session is left running. Unlike Finish,
        // it never throws for FFmpeg's sake. Timeout.InfiniteTimeSpan waits without a limit.
        public FinishResult FinishWithin(TimeSpan timeout)
        {
            int milliseconds = ToMilliseconds(timeout);
            IntPtr session = NativeSession;
            stopped = true;
            int result = NativeMethods.Tessivo_FinishSession(session, milliseconds);
            GC.KeepAlive(handle);
            return (FinishResult)result;
        }

        // The last lines FFmpeg wrote to its error output; empty before it wrote any.
        public string Messages
        {
            get
            {
                IntPtr session = NativeSession;
                byte[] buffer = new byte[MessageCapacity];
                bool any = NativeMethods.Tessivo_GetMessages(session, buffer, buffer.Length);
                GC.KeepAlive(handle);
                if (!any) return "";
                int length = Array.IndexOf(buffer, (byte)0);
                return Encoding.UTF8.GetString(buffer, 0, length < 0 ? buffer.Length : length);
            }
        }

        // Stops the session if the host has not, and frees it. A second call does nothing.
        public void Dispose()
        {
            if (IsDisposed) return;
            if (!stopped) Stop();
            disposed = true;
            handle.Dispose();
        }

        // The native session, for one call; the handle stays reachable until Taken runs.
        internal IntPtr NativeSession
        {
            get
            {
                if (IsDisposed) throw new ObjectDisposedException(GetType().Name);
                return handle.DangerousGetHandle();
            }
        }

        // Keeps the native session from being freed, Dispose or not, until LetGo.
        internal void HoldOpen()
        {
            bool added = false;
            handle.DangerousAddRef(ref added);
        }

        internal void LetGo()
        {
            handle.DangerousRelease();
        }

        // Turns a refused write into the exception that says why.
        internal void Taken(bool taken, string what)
        {
            Taken(taken, what, "it was not started, has exited, or the session was stopped");
        }

        // reasons: what can make this write refused, in a few words.
        internal void Taken(bool taken, string what, string reasons)
        {
            GC.KeepAlive(handle);
            if (taken) return;
            throw new TessivoException("FFmpeg did not take the " + what + ": " + reasons + ".", Messages);
        }

        internal static int ToMilliseconds(TimeSpan timeout)
        {
            if (timeout == System.Threading.Timeout.InfiniteTimeSpan) return -1;
            double milliseconds = timeout.TotalMilliseconds;
            if (milliseconds < 0 || milliseconds > int.MaxValue)
                throw new ArgumentOutOfRangeException("timeout");
            return (int)milliseconds;
        }
    }
}
