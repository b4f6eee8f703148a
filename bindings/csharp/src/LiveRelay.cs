// The live relay: FFmpeg reads one FLV stream at its own pace, handed over as whole files, and
// publishes it, its video encoded again, to a live address.
using System;
using System.IO;

namespace Tessivo
{
    public sealed class LiveRelay : TessivoSession
    {
        private LiveRelay(IntPtr session) : base(session, SessionKind.Pipe)
        {
        }

        public static LiveRelay Start(string ffmpegPath, string address)
        {
            byte[] output = Arguments.Text(address, "address");
            byte[] ffmpeg = Arguments.Text(ffmpegPath, "ffmpegPath");
            TessivoLibrary.RequireSupported();
            return new LiveRelay(NativeMethods.Tessivo_StartLiveStreaming(output, ffmpeg));
        }

        // Sends one whole file; the first starts with the FLV header, the next ones continue its
        // tags. Blocks until every byte is in the pipe, which FFmpeg drains at the media's pace.
        public void SendFile(string path)
        {
            byte[] file = Arguments.Text(path, "path");
            if (!File.Exists(path)) throw new FileNotFoundException("No file to send.", path);
            IntPtr session = NativeSession;
            Taken(NativeMethods.Tessivo_SendLiveVideo(session, file), "file " + path);
        }
    }
}
