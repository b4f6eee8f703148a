#include "recorder/parts/part_cuts.h"

#include <algorithm>

namespace tessivo {
namespace {

// The growth expected until the next chance to cut is taken half as large again, and the
// largest stretch seen a quarter: a scene that changes makes the encoder spend more at once.
constexpr double kRateMargin = 1.5;
constexpr double kStretchMargin = 1.25;
// The finished part's index: a sample table entry takes at most about twice the bytes of its trun
// entry, besides the header's tracks.
constexpr double kIndexPerMoofByte = 2;
constexpr double kIndexMargin = 64 * 1024;

}  // namespace

void PartCuts::Begin(std::int64_t timeUs, std::uint64_t headerBytes) {
    partStartUs_ = timeUs;
    headerBytes_ = headerBytes;
    partBytes_ = headerBytes;
    indexBytes_ = 0;
    bytesAtCutPoint_ = headerBytes;
}

bool PartCuts::EndsBefore(std::int64_t timeUs) {
    const std::int64_t elapsedUs = timeUs - partStartUs_;
    largestStretch_ = std::max(largestStretch_, partBytes_ - bytesAtCutPoint_);
    bytesAtCutPoint_ = partBytes_;
    if (elapsedUs <= 0) return false;
    if (limits_.seconds > 0 && elapsedUs >= limits_.seconds * 1'000'000) return true;
    if (limits_.bytes <= 0) return false;
    const double media = double(partBytes_ - headerBytes_);
    const double rate = media / double(elapsedUs);
    const double byRate = rate * double(limits_.cutPointIntervalUs) * kRateMargin;
    const double byStretch = double(largestStretch_) * kStretchMargin;
    const double grown = media + std::max(byRate, byStretch);
    const double indexShare = media > 0 ? double(indexBytes_) / media : 0;
    const double finished =
        double(headerBytes_) + grown * (1 + kIndexPerMoofByte * indexShare) + kIndexMargin;
    return finished >= double(limits_.bytes);
}

}  // namespace tessivo
