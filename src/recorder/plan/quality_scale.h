// The host's quality (1 smallest to 100 best) and speed (1 slowest to 10 fastest) on each codec
// family's own scale: one row per family, which the command line reads.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace tessivo {

inline constexpr std::int32_t kBestQuality = 100;
inline constexpr std::int32_t kFastestSpeed = 10;

// How a bit rate goes with a quality the host asked for.
enum class QualityUnderBitrate {
    // Constant quality up to the bit rate: -maxrate and -bufsize in place of -b:v.
    MaxRate,
    // Constrained quality: the quality's options with -b:v as without one (libvpx).
    Target,
    // The bit rate as the target and the peak: -b:v and -maxrate, with the row's capped rate
    // control (VAAPI's QVBR, AMF's peak-constrained VBR).
    TargetAndPeak,
};

struct QualityScale {
    // The video codecs the row serves, as the kinds name them.
    std::array<std::string_view, 2> codecs;
    // Before the quality's value: the rate control that reads it.
    std::string_view rateControl = "";
    // The options that take the value, each followed by it; none: quality does nothing.
    std::array<std::string_view, 2> qualityOptions{};
    std::int32_t worst = 0;  // the value at quality 1
    std::int32_t best = 0;   // at quality 100, unless `lossless` is given
    // At quality 100 in place of the value: the codec's lossless mode.
    std::string_view lossless = "";
    // After the quality without a bit rate (libvpx's rate control needs one to aim at).
    std::string_view withoutBitrate = "";
    QualityUnderBitrate underBitrate = QualityUnderBitrate::MaxRate;
    // TargetAndPeak: in place of rateControl; the quality's options are written only when
    // qualityUnderBitrate is set.
    std::string_view cappedRateControl = "";
    bool qualityUnderBitrate = true;
    // The options of speed 1 to 10; "" writes none (the codec's default).
    std::array<std::string_view, kFastestSpeed> speeds{};
};

// The row of `videoCodec`; one that neither quality nor speed changes for a codec without a row.
const QualityScale& QualityScaleOf(std::string_view videoCodec);

// The value `quality` (1 to 100) takes on the row's scale, from `worst` at 1 to `best` at 100,
// rounded to the nearest.
std::int32_t ScaledQuality(const QualityScale& scale, std::int32_t quality);

}  // namespace tessivo
