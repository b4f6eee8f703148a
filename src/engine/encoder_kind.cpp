/*
 * Turns an encoder number into FFmpeg output options by using it as an index into a table, after
 * any number outside the table has been replaced by H264.
 */
#include "engine/encoder_kind.h"

#include <string_view>

namespace tessivo {
namespace {

// The rows must stay in the order of EncoderKind's values, since nothing but position links them.
constexpr EncoderKindOptions kOptions[] = {
    {"yuv420p", "libx264", "", -1},           // H264
    {"yuv420p", "h264_nvenc", "", -1},        // H264Nvenc
    {"yuv420p", "libx264", "ultrafast", 0},   // H264Lossless
    {"yuv420p", "libx265", "", -1},           // Hevc
    {"yuv420p", "hevc_nvenc", "", -1},        // HevcNvenc
    {"", "ffv1", "", -1},                     // Ffv1
    {"yuv420p", "libvpx", "", -1},            // Vp8
    {"", "libvpx-vp9", "", -1},               // Vp9
};

}  // namespace

std::int32_t SelectedEncoderKind(std::int32_t kind) {
    // With eight rows, 7 is kept, while 8 and -1 both become 0.
    const bool known = kind >= 0 && kind < static_cast<std::int32_t>(std::size(kOptions));
    return known ? kind : static_cast<std::int32_t>(EncoderKind::H264);
}

EncoderKindOptions OptionsOfEncoderKind(std::int32_t kind) {
    return kOptions[SelectedEncoderKind(kind)];
}

void ApplyEncoderKind(EncoderJob& job, std::int32_t kind) {
    const EncoderKindOptions options = OptionsOfEncoderKind(kind);
    // An empty entry leaves what the job already holds, as with Ffv1, which sets no pixel format.
    if (!options.outputPixelFormat.empty()) job.outputPixelFormat = options.outputPixelFormat;
    job.videoCodec = options.videoCodec;
    if (!options.preset.empty()) job.preset = options.preset;
    if (options.crf != -1) job.crf = options.crf;
}

}  // namespace tessivo
