#include "recorder/plan/quality_scale.h"

namespace tessivo {
namespace {

// libx264 and libx265 share their presets, speed 5 their default.
constexpr std::array<std::string_view, kFastestSpeed> kX26xPresets = {
    " -preset placebo",   " -preset veryslow", " -preset slower", " -preset slow",
    " -preset medium",    " -preset fast",     " -preset faster", " -preset veryfast",
    " -preset superfast", " -preset ultrafast"};

// libvpx at its good deadline spending less and less, then in real time, which FFmpeg 4.1 and 5.1
// both take from VP8 and VP9 alike.
constexpr std::array<std::string_view, kFastestSpeed> kVpxSpeeds = {
    " -deadline good -cpu-used 0",     " -deadline good -cpu-used 1",
    " -deadline good -cpu-used 2",     " -deadline good -cpu-used 3",
    " -deadline good -cpu-used 4",     " -deadline good -cpu-used 5",
    " -deadline realtime -cpu-used 5", " -deadline realtime -cpu-used 6",
    " -deadline realtime -cpu-used 7", " -deadline realtime -cpu-used 8"};

// NVENC's seven presets of FFmpeg 4.3 and later, p4 its default.
constexpr std::array<std::string_view, kFastestSpeed> kNvencPresets = {
    " -preset p7", " -preset p6", " -preset p6", " -preset p5", " -preset p4",
    " -preset p4", " -preset p3", " -preset p2", " -preset p2", " -preset p1"};

constexpr std::array<std::string_view, kFastestSpeed> kQsvPresets = {
    " -preset veryslow", " -preset slower",  " -preset slower", " -preset slow",
    " -preset medium",   " -preset medium",  " -preset fast",   " -preset faster",
    " -preset faster",   " -preset veryfast"};

constexpr std::array<std::string_view, kFastestSpeed> kAmfQualities = {
    " -quality quality",  " -quality quality",  " -quality quality",  " -quality balanced",
    " -quality balanced", " -quality balanced", " -quality balanced", " -quality speed",
    " -quality speed",    " -quality speed"};

// The driver's levels, 1 its slowest; Intel's drivers have 1 to 7, 4 their default.
constexpr std::array<std::string_view, kFastestSpeed> kVaapiLevels = {
    " -compression_level 1", " -compression_level 2", " -compression_level 2",
    " -compression_level 3", " -compression_level 4", " -compression_level 4",
    " -compression_level 5", " -compression_level 6", " -compression_level 6",
    " -compression_level 7"};

// FFV1 is lossless whatever its settings. Its range coder and large context model made no file
// smaller than its defaults on the pictures measured (docs/ARCHITECTURE.md), so the slow half is
// its default; the fast half cuts each picture into more slices, which it codes on more threads.
// FFmpeg refuses 16 slices of a picture less than 4 pixels wide or high, and 24 (6 across, 4
// down) of one less than 6 wide or 4 high.
constexpr std::string_view kFfv1Slices = " -level 3 -slices 16";
constexpr std::string_view kFfv1MostSlices = " -level 3 -slices 24 -slicecrc 0";
constexpr std::array<std::string_view, kFastestSpeed> kFfv1Speeds = {
    "", "", "", "", "", kFfv1Slices, kFfv1Slices, kFfv1Slices, kFfv1MostSlices, kFfv1MostSlices};

// VP8's constant quality: its quantiser held at the value, under a bit rate no picture reaches
// (libvpx's rate control needs one). libvpx's own constant quality (-crf under a bit rate) let
// the quantiser go as fine as the rate allows whatever the level, so that quality 1 and 80 made
// files of one size. Under the host's bit rate the value is the finest the quantiser may go, and
// the rate's cap moves it coarser.
constexpr QualityOptions kVp8Quantiser{.options = {" -qmin ", " -qmax "}};
constexpr QualityOptions kVp8Finest{.options = {" -qmin "}};
constexpr std::string_view kVp8Ceiling = " -b:v 100M";

constexpr QualityOptions kCrf{.options = {" -crf "}};

constexpr QualityScale kScales[] = {
    {.codecs = {"libx264"},
     .alone = kCrf,
     .capped = kCrf,
     .worst = 51,
     .best = 0,  // lossless in 8 bits
     .speeds = kX26xPresets},
    {.codecs = {"libx265"},
     .alone = kCrf,
     .capped = kCrf,
     .worst = 51,
     .best = 0,
     .lossless = " -x265-params lossless=1",
     .speeds = kX26xPresets},
    {.codecs = {"libvpx"},
     .alone = kVp8Quantiser,
     .capped = kVp8Finest,
     .worst = 63,
     .best = 0,
     .withoutBitrate = kVp8Ceiling,
     .underBitrate = QualityUnderBitrate::Target,
     .speeds = kVpxSpeeds},
    // Constant quality with -b:v 0; constrained by the host's bit rate.
    {.codecs = {"libvpx-vp9"},
     .alone = kCrf,
     .capped = kCrf,
     .worst = 63,
     .best = 0,
     .lossless = " -lossless 1",
     .withoutBitrate = " -b:v 0",
     .underBitrate = QualityUnderBitrate::Target,
     .speeds = kVpxSpeeds},
    // Its cq 0 is "automatic": the best it is given is 1, and 100 is the lossless preset, which the
    // speed's preset before it gives way to.
    {.codecs = {"h264_nvenc", "hevc_nvenc"},
     .alone = {" -rc vbr", {" -cq "}},
     .capped = {" -rc vbr", {" -cq "}},
     .worst = 51,
     .best = 0,
     .lossless = " -preset lossless",
     .speeds = kNvencPresets},
    // Intelligent constant quality, 1 its best; with a max rate FFmpeg 5.1 picks its
    // quality-defined VBR.
    {.codecs = {"h264_qsv", "hevc_qsv"},
     .alone = {"", {" -global_quality "}},
     .capped = {"", {" -global_quality "}},
     .worst = 51,
     .best = 1,
     .speeds = kQsvPresets},
    // AMF has no constant quality under a peak: with a bit rate the rate sets the size.
    {.codecs = {"h264_amf", "hevc_amf"},
     .alone = {" -rc cqp", {" -qp_i ", " -qp_p "}},
     .capped = {" -rc vbr_peak"},
     .worst = 51,
     .best = 0,
     .underBitrate = QualityUnderBitrate::TargetAndPeak,
     .speeds = kAmfQualities},
    // Its qp 0 is "not given": the best is 1.
    {.codecs = {"h264_vaapi", "hevc_vaapi"},
     .alone = {" -rc_mode CQP", {" -qp "}},
     .capped = {" -rc_mode QVBR", {" -qp "}},
     .worst = 51,
     .best = 1,
     .underBitrate = QualityUnderBitrate::TargetAndPeak,
     .speeds = kVaapiLevels},
    {.codecs = {"ffv1"},
     .alone = {},
     .capped = {},
     .underBitrate = QualityUnderBitrate::Target,
     .speeds = kFfv1Speeds,
     .speedsFromSide = 6},
    // prores_ks's quantiser, 1 its finest and 64 its coarsest; it has no speed.
    {.codecs = {"prores_ks"},
     .alone = {"", {" -qscale:v "}},
     .capped = {"", {" -qscale:v "}},
     .worst = 64,
     .best = 1,
     .underBitrate = QualityUnderBitrate::Target},
};

constexpr QualityScale kNoScale{};

}  // namespace

const QualityScale& QualityScaleOf(std::string_view videoCodec) {
    for (const QualityScale& scale : kScales) {
        for (std::string_view codec : scale.codecs) {
            if (!codec.empty() && codec == videoCodec) return scale;
        }
    }
    return kNoScale;
}

std::int32_t ScaledQuality(const QualityScale& scale, std::int32_t quality) {
    const std::int32_t span = scale.worst - scale.best;
    const std::int32_t steps = kBestQuality - 1;
    const std::int32_t above = (kBestQuality - quality) * span;
    // Rounded half away from zero, whichever way the scale runs.
    const std::int32_t rounded =
        above >= 0 ? (above + steps / 2) / steps : -((-above + steps / 2) / steps);
    return scale.best + rounded;
}

}  // namespace tessivo
