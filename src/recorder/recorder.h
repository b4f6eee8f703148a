// The recorder: picture and sound with their timestamps, in one NUT stream into one FFmpeg.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/encoder_job.h"
#include "engine/launcher.h"
#include "engine/progress_report.h"
#include "recorder/after/after_exit.h"
#include "recorder/chapters/chapter_marks.h"
#include "recorder/parts/part_writer.h"
#include "recorder/pictures/picture_conversion.h"
#include "recorder/plan/recorder_request.h"
#include "recorder/plan/refusal.h"
#include "recorder/replay/replay_buffer.h"
#include "recorder/stream/packet_queue.h"
#include "recorder/stream/pause_clock.h"
#include "recorder/stream/recording_sink.h"
#include "recorder/stream/stream_timing.h"

namespace tessivo {

// The sound every track shares, and each track's own times.
struct RecorderAudio {
    std::int32_t sampleRate = 0;
    std::int32_t channels = 0;
    std::int32_t packetFrames = 0;   // a longer call goes in packets of this many sample frames
    std::vector<TrackTimes> tracks;  // 1 to kMostSoundTracks
};

struct RecorderStats {
    std::int64_t videoFramesAccepted = 0;
    std::int64_t videoFramesDropped = 0;
    std::int64_t audioSampleFramesAccepted = 0;
    QueueFigures queue;
    std::int64_t blockedMicroseconds = 0;
    EncoderProgress progress;
    std::int32_t encoderKindInUse = 0;
    std::int32_t partIndex = 0;  // the part being written, from 1; 0 without parts
};

// One recording, from its start to its teardown. The exports call its operations from any
// thread: a frame's writes from one thread at a time, each track's from one at a time, the
// stops, waits, statistics and saves from any.
class Recorder {
public:
    Recorder() = default;
    // TearDown: every clean frees a recorder this way, and so does a start that ran out of
    // memory.
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Fills the recorder for a planned request, starts FFmpeg and sends the stream's header. A
    // refusal when FFmpeg could not be started (the recorder is then to be freed). Throws
    // std::bad_alloc, also when the writer thread could not be made.
    Refusal Start(const RecorderRequest& request);

    // A negative timestamp means "right after the previous one"; see the public header.
    bool RecordVideoFrame(const void* rgba, std::int64_t timestampUs);
    // A buffer of the queue's in the host's format, for the host to fill (see the public header);
    // null without one.
    void* BorrowVideoFrame();
    // Sends a borrowed buffer as RecordVideoFrame sends a frame; the buffer is the queue's again.
    bool SubmitVideoFrame(void* frame, std::int64_t timestampUs);
    // Sound for track 0 to the recording's tracks - 1; each track keeps its own times.
    bool RecordAudio(std::int32_t track, const float* samples, std::int32_t sampleFrames,
                     std::int64_t timestampUs);

    // True: frames and sound given from now on are counted and left out, until a call with false;
    // the recording then goes on where it paused (PauseClock). False, changing nothing, for a
    // recorder that takes no writes: stopped, or FFmpeg gone.
    bool Pause(bool paused);

    // A chapter mark at the time of the last frame sent, or without a picture at the end of the
    // sound sent (empty name: "Chapter N"); false for an output that carries no chapters, a name
    // that is not UTF-8, and once the input is ending. Throws std::bad_alloc.
    bool AddChapter(std::string_view name);

    // The marks so far, for the tests; null for an output that carries none.
    const ChapterBook* chapters() const { return chapters_.get(); }

    // Sends what is queued, then ends the input once no packet is on its way. False when it had
    // already ended.
    bool Stop();

    // Waits up to `timeoutMs` (negative: without a limit, 0: only looks) for the output to be
    // complete: FFmpeg exited with code 0 and, for a recording written in fragments, the standard
    // file in place. A wait that times out during the pass leaves it running for a later wait.
    bool WaitForOutput(std::int32_t timeoutMs) noexcept;

    // The stop ladder (StopLadder in launcher.h): sends what is queued and ends the input as Stop
    // does, waiting for that no longer than `timeoutMs` (negative: without a limit), then lets
    // FFmpeg finish until then; then the ask, the grace and force. When FFmpeg has stopped
    // reading, so that the input could not be ended in time, the ladder goes on at the deadline,
    // and FFmpeg's end makes the writes stuck in its pipe fail. CompleteOutput has the last word
    // on a recording whose FFmpeg exited with code 0.
    StopOutcome StopWithin(std::int32_t timeoutMs, std::int32_t graceMs = kStopGraceMs);

    // Writes the replay's kept seconds into `outputPath` (SaveReplay in replay_buffer.h); false
    // for a recorder without a replay or whose FFmpeg never started. From any thread, one save at
    // a time. Throws std::bad_alloc.
    bool SaveReplay(std::string_view outputPath);

    // Safe from any thread while the recorder lives.
    RecorderStats Stats() const;

    // The first line of the recorder's messages once its FFmpeg has ended without a complete
    // output: how it ended and FFmpeg's own line on why, or that it left no file; empty while it
    // runs, after a success, and after the stop ladder ended it. Looks at FFmpeg as a wait does.
    // Throws std::bad_alloc.
    std::string FailureLine();

    // The job FFmpeg runs in: its messages, and for the tests its child.
    EncoderJob& job() { return *job_; }

private:
    void PrepareVideo(const RecorderRequest& request, NutStreams& streams);
    void PrepareAudio(const RecorderRequest& request, NutStreams& streams);
    void PrepareReplay(const RecorderRequest& request);
    void PrepareChapters(const RecorderRequest& request);
    // Where a chapter added now begins in the output, in microseconds.
    std::int64_t ChapterTimeUs() const;
    void NoteSoundSentUntil(std::int64_t endUs);
    // The timestamp rules of every video write: `send` puts the frame at its time into the
    // pipe or the line, and `setAside` lets go of one that is not sent (refused, or its slot
    // taken).
    template <typename Send, typename SetAside>
    bool PlaceVideoFrame(std::int64_t timestampUs, const Send& send, const SetAside& setAside);
    // The samples of a call that is not paused, `offsetUs` taken off the host's time.
    bool PlaceSound(std::int32_t track, const float* samples, std::int32_t sampleFrames,
                    std::int64_t timestampUs, std::int64_t offsetUs);
    Refusal Launch(const RecorderRequest& request);
    void StartParts(const RecorderRequest& request, platform::Handle output);
    void AddPartFigures(RecorderStats& stats) const;
    void StartEveryTrack();
    bool CompleteOutput();
    void TearDown() noexcept;

    // Made at the start, then only read: the job (whose pipe and child the sink, the stops and
    // the finishing use), the kind, and the output whose size the statistics give where FFmpeg
    // reports none (its tee; empty otherwise).
    std::unique_ptr<EncoderJob> job_ = std::make_unique<EncoderJob>();
    std::int32_t encoderKindInUse_ = -1;  // the kind FFmpeg encodes the picture with; -1: none
    std::string sizedOutput_;
    // A recording cut into parts: their writer (also in afterExit_ until the last part is
    // finished) and when FFmpeg started, for the speed; null without parts.
    std::shared_ptr<PartWriter> parts_;
    std::chrono::steady_clock::time_point startedAt_ = std::chrono::steady_clock::now();

    RecordingCounters counters_;  // atomics, from any thread
    PauseClock pauseClock_;       // its own lock, from any thread
    // The output time of the last frame sent (a dropped one's too), in microseconds; -1 before
    // the first.
    std::atomic<std::int64_t> lastFrameSentUs_{-1};
    // The output time the sound sent so far reaches, the latest of every track's, in
    // microseconds: where a recording without picture places a chapter.
    std::atomic<std::int64_t> soundSentUntilUs_{0};
    // Set as the first stop begins: no chapter is added after it.
    std::atomic<bool> inputEnding_{false};
    // The host's chapter marks, shared with the output's finishing; null for a container that
    // carries none. The mutex makes a mark's number and its place in the book one step.
    std::shared_ptr<ChapterBook> chapters_;
    std::mutex chapterMutex_;

    // The host's video calls' own, one at a time: the frames' times and their conversion.
    std::optional<VideoTimes> video_;
    std::unique_ptr<PictureConverter> converter_;
    // With a queue, for borrowed frames the pipe does not take as they are: the sink's
    // conversion thread's.
    std::unique_ptr<PictureConverter> borrowedConverter_;

    // Each track's times belong to the thread that feeds that track.
    std::optional<RecorderAudio> audio_;

    // Every packet's way into the pipe, queued or not; its pipe and its queue have their own
    // locks. Declared after what it uses, so that it goes first.
    RecordingSink sink_{*job_, counters_};

    // What the output still needs once FFmpeg has finished, and the kept seconds of a replay: the
    // waits and the stop ladder, one at a time, and the teardown.
    AfterExit afterExit_;
    std::unique_ptr<ReplayBuffer> replay_;
};

}  // namespace tessivo
