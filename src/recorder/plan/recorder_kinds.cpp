#include "recorder/plan/recorder_kinds.h"

#include "engine/encoder_kind.h"

namespace tessivo {
namespace {

// The recorder's own I420 (picture_conversion.h): BT.601 limited range, as FFmpeg converts RGB by
// default, from the sRGB a renderer's frames usually are.
constexpr ColourTags kConvertedColours{"tv", "smpte170m", "bt709", "iec61966-2-1"};
// The host's RGB kept as it is: full range, no matrix, sRGB.
constexpr ColourTags kRgbColours{"pc", "rgb", "bt709", "iec61966-2-1"};

constexpr std::int32_t Kind(EncoderKind kind) { return static_cast<std::int32_t>(kind); }

// The kinds only the recorder has, as the public header numbers them.
constexpr std::int32_t kProRes = 8;
constexpr std::int32_t kH264Qsv = 9;
constexpr std::int32_t kHevcQsv = 10;
constexpr std::int32_t kH264Amf = 11;
constexpr std::int32_t kHevcAmf = 12;
constexpr std::int32_t kH264Vaapi = 13;
constexpr std::int32_t kHevcVaapi = 14;

// The first render node, where Linux puts the GPU that VAAPI drives.
constexpr std::string_view kVaapiDevice = " -vaapi_device /dev/dri/renderD128";
constexpr std::string_view kVaapiUpload = "format=nv12,hwupload";

// Low latency to a stream address. "ll" is a preset of FFmpeg 4.1's NVENC and a low-latency
// tuning of a preset in FFmpeg 5.
constexpr std::string_view kZeroLatency = " -tune zerolatency";
constexpr std::string_view kNvencLowLatency = " -preset ll -zerolatency 1 -delay 0 -bf 0";
constexpr std::string_view kVpxRealTime = " -deadline realtime -lag-in-frames 0";

// Without keepAlpha every kind records opaque: the I420 has no alpha plane, and FFV1's bgr0 keeps
// the host's RGB losslessly without the alpha byte. A kind is one row.
constexpr RecorderKind kKinds[] = {
    {.kind = Kind(EncoderKind::H264),
     .videoCodec = "libx264",
     .outputPixelFormat = "yuv420p",
     .evenSize = true,
     .colours = kConvertedColours,
     .lowLatencyOptions = kZeroLatency},
    {.kind = Kind(EncoderKind::H264Nvenc),
     .videoCodec = "h264_nvenc",
     .outputPixelFormat = "yuv420p",
     .evenSize = true,
     .colours = kConvertedColours,
     .needsDevice = true,
     .keyframes = KeyframeRule::ForcedIdr,
     .lowLatencyOptions = kNvencLowLatency},
    {.kind = Kind(EncoderKind::H264Lossless),
     .videoCodec = "libx264",
     .preset = "ultrafast",
     .crf = 0,
     .outputPixelFormat = "yuv420p",
     .evenSize = true,
     .colours = kConvertedColours,
     .lowLatencyOptions = kZeroLatency},
    {.kind = Kind(EncoderKind::Hevc),
     .videoCodec = "libx265",
     .outputPixelFormat = "yuv420p",
     .evenSize = true,
     .colours = kConvertedColours,
     .keyframes = KeyframeRule::ForcedIdr,
     .lowLatencyOptions = kZeroLatency},
    {.kind = Kind(EncoderKind::HevcNvenc),
     .videoCodec = "hevc_nvenc",
     .outputPixelFormat = "yuv420p",
     .evenSize = true,
     .colours = kConvertedColours,
     .needsDevice = true,
     .keyframes = KeyframeRule::ForcedIdr,
     .lowLatencyOptions = kNvencLowLatency},
    {.kind = Kind(EncoderKind::Ffv1),
     .videoCodec = "ffv1",
     .pipeFormat = NutPictureFormat::Rgba,
     .outputPixelFormat = "bgr0",
     .colours = kRgbColours,
     .keyframes = KeyframeRule::EveryFrame},
    // libvpx encodes odd sizes as they are.
    {.kind = Kind(EncoderKind::Vp8),
     .videoCodec = "libvpx",
     .outputPixelFormat = "yuv420p",
     .colours = kConvertedColours,
     .lowLatencyOptions = kVpxRealTime},
    {.kind = Kind(EncoderKind::Vp9),
     .videoCodec = "libvpx-vp9",
     .outputPixelFormat = "yuv420p",
     .colours = kConvertedColours,
     .lowLatencyOptions = kVpxRealTime},
    // 4:4:4 needs the host's full colour: FFmpeg converts the RGBA with the same BT.601
    // limited-range matrix the library's I420 has.
    {.kind = kProRes,
     .videoCodec = "prores_ks",
     .pipeFormat = NutPictureFormat::Rgba,
     .outputPixelFormat = "yuv444p10le",
     .evenSize = true,
     .colours = kConvertedColours,
     .encoderOptions = " -profile:v 4 -vendor apl0",
     .colourOnFrames = true,
     .keyframes = KeyframeRule::EveryFrame},
    {.kind = kH264Qsv,
     .videoCodec = "h264_qsv",
     .takesNv12 = true,
     .outputPixelFormat = "nv12",
     .evenSize = true,
     .colours = kConvertedColours,
     .needsDevice = true},
    {.kind = kHevcQsv,
     .videoCodec = "hevc_qsv",
     .takesNv12 = true,
     .outputPixelFormat = "nv12",
     .evenSize = true,
     .colours = kConvertedColours,
     .needsDevice = true},
    {.kind = kH264Amf,
     .videoCodec = "h264_amf",
     .takesNv12 = true,
     .outputPixelFormat = "nv12",
     .evenSize = true,
     .colours = kConvertedColours,
     .needsDevice = true},
    {.kind = kHevcAmf,
     .videoCodec = "hevc_amf",
     .takesNv12 = true,
     .outputPixelFormat = "nv12",
     .evenSize = true,
     .colours = kConvertedColours,
     .needsDevice = true},
    // VAAPI encodes from frames in the device's memory: uploaded as NV12 by the last filter, so
    // the output has no pixel format of its own to name.
    {.kind = kH264Vaapi,
     .videoCodec = "h264_vaapi",
     .takesNv12 = true,
     .outputPixelFormat = "",
     .evenSize = true,
     .colours = kConvertedColours,
     .deviceOptions = kVaapiDevice,
     .uploadFilter = kVaapiUpload,
     .needsDevice = true},
    {.kind = kHevcVaapi,
     .videoCodec = "hevc_vaapi",
     .takesNv12 = true,
     .outputPixelFormat = "",
     .evenSize = true,
     .colours = kConvertedColours,
     .deviceOptions = kVaapiDevice,
     .uploadFilter = kVaapiUpload,
     .needsDevice = true},
};
static_assert(kKinds[0].kind == Kind(EncoderKind::H264), "the first row is the fallback");

// What keeping the frames' alpha changes in a kind's row: its picture, nothing else.
struct AlphaPicture {
    std::int32_t kind;
    NutPictureFormat pipeFormat;
    std::string_view outputPixelFormat;
    std::string_view alphaOptions = "";
    bool besideThePicture = false;
};

constexpr const RecorderKind* OpaqueRowOf(std::int32_t kind) {
    for (const RecorderKind& row : kKinds) {
        if (row.kind == kind) return &row;
    }
    return nullptr;
}

// The kind's own row with the alpha's picture. A kind without a row of its own is no constant
// here, so that the build fails.
constexpr RecorderKind WithAlpha(const AlphaPicture& alpha) {
    RecorderKind row = *OpaqueRowOf(alpha.kind);
    row.pipeFormat = alpha.pipeFormat;
    row.outputPixelFormat = alpha.outputPixelFormat;
    row.alphaOptions = alpha.alphaOptions;
    row.alphaBesideThePicture = alpha.besideThePicture;
    return row;
}

// The kinds whose codec has room for alpha.
constexpr RecorderKind kAlphaKinds[] = {
    WithAlpha({.kind = Kind(EncoderKind::Ffv1),
               .pipeFormat = NutPictureFormat::Rgba,
               .outputPixelFormat = "bgra"}),
    // The library's I420 with the alpha plane beside it: FFmpeg reads 2.5 bytes a pixel instead
    // of 4 and converts nothing (docs/PERFORMANCE.md).
    WithAlpha({.kind = Kind(EncoderKind::Vp9),
               .pipeFormat = NutPictureFormat::Yuva420,
               .outputPixelFormat = "yuva420p",
               .besideThePicture = true}),
    // ProRes 4444 with its alpha channel at 16 bits, the most the format has, from FFmpeg's
    // 10-bit plane.
    WithAlpha({.kind = kProRes,
               .pipeFormat = NutPictureFormat::Rgba,
               .outputPixelFormat = "yuva444p10le",
               .alphaOptions = " -alpha_bits 16"}),
};

// Every one encodes without a device, so that no fallback (which may record opaque) is needed.
constexpr bool NoAlphaKindNeedsADevice() {
    for (const RecorderKind& row : kAlphaKinds) {
        if (row.needsDevice) return false;
    }
    return true;
}
static_assert(NoAlphaKindNeedsADevice(), "a recording with alpha never falls back to another kind");

}  // namespace

const RecorderKind& RecorderKindOf(std::int32_t kind) {
    for (const RecorderKind& row : kKinds) {
        if (row.kind == kind) return row;
    }
    return kKinds[0];
}

const RecorderKind* RecorderAlphaKindOf(std::int32_t kind) {
    for (const RecorderKind& row : kAlphaKinds) {
        if (row.kind == kind) return &row;
    }
    return nullptr;
}

void AddColourTags(CommandLineBuilder& line, const ColourTags& colours) {
    line.Options(" -color_range ").Options(colours.range);
    line.Options(" -colorspace ").Options(colours.matrix);
    line.Options(" -color_primaries ").Options(colours.primaries);
    line.Options(" -color_trc ").Options(colours.transfer);
}

std::string ColourFilter(const ColourTags& colours) {
    std::string filter = "setparams=range=";
    filter += colours.range;
    filter += ":color_primaries=";
    filter += colours.primaries;
    filter += ":color_trc=";
    filter += colours.transfer;
    filter += ":colorspace=";
    filter += colours.matrix;
    return filter;
}

}  // namespace tessivo
