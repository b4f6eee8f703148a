#include "recorder/stream/stream_timing.h"

#include <algorithm>
#include <limits>

namespace tessivo {
namespace {

constexpr std::int64_t kMicrosecondsPerSecond = 1'000'000;
// Timestamps beyond this (some 146,000 years) are refused, so that no time in any unit can
// overflow.
constexpr std::int64_t kLatestTime = std::int64_t{1} << 62;

__extension__ typedef __int128 Wide;

// value * num / den, rounded down or up; nothing when the result is past kLatestTime.
std::optional<std::int64_t> Scale(Wide value, Wide num, Wide den, bool roundUp) {
    const Wide scaled = (value * num + (roundUp ? den - 1 : 0)) / den;
    if (scaled < 0 || scaled > kLatestTime) return std::nullopt;
    return static_cast<std::int64_t>(scaled);
}

// The slot of the output rate nearest a time, halfway the earlier one: of a host's frames at
// twice the rate, on the slots and halfway between, those on the slots keep theirs.
Wide SlotOf(const VideoTimes& video, std::int64_t timeUs) {
    const Wide slotNum = video.rateNum;
    const Wide slotDen = Wide{video.rateDen} * kMicrosecondsPerSecond;
    return (2 * Wide{timeUs} * slotNum + slotDen - 1) / (2 * slotDen);
}

// A slot's time, rounded up to the microsecond so that the slot nearest it is itself.
std::optional<std::int64_t> SlotTime(const VideoTimes& video, Wide slot) {
    return Scale(slot, Wide{video.rateDen} * kMicrosecondsPerSecond, video.rateNum, true);
}

}  // namespace

bool HostTimeFollows(const VideoTimes& video, std::int64_t timestampUs) {
    if (timestampUs < 0) return video.rateNum != 0;
    if (timestampUs > kLatestTime) return false;
    return !video.lastHostUs || timestampUs > *video.lastHostUs;
}

std::optional<std::int64_t> VideoTimestamp(const VideoTimes& video, std::int64_t timestampUs,
                                           std::int64_t offsetUs) {
    if (timestampUs >= 0) {
        const Wide time = std::max<Wide>(Wide{timestampUs} - offsetUs, 0);
        if (time > kLatestTime) return std::nullopt;
        return static_cast<std::int64_t>(time);
    }
    if (!video.lastTimestampUs) return 0;
    return SlotTime(video, SlotOf(video, *video.lastTimestampUs) + 1);
}

std::optional<FrameTime> FrameTimeOf(const VideoTimes& video, std::int64_t timestampUs) {
    if (video.rateNum == 0) return FrameTime{timestampUs, std::nullopt};
    const Wide slot = SlotOf(video, timestampUs);
    if (slot > std::numeric_limits<std::int64_t>::max()) return std::nullopt;
    const std::optional<std::int64_t> slotTime = SlotTime(video, slot);
    if (!slotTime) return std::nullopt;
    return FrameTime{*slotTime, static_cast<std::int64_t>(slot)};
}

bool SlotIsTaken(const VideoTimes& video, const FrameTime& time) {
    if (!time.slot) return video.lastTimestampUs && time.sendAt <= *video.lastTimestampUs;
    return video.lastSlot && *time.slot <= *video.lastSlot;
}

std::int64_t VideoEndUs(const VideoTimes& video) {
    if (video.rateNum == 0) {
        const Wide end = Wide{video.lastTimestampUs.value_or(0)} + video.lastLengthUs;
        return static_cast<std::int64_t>(std::min<Wide>(end, kLatestTime));
    }
    if (!video.lastSlot) return 0;
    return SlotTime(video, Wide{*video.lastSlot} + 1).value_or(kLatestTime);
}

bool HostStartFollows(const TrackTimes& track, std::int32_t sampleRate, std::int64_t timestampUs) {
    if (timestampUs < 0) return true;
    const std::optional<std::int64_t> start =
        Scale(timestampUs, sampleRate, kMicrosecondsPerSecond, false);
    return start && (!track.lastHostStart || *start > *track.lastHostStart);
}

std::int64_t HostStartOf(std::int32_t sampleRate, std::int64_t timestampUs, std::int64_t start,
                         std::int64_t offsetUs) {
    if (timestampUs >= 0) {
        return Scale(timestampUs, sampleRate, kMicrosecondsPerSecond, false).value_or(kLatestTime);
    }
    return static_cast<std::int64_t>(Wide{start} +
                                     Wide{offsetUs} * sampleRate / kMicrosecondsPerSecond);
}

std::optional<std::int64_t> AudioStart(const TrackTimes& track, std::int32_t sampleRate,
                                       std::int64_t timestampUs, std::int64_t offsetUs) {
    if (timestampUs < 0) return track.nextStart;
    const Wide time = std::max<Wide>(Wide{timestampUs} - offsetUs, 0);
    return Scale(time, sampleRate, kMicrosecondsPerSecond, false);
}

std::int64_t AudioEndUs(const TrackTimes& track, std::int32_t sampleRate) {
    return Scale(track.nextStart, kMicrosecondsPerSecond, sampleRate, true).value_or(kLatestTime);
}

}  // namespace tessivo
