// The recorder: picture and sound with their timestamps, in one NUT stream into one FFmpeg.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "engine/encoder_job.h"
#include "engine/nut_writer.h"
#include "engine/progress_report.h"
#include "recorder/packet_queue.h"
#include "recorder/picture_conversion.h"
#include "recorder/recorder_command.h"

namespace tessivo {

// The video writer's own state: only the thread that sends the frames touches it.
struct RecorderVideo {
    std::uint64_t frameBytes = 0;  // a host's frame
    std::int32_t rateNum = 0;      // 0: no output rate
    std::int32_t rateDen = 0;
    std::optional<std::int64_t> lastTimestampUs;
    std::optional<std::int64_t> lastSlot;  // with a rate: the slot of the last frame sent
};

// The audio writer's own state, in sample frames.
struct RecorderAudio {
    std::int32_t sampleRate = 0;
    std::int32_t channels = 0;
    std::int32_t packetFrames = 0;  // a longer call goes in packets of this many sample frames
    std::optional<std::int64_t> lastStart;
    std::int64_t nextStart = 0;
};

// What the host's calls did, read by the statistics from any thread.
struct RecorderCounters {
    std::atomic<std::int64_t> videoFramesAccepted{0};
    std::atomic<std::int64_t> videoFramesDropped{0};
    std::atomic<std::int64_t> audioSampleFramesAccepted{0};
    std::atomic<std::int64_t> blockedMicroseconds{0};
};

struct RecorderStats {
    std::int64_t videoFramesAccepted = 0;
    std::int64_t videoFramesDropped = 0;
    std::int64_t audioSampleFramesAccepted = 0;
    QueueFigures queue;
    std::int64_t blockedMicroseconds = 0;
    EncoderProgress progress;
    std::int32_t encoderKindInUse = 0;
};

struct RecorderSession {
    // The writer thread goes before anything it uses.
    ~RecorderSession();

    std::unique_ptr<EncoderJob> job = std::make_unique<EncoderJob>();
    std::optional<RecorderVideo> video;
    // The kind FFmpeg encodes the picture with; -1 without a picture.
    std::int32_t encoderKindInUse = -1;
    std::optional<RecorderAudio> audio;

    // One packet at a time into the pipe, whichever thread sends it; the NUT writer and whether
    // the stream was cut short are kept under the same lock.
    std::mutex packetLock;
    std::unique_ptr<NutWriter> writer;
    bool cutShort = false;

    // Frames as the pipe carries them, and the one frame a conversion goes into when there is no
    // queue.
    std::unique_ptr<PictureConverter> converter;
    std::unique_ptr<std::uint8_t[]> pipeFrame;

    // With queueFrames above 0: the queue and the thread that empties it into the pipe.
    bool dropWhenFull = false;
    std::unique_ptr<PacketQueue> queue;
    std::thread writerThread;

    RecorderCounters counters;
};

// Fills the session for an acceptable request, starts FFmpeg and sends the stream's header.
// Whether FFmpeg started shows only in the writes. Throws std::bad_alloc, also when the writer
// thread could not be made.
void StartRecorder(RecorderSession& session, const RecorderRequest& request);

// A negative timestamp means "right after the previous one"; see the public header.
bool RecordVideoFrame(RecorderSession& session, const void* rgba, std::int64_t timestampUs);
bool RecordAudio(RecorderSession& session, const float* samples, std::int32_t sampleFrames,
                 std::int64_t timestampUs);

// Sends what is queued, then ends the input once no packet is on its way. False when it had
// already ended.
bool StopRecorder(RecorderSession& session);

// Stops the recorder when still recording and ends its writer thread; before the job goes.
void FinishRecorder(RecorderSession& session) noexcept;

// Safe from any thread while the session lives.
RecorderStats StatsOf(const RecorderSession& session);

}  // namespace tessivo
