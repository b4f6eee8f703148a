// The recorder: picture and sound with their timestamps, in one NUT stream into one FFmpeg.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "engine/encoder_job.h"
#include "engine/nut_writer.h"
#include "recorder/recorder_command.h"

namespace tessivo {

// The video writer's own state: only the thread that sends the frames touches it.
struct RecorderVideo {
    std::uint64_t frameBytes = 0;
    std::int32_t rateNum = 0;  // 0: no output rate
    std::int32_t rateDen = 0;
    std::optional<std::int64_t> lastTimestampUs;
};

// The audio writer's own state, in sample frames.
struct RecorderAudio {
    std::int32_t sampleRate = 0;
    std::int32_t channels = 0;
    std::optional<std::int64_t> lastStart;
    std::int64_t nextStart = 0;
};

struct RecorderSession {
    std::unique_ptr<EncoderJob> job = std::make_unique<EncoderJob>();
    std::optional<RecorderVideo> video;
    std::optional<RecorderAudio> audio;

    // One packet at a time into the pipe, whichever thread sends it; the NUT writer and whether
    // the stream was cut short are kept under the same lock.
    std::mutex packetLock;
    std::unique_ptr<NutWriter> writer;
    bool cutShort = false;
};

// Fills the session for an acceptable request, starts FFmpeg and sends the stream's header.
// Whether FFmpeg started shows only in the writes. Throws std::bad_alloc.
void StartRecorder(RecorderSession& session, const RecorderRequest& request);

// A negative timestamp means "right after the previous one"; see the public header.
bool RecordVideoFrame(RecorderSession& session, const void* rgba, std::int64_t timestampUs);
bool RecordAudio(RecorderSession& session, const float* samples, std::int32_t sampleFrames,
                 std::int64_t timestampUs);

// Ends the input once no packet is on its way. False when it had already ended.
bool StopRecorder(RecorderSession& session);

}  // namespace tessivo
