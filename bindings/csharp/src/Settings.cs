namespace Tessivo
{
    // The codec settings of a recording or an image-sequence encode.
    public enum EncoderKind
    {
        H264 = 0,         // libx264
        H264Nvenc = 1,    // h264_nvenc (an NVIDIA GPU)
        H264Lossless = 2, // libx264, ultrafast, crf 0
        Hevc = 3,         // libx265
        HevcNvenc = 4,    // hevc_nvenc (an NVIDIA GPU)
        Ffv1 = 5,         // ffv1, lossless
        Vp8 = 6,          // libvpx
        Vp9 = 7,          // libvpx-vp9
    }

    // Mirrors the picture on its way to FFmpeg, for hosts whose frames come bottom row first.
    public enum Flip
    {
        None,
        Vertical,
        Horizontal,
    }
}
