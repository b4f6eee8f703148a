// The times the stream gives its packets: a frame's, in microseconds, at the slot of the output
// rate when there is one; a sound packet's, in sample frames. The host's times count from the
// recording's start on the host's clock; the stream's are those less the pauses' offset
// (PauseClock), which is 0 until the first resume.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace tessivo {

// The video writer's own times: only the thread that sends the frames touches them.
struct VideoTimes {
    std::int32_t rateNum = 0;  // 0: no output rate
    std::int32_t rateDen = 0;
    std::optional<std::int64_t> lastTimestampUs;  // the stream's time of the latest frame
    std::optional<std::int64_t> lastSlot;         // with a rate: the slot of the last frame sent
    std::optional<std::int64_t> lastHostUs;  // the host's time of its last frame, paused or not
    // Without a rate: the time from the frame sent before the last one to the last one.
    std::int64_t lastLengthUs = 1;
};

// One sound track's times, in sample frames: only the thread that feeds the track, one at a
// time, touches them.
struct TrackTimes {
    std::optional<std::int64_t> lastStart;
    std::int64_t nextStart = 0;
    std::optional<std::int64_t> lastHostStart;  // the host's sample frame of its last samples
    std::int64_t offsetUs = 0;                  // the pauses' offset its last samples went with
};

// The microsecond a frame goes at and, with a rate, its slot.
struct FrameTime {
    std::int64_t sendAt = 0;
    std::optional<std::int64_t> slot;
};

// Whether the host's time may follow its last frame's: later than it, or negative ("right after
// the previous") with an output rate; paused or not.
bool HostTimeFollows(const VideoTimes& video, std::int64_t timestampUs);

// The frame's time in the stream: the host's less `offsetUs` (at least 0), or with a negative
// timestamp the next slot's; nothing past the latest time the stream carries.
std::optional<std::int64_t> VideoTimestamp(const VideoTimes& video, std::int64_t timestampUs,
                                           std::int64_t offsetUs);

// Where a frame of that time goes: with a rate, its slot's time, one frame a slot. FFmpeg would
// move a frame whose slot is taken to the next free one, up to 1.6 slots late, and drop it past
// that: a host at twice the rate would see every frame late and lose those on the slots. Nothing
// for a time past the latest one the stream carries.
std::optional<FrameTime> FrameTimeOf(const VideoTimes& video, std::int64_t timestampUs);

// Whether a frame of that time goes at all: a later frame in a slot already sent does not, nor,
// after a resume, a frame of the host's whose time falls before the last one sent.
bool SlotIsTaken(const VideoTimes& video, const FrameTime& time);

// Where the picture sent so far ends: the slot after the last frame's, or without a rate the
// last frame's time and as long again as the time from the frame before it.
std::int64_t VideoEndUs(const VideoTimes& video);

// Whether the host's time may follow the track's last samples: its sample frame later than
// theirs, or negative; paused or not.
bool HostStartFollows(const TrackTimes& track, std::int32_t sampleRate, std::int64_t timestampUs);

// The host's own sample frame of a call: its time's, or for a negative time its `start` in the
// stream moved back by `offsetUs`.
std::int64_t HostStartOf(std::int32_t sampleRate, std::int64_t timestampUs, std::int64_t start,
                         std::int64_t offsetUs);

// A sound packet's first sample frame in the stream: the host's time less `offsetUs` (at least 0)
// in sample frames, or with a negative timestamp right after the track's last samples; nothing
// past the latest time the stream carries.
std::optional<std::int64_t> AudioStart(const TrackTimes& track, std::int32_t sampleRate,
                                       std::int64_t timestampUs, std::int64_t offsetUs);

// Where the track's samples sent so far end, in microseconds rounded up: a call at that time
// starts at the sample frame after them.
std::int64_t AudioEndUs(const TrackTimes& track, std::int32_t sampleRate);

}  // namespace tessivo
