#include "engine/encoder_kind.h"

#include <string_view>

namespace tessivo {
namespace {

struct KindSettings {
    std::string_view outputPixelFormat;  // empty: not set
    std::string_view videoCodec;
    bool lossless;
};

constexpr KindSettings kSettings[] = {
    {"yuv420p", "libx264", false},     // H264
    {"yuv420p", "h264_nvenc", false},  // H264Nvenc
    {"yuv420p", "libx264", true},      // H264Lossless
    {"yuv420p", "libx265", false},     // Hevc
    {"yuv420p", "hevc_nvenc", false},  // HevcNvenc
    {"", "ffv1", false},               // Ffv1
    {"yuv420p", "libvpx", false},      // Vp8
    {"", "libvpx-vp9", false},         // Vp9
};

const KindSettings& SettingsOf(std::int32_t kind) {
    bool known = kind >= 0 && kind < static_cast<std::int32_t>(std::size(kSettings));
    return kSettings[known ? kind : static_cast<std::int32_t>(EncoderKind::H264)];
}

}  // namespace

void ApplyEncoderKind(EncoderJob& job, std::int32_t kind) {
    const KindSettings& settings = SettingsOf(kind);
    if (!settings.outputPixelFormat.empty()) job.outputPixelFormat = settings.outputPixelFormat;
    job.videoCodec = settings.videoCodec;
    if (settings.lossless) {
        job.preset = "ultrafast";
        job.crf = 0;
    }
}

}  // namespace tessivo
