namespace Tessivo
{
    // The codec settings of a recording or an image-sequence encode. The kinds from ProRes on are
    // the recorder's own (and FFmpegProgram.CanEncode's): a video recorder or an image-sequence
    // encode takes them as H264.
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
        ProRes = 8,       // prores_ks 4444, for MOV
        H264Qsv = 9,      // h264_qsv (an Intel GPU)
        HevcQsv = 10,     // hevc_qsv (an Intel GPU)
        H264Amf = 11,     // h264_amf (an AMD GPU, Windows)
        HevcAmf = 12,     // hevc_amf (an AMD GPU, Windows)
        H264Vaapi = 13,   // h264_vaapi (Linux, /dev/dri/renderD128)
        HevcVaapi = 14,   // hevc_vaapi (Linux, /dev/dri/renderD128)
    }

    // Mirrors the picture on its way to FFmpeg, for hosts whose frames come bottom row first.
    public enum Flip
    {
        None,
        Vertical,
        Horizontal,
    }
}
