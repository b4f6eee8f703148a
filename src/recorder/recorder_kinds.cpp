#include "recorder/recorder_kinds.h"

#include "engine/encoder_kind.h"

namespace tessivo {
namespace {

// The recorder's own I420 (picture_conversion.h): BT.601 limited range, as FFmpeg converts RGB by
// default, from the sRGB a renderer's frames usually are.
constexpr ColourTags kConvertedColours{"tv", "smpte170m", "bt709", "iec61966-2-1"};
// The host's RGB kept as it is: full range, no matrix, sRGB.
constexpr ColourTags kRgbColours{"pc", "rgb", "bt709", "iec61966-2-1"};

constexpr std::int32_t Kind(EncoderKind kind) { return static_cast<std::int32_t>(kind); }

// Every kind records opaque: the I420 has no alpha plane, and FFV1's bgr0 keeps the host's RGB
// losslessly without the alpha byte. A kind is one row.
constexpr RecorderKind kKinds[] = {
    {.kind = Kind(EncoderKind::H264),
     .videoCodec = "libx264",
     .outputPixelFormat = "yuv420p",
     .evenSize = true,
     .colours = kConvertedColours},
    {.kind = Kind(EncoderKind::H264Nvenc),
     .videoCodec = "h264_nvenc",
     .outputPixelFormat = "yuv420p",
     .evenSize = true,
     .colours = kConvertedColours},
    {.kind = Kind(EncoderKind::H264Lossless),
     .videoCodec = "libx264",
     .preset = "ultrafast",
     .crf = 0,
     .outputPixelFormat = "yuv420p",
     .evenSize = true,
     .colours = kConvertedColours},
    {.kind = Kind(EncoderKind::Hevc),
     .videoCodec = "libx265",
     .outputPixelFormat = "yuv420p",
     .evenSize = true,
     .colours = kConvertedColours},
    {.kind = Kind(EncoderKind::HevcNvenc),
     .videoCodec = "hevc_nvenc",
     .outputPixelFormat = "yuv420p",
     .evenSize = true,
     .colours = kConvertedColours},
    {.kind = Kind(EncoderKind::Ffv1),
     .videoCodec = "ffv1",
     .pipeFormat = NutPictureFormat::Rgba,
     .outputPixelFormat = "bgr0",
     .colours = kRgbColours},
    // libvpx encodes odd sizes as they are.
    {.kind = Kind(EncoderKind::Vp8),
     .videoCodec = "libvpx",
     .outputPixelFormat = "yuv420p",
     .colours = kConvertedColours},
    {.kind = Kind(EncoderKind::Vp9),
     .videoCodec = "libvpx-vp9",
     .outputPixelFormat = "yuv420p",
     .colours = kConvertedColours},
};
static_assert(kKinds[0].kind == Kind(EncoderKind::H264), "the first row is the fallback");

}  // namespace

const RecorderKind& RecorderKindOf(std::int32_t kind) {
    for (const RecorderKind& row : kKinds) {
        if (row.kind == kind) return row;
    }
    return kKinds[0];
}

void AddColourTags(CommandLineBuilder& line, const ColourTags& colours) {
    line.Options(" -color_range ").Options(colours.range);
    line.Options(" -colorspace ").Options(colours.matrix);
    line.Options(" -color_primaries ").Options(colours.primaries);
    line.Options(" -color_trc ").Options(colours.transfer);
}

}  // namespace tessivo
