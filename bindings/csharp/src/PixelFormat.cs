// What a recorder's frames hold, row after row from the top, and how many bytes one frame is.
namespace Tessivo
{
    // The header's TessivoPixels.
    public enum PixelFormat
    {
        Rgba = 0,  // 4 bytes: R, G, B, A
        Bgra = 1,  // 4 bytes: B, G, R, A
        Rgb24 = 2, // 3 bytes: R, G, B
        Bgr24 = 3, // 3 bytes: B, G, R
        Gray8 = 4, // 1 byte
        I420 = 5,  // the Y plane, then U and V at half width and height
        Nv12 = 6,  // the Y plane, then U and V interleaved at half width and height
    }

    public static class PixelLayout
    {
        // Bytes of one pixel; of one Y sample (1) for I420 and NV12.
        public static int BytesPerPixel(PixelFormat format)
        {
            switch (format)
            {
                case PixelFormat.Rgba:
                case PixelFormat.Bgra:
                    return 4;
                case PixelFormat.Rgb24:
                case PixelFormat.Bgr24:
                    return 3;
                default:
                    return 1;
            }
        }

        // The bytes of one width x height frame whose rows are rowBytes apart (0: packed), as the
        // library reads it: for I420 the U and V rows are (rowBytes + 1) / 2 bytes, for NV12 the
        // UV rows rowBytes rounded up to even, each (height + 1) / 2 rows after the Y plane.
        public static long FrameBytes(PixelFormat format, int width, int height, int rowBytes)
        {
            long row = rowBytes > 0 ? rowBytes : (long)width * BytesPerPixel(format);
            long bytes = row * height;
            long chromaRows = (height + 1L) / 2;
            if (format == PixelFormat.I420) bytes += 2 * ((row + 1) / 2) * chromaRows;
            if (format == PixelFormat.Nv12) bytes += (row + (row & 1)) * chromaRows;
            return bytes;
        }
    }
}
