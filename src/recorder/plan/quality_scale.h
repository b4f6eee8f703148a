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
    // Constrained quality: the quality's options with -b:v as without one (libvpx), or a codec
    // that takes no bit rate (FFV1, ProRes) and gets it as ever.
    Target,
    // The bit rate as the target and the peak: -b:v and -maxrate (VAAPI's QVBR, AMF's
    // peak-constrained VBR).
    TargetAndPeak,
};

// The options that set a quality: a rate control that reads it, then each option followed by the
// value. No option: quality does nothing.
struct QualityOptions {
    std::string_view rateControl = "";
    std::array<std::string_view, 2> options{};
};

struct QualityScale {
    // The video codecs the row serves, as the kinds name them.
    std::array<std::string_view, 2> codecs;
    QualityOptions alone;    // without a bit rate
    QualityOptions capped;   // with one
    std::int32_t worst = 0;  // the value at quality 1
    std::int32_t best = 0;   // at quality 100, unless `lossless` is given
    // At quality 100 in place of the quality's options: the codec's lossless mode.
    std::string_view lossless = "";
    // After the quality without a bit rate (libvpx's rate control needs one to aim at).
    std::string_view withoutBitrate = "";
    QualityUnderBitrate underBitrate = QualityUnderBitrate::MaxRate;
    // The options of speed 1 to 10; "" writes none (the codec's default).
    std::array<std::string_view, kFastestSpeed> speeds{};
    // The speed's options only for a picture at least this wide and high; a smaller one gets the
    // codec's default.
    std::int32_t speedsFromSide = 1;
};

// The row of `videoCodec`; one that neither quality nor speed changes for a codec without a row.
const QualityScale& QualityScaleOf(std::string_view videoCodec);

// The value `quality` (1 to 100) takes on the row's scale, from `worst` at 1 to `best` at 100,
// rounded to the nearest.
std::int32_t ScaledQuality(const QualityScale& scale, std::int32_t quality);

}  // namespace tessivo
