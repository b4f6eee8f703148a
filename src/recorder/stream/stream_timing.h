// The times the stream gives its packets: a frame's, in microseconds, at the slot of the output
// rate when there is one; a sound packet's, in sample frames.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace tessivo {

// The video writer's own times: only the thread that sends the frames touches them.
struct VideoTimes {
    std::int32_t rateNum = 0;  // 0: no output rate
    std::int32_t rateDen = 0;
    std::optional<std::int64_t> lastTimestampUs;
    std::optional<std::int64_t> lastSlot;  // with a rate: the slot of the last frame sent
};

// One sound track's times, in sample frames: only the thread that feeds the track, one at a
// time, touches them.
struct TrackTimes {
    std::optional<std::int64_t> lastStart;
    std::int64_t nextStart = 0;
};

// The microsecond a frame goes at and, with a rate, its slot.
struct FrameTime {
    std::int64_t sendAt = 0;
    std::optional<std::int64_t> slot;
};

// The frame's own time: the host's (later than the last one), or with a negative timestamp the
// next slot's; nothing for a time refused.
std::optional<std::int64_t> VideoTimestamp(const VideoTimes& video, std::int64_t timestampUs);

// Where a frame of that time goes: with a rate, its slot's time, one frame a slot. FFmpeg would
// move a frame whose slot is taken to the next free one, up to 1.6 slots late, and drop it past
// that: a host at twice the rate would see every frame late and lose those on the slots. Nothing
// for a time past the latest one the stream carries.
std::optional<FrameTime> FrameTimeOf(const VideoTimes& video, std::int64_t timestampUs);

// Whether a frame of that slot goes at all: a later frame in a slot already sent does not.
bool SlotIsTaken(const VideoTimes& video, const FrameTime& time);

// A sound packet's first sample frame: the host's time in sample frames, later than the track's
// last start, or with a negative timestamp right after the track's last samples.
std::optional<std::int64_t> AudioStart(const TrackTimes& track, std::int32_t sampleRate,
                                       std::int64_t timestampUs);

}  // namespace tessivo
