// The recorder: picture and sound with their timestamps, in one NUT stream into one FFmpeg.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "engine/encoder_job.h"
#include "engine/launcher.h"
#include "engine/nut_writer.h"
#include "engine/progress_report.h"
#include "recorder/output_finishing.h"
#include "recorder/packet_queue.h"
#include "recorder/picture_conversion.h"
#include "recorder/plan/refusal.h"
#include "recorder/recorder_command.h"
#include "recorder/replay_buffer.h"

namespace tessivo {

// The video writer's own state: only the thread that sends the frames touches it.
struct RecorderVideo {
    std::uint64_t frameBytes = 0;  // a host's frame
    std::int32_t rateNum = 0;      // 0: no output rate
    std::int32_t rateDen = 0;
    std::optional<std::int64_t> lastTimestampUs;
    std::optional<std::int64_t> lastSlot;  // with a rate: the slot of the last frame sent
};

// One sound track's writer state, in sample frames: only the thread that feeds the track, one at
// a time, touches it.
struct RecorderTrack {
    std::optional<std::int64_t> lastStart;
    std::int64_t nextStart = 0;
};

// The sound every track shares, and each track's own state.
struct RecorderAudio {
    std::int32_t sampleRate = 0;
    std::int32_t channels = 0;
    std::int32_t packetFrames = 0;      // a longer call goes in packets of this many sample frames
    std::vector<RecorderTrack> tracks;  // 1 to kMostSoundTracks
};

// What the host's calls did, read by the statistics from any thread.
struct RecorderCounters {
    std::atomic<std::int64_t> videoFramesAccepted{0};
    std::atomic<std::int64_t> videoFramesDropped{0};
    std::atomic<std::int64_t> audioSampleFramesAccepted{0};  // every track's
    std::atomic<std::int64_t> blockedMicroseconds{0};
};

// Without a queue: the frames the host's calls convert into, in turn. One whose pages the pipe
// took (platform::SendPages) is converted into again only once FFmpeg has read it; with two, a
// call converts while FFmpeg reads the frame before.
struct PipeFrames {
    static constexpr int kMost = 2;
    platform::PageMemory frames[kMost];
    // The stream's position FFmpeg must have read to before the frame is written again; 0: free.
    std::uint64_t readBy[kMost] = {};
    int count = 0;  // 0: the host's frame goes into the pipe as it is
    int next = 0;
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
    // Runs the recorder's teardown, FinishRecorder: every clean frees a recorder this way, and so
    // does a start that ran out of memory.
    ~RecorderSession();

    std::unique_ptr<EncoderJob> job = std::make_unique<EncoderJob>();
    std::optional<RecorderVideo> video;
    // The kind FFmpeg encodes the picture with; -1 without a picture.
    std::int32_t encoderKindInUse = -1;
    std::optional<RecorderAudio> audio;

    // One packet at a time into the pipe, whichever thread sends it; the NUT writer, whether the
    // stream was cut short and the bytes sent so far are kept under the same lock.
    std::mutex packetLock;
    std::unique_ptr<NutWriter> writer;
    bool cutShort = false;
    // With the bytes FFmpeg has not read yet, this tells how far it has read.
    std::uint64_t bytesSent = 0;

    // Frames as the pipe carries them, and the frames a conversion goes into when there is no
    // queue.
    std::unique_ptr<PictureConverter> converter;
    PipeFrames pipeFrames;
    // Frames go into the pipe as their pages, not as a copy: for frames at least the pipe's size,
    // so that a frame is always read once the next one is in the pipe.
    bool lendFrames = false;

    // With queueFrames above 0: the queue and the thread that empties it into the pipe.
    bool dropWhenFull = false;
    std::unique_ptr<PacketQueue> queue;
    std::thread writerThread;

    RecorderCounters counters;

    // What the output still needs once FFmpeg has finished: the pass into the standard file.
    OutputFinishing finishing;

    // With replaySeconds above 0: the kept seconds, in a folder made by the start.
    std::unique_ptr<ReplayBuffer> replay;
    // The output file whose size the statistics give where FFmpeg reports none (its tee); empty
    // otherwise.
    std::string sizedOutput;
};

// Fills the session for a planned request, starts FFmpeg and sends the stream's header. A
// refusal when FFmpeg could not be started (the session is then to be freed). Throws
// std::bad_alloc, also when the writer thread could not be made.
Refusal StartRecorder(RecorderSession& session, const RecorderRequest& request);

// A negative timestamp means "right after the previous one"; see the public header.
bool RecordVideoFrame(RecorderSession& session, const void* rgba, std::int64_t timestampUs);
// Sound for track 0 to the recording's tracks - 1; each track keeps its own times.
bool RecordAudio(RecorderSession& session, std::int32_t track, const float* samples,
                 std::int32_t sampleFrames, std::int64_t timestampUs);

// Sends what is queued, then ends the input once no packet is on its way. False when it had
// already ended.
bool StopRecorder(RecorderSession& session);

// Waits up to `timeoutMs` (negative: without a limit, 0: only looks) for the output to be
// complete: FFmpeg exited with code 0 and, for a recording written in fragments, the standard
// file in place. A wait that times out during the pass leaves it running for a later wait.
bool WaitForRecorder(RecorderSession& session, std::int32_t timeoutMs) noexcept;

// The stop ladder for a recorder (FinishJob in launcher.h): sends what is queued and ends the
// input as StopRecorder does, waiting for that no longer than `timeoutMs` (negative: without a
// limit), then lets FFmpeg finish until then; then the ask, the grace and force. When FFmpeg has
// stopped reading, so that the input could not be ended in time, the ladder goes on at the
// deadline, and FFmpeg's end makes the writes stuck in its pipe fail. CompleteRecording has the
// last word on a recording whose FFmpeg exited with code 0.
JobFinish StopRecorderWithin(RecorderSession& session, std::int32_t timeoutMs,
                             std::int32_t graceMs = kStopGraceMs);

// What a recording still needs once its FFmpeg has exited with code 0, before its output counts
// as complete: for one written in fragments, the pass into the standard file (as WaitForRecorder
// makes it, without a limit).
bool CompleteRecording(RecorderSession& session);

// The recorder's one teardown: sends what is queued and ends the input when still open, ends the
// writer thread, hands an output still to be finished to the library's finisher with its FFmpeg
// (so that the clean never waits for either), and only then releases the job, whose pipe the
// thread writes into. The session records nothing afterwards.
void FinishRecorder(RecorderSession& session) noexcept;

// Writes the replay's kept seconds into `outputPath` (SaveReplay in replay_buffer.h); false for a
// recorder without a replay or whose FFmpeg never started. From any thread, one save at a time.
// Throws std::bad_alloc.
bool SaveRecorderReplay(RecorderSession& session, std::string_view outputPath);

// Safe from any thread while the session lives.
RecorderStats StatsOf(const RecorderSession& session);

}  // namespace tessivo
