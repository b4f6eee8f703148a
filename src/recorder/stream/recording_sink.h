// Where a recording's packets go, with or without a queue: without one the host's call sends its
// packet into the pipe itself; with one it puts the packet in line, and the sink's writer thread
// sends it. Either way every packet goes through the one PacketSink, and a frame that the pipe
// holds as its pages is written again only once FFmpeg has read it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "engine/deadline.h"
#include "engine/encoder_job.h"
#include "platform/platform.h"
#include "recorder/pictures/picture_conversion.h"
#include "recorder/stream/nut_writer.h"
#include "recorder/stream/packet_queue.h"
#include "recorder/stream/packet_sink.h"

namespace tessivo {

// What the host's calls did, read by the statistics from any thread.
struct RecordingCounters {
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

// The queue a sink may have: its frame buffers and its sound ring.
struct QueueShape {
    std::int32_t frameBuffers = 0;
    std::uint64_t soundRingBytes = 0;
    std::int32_t soundTracks = 0;
    bool dropWhenFull = false;
};

class RecordingSink {
public:
    // Sends into the job's pipe and counts into `counters`; both outlive the sink.
    RecordingSink(EncoderJob& job, RecordingCounters& counters) : pipe_(job), counters_(counters) {}
    // Stops and ends the writer thread when one still runs.
    ~RecordingSink();
    RecordingSink(const RecordingSink&) = delete;
    RecordingSink& operator=(const RecordingSink&) = delete;

    // ---- At the start, before the first packet
    void SetWriter(std::unique_ptr<NutWriter> writer) { pipe_.SetWriter(std::move(writer)); }
    const NutWriter& writer() const { return pipe_.writer(); }
    // The frames' conversion, which the recorder owns. Frames go into the pipe as their pages,
    // not as a copy, when `lend`: for frames at least the pipe's size, so that a frame is always
    // read once the next one is in the pipe. Without a queue this maps the pipe frames; throws
    // std::bad_alloc.
    void TakeFrames(PictureConverter& converter, bool lend, bool queued);
    // With a queue: the conversion of frames the host borrows in a format the pipe does not take,
    // on a thread of the sink's own, so that it never shares `converter` with the host's calls.
    void ConvertBorrowedFramesWith(PictureConverter& converter) { borrowedConverter_ = &converter; }
    // Makes the queue and starts the thread that empties it, and the one that converts borrowed
    // frames where they need it. Throws std::bad_alloc, also when a thread cannot be made.
    void StartQueue(const QueueShape& shape);
    bool SendFileHeader(const std::vector<std::uint8_t>& header) {
        return pipe_.SendFileHeader(header);
    }
    // Sent past any queue, before the host has the recorder: nothing is queued yet.
    bool SendBeforeAnything(int stream, std::int64_t timestamp, const void* payload,
                            std::uint64_t bytes) {
        return pipe_.Send(stream, timestamp, payload, bytes).sent;
    }
    // The start never reached FFmpeg: every write reports 0 from the first.
    void Fail();

    // ---- The host's calls: video from one thread at a time, each track from one at a time
    // False when the frame is refused; a frame dropped by a full queue counts as taken.
    bool Video(const void* rgba, std::int64_t timestamp);
    // A queue's buffer for the host to fill, or null: without a queue, once stopped or failed,
    // when every buffer is borrowed, and when a dropping queue has none free (counted dropped).
    void* BorrowFrame();
    // The buffer at `frame` when the host has borrowed it and not handed it back.
    std::optional<std::int32_t> BorrowedBuffer(const void* frame) const;
    // Sends a borrowed buffer as Video sends a frame; the buffer is the queue's again either way.
    bool SubmitBorrowed(std::int32_t buffer, std::int64_t timestamp);
    // A borrowed buffer is the queue's again, unsent.
    void ReturnBorrowed(std::int32_t buffer);
    // Whether a frame or sound could still go in: not stopped, and FFmpeg not known gone.
    bool TakesWrites();
    // A sound packet: sent or queued, dropped by a dropping queue whose ring is full, or refused.
    enum class SoundSent { Sent, Dropped, Refused };
    SoundSent Sound(std::int32_t track, const float* samples, std::uint64_t bytes,
                    std::int64_t start);
    // Whether FFmpeg is known to have stopped reading: with a queue as its writer thread found
    // it, without one by a packet cut short; a start that never reached FFmpeg counts in both.
    bool EncoderGone();

    // ---- Stops, from any thread
    // Sends what is queued, then ends the input once no packet is on its way. False when it had
    // already ended.
    bool Stop();
    // The same, each step given up at the deadline: a packet stuck in a full pipe holds both the
    // queue's drain and the pipe's lock.
    bool StopBefore(const Deadline& deadline);
    // Whether a writer thread runs (and so must be stopped and joined, with the conversion's).
    bool HasWriter() const { return writerThread_.joinable(); }
    void JoinWriter();

    // The queue's figures; without a queue, none.
    QueueFigures figures() const;

private:
    void RunWriter();
    void RunConversion();
    void StartThreads();
    bool QueueFrame(const void* rgba, std::int64_t timestamp);
    bool SendFrame(const void* rgba, std::int64_t timestamp);
    const std::uint8_t* ConvertIntoPipeFrame(const std::uint8_t* rgba, int turn);
    int StreamOf(const QueuedPacket& packet) const;
    std::uint64_t FrameBytes() const;

    PacketSink pipe_;  // its own lock
    RecordingCounters& counters_;

    // The video calls' own: the conversion and, without a queue, the frames it converts into.
    PictureConverter* converter_ = nullptr;
    PipeFrames pipeFrames_;
    bool lendFrames_ = false;

    // With a queue (under its own mutex) and the one thread that empties it into the pipe.
    bool dropWhenFull_ = false;
    std::unique_ptr<PacketQueue> queue_;
    std::thread writerThread_;
    // Borrowed frames the pipe does not take as they are: the conversion thread's alone.
    PictureConverter* borrowedConverter_ = nullptr;
    std::thread conversionThread_;
};

}  // namespace tessivo
