// The FFmpeg program the library can find by itself, and whether it encodes with a kind here.

namespace Tessivo
{
    public static class FFmpegProgram
    {
        // The longest path Windows has, in UTF-8 bytes at most.
        private const int PathCapacity = 32768 * 3;
        private const int ReasonCapacity = 4096;

        // The program named by TESSIVO_FFMPEG, else ffmpeg beside the Tessivo library, else on the
        // PATH; null when there is none.
        public static string Find()
        {
            TessivoLibrary.RequireSupported();
            byte[] buffer = new byte[PathCapacity];
            return NativeMethods.Tessivo_FindFFmpeg(buffer, buffer.Length) ? NativeMethods.FromUtf8(buffer) : null;
        }

        // Whether the program (null: the one Find finds) encodes with the kind on this machine,
        // found by a short real encode whose answer the library keeps for the process's life.
        // When it does not, reason holds FFmpeg's own words.
        public static bool CanEncode(EncoderKind encoder, out string reason, string ffmpegPath = null)
        {
            TessivoLibrary.RequireSupported();
            byte[] buffer = new byte[ReasonCapacity];
            bool encodes = NativeMethods.Tessivo_ProbeEncoder(Arguments.OptionalText(ffmpegPath), (int)encoder, buffer,
                buffer.Length);
            reason = NativeMethods.FromUtf8(buffer);
            return encodes;
        }
    }
}
