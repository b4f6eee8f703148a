// The library's side of a recording cut into parts: FFmpeg writes one fragmented MP4, MOV or M4A
// into a pipe, and a thread of the writer's own reads it, box by box, into the part files. Each
// part gets the stream's header (ftyp and moov) and the fragments from one that starts on a
// keyframe, its tracks' times moved to start from 0 at one instant for all, so that sound stays
// in step; a part is finished in place once the next one has begun.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "recorder/chapters/chapter_marks.h"
#include "recorder/parts/box_stream.h"
#include "recorder/parts/fragment_boxes.h"
#include "recorder/parts/part_cuts.h"

namespace tessivo {

struct PartPlan {
    std::string outputPath;  // the parts' names come from it (part_names.h)
    PartLimits limits;
    // The recording's chapter marks, each part getting those of its own span; null without any.
    std::shared_ptr<const ChapterBook> chapters;
};

// What the statistics take from the parts as they are written.
struct PartFigures {
    std::int32_t partIndex = 1;      // the part being written, from 1
    std::int64_t bytesWritten = 0;   // of every part
    std::int64_t videoSamples = -1;  // frames written; -1 before the first, or without a picture
    std::int64_t mediaTimeUs = -1;   // how far the fragments written reach; -1 before the first
};

class PartWriter {
public:
    // Starts the thread reading `pipe`, FFmpeg's standard output. Throws std::bad_alloc, also
    // when the thread could not be made.
    PartWriter(PartPlan plan, platform::Handle pipe);
    // Returns once FFmpeg's output has ended and every whole box of it is in its part: FFmpeg
    // ends it by exiting (its input has ended by then, so that it is finishing).
    ~PartWriter();
    PartWriter(const PartWriter&) = delete;
    PartWriter& operator=(const PartWriter&) = delete;

    // Waits up to `timeoutMs` (negative: without a limit) for the end of FFmpeg's output, every
    // box written. True once it has ended.
    bool AwaitEnd(std::int32_t timeoutMs);

    // Finishes the part that was being written when the output ended, in place, with its
    // chapters; after AwaitEnd, once FFmpeg has exited with code 0.
    void FinishLastPart() noexcept;

    // From any thread.
    PartFigures Figures() const;

private:
    void Run() noexcept;
    void Take(StreamBox box);
    void TakeFragment(StreamBox moof, StreamBox mdat);
    void WriteFragment(StreamBox moof, StreamBox mdat, const std::vector<TrackRun>& runs);
    struct FragmentStart {
        bool canBeginPart = false;  // its picture starts with a keyframe, or it has none
        std::int64_t earliestUs = 0;
        std::int64_t keyUs = 0;
    };
    std::optional<FragmentStart> StartOf(const std::vector<TrackRun>& runs) const;
    void RebaseRuns(StreamBox& moof, const std::vector<TrackRun>& runs);
    bool OpenPart(std::int64_t keyUs);
    void BeginPart(const std::vector<TrackRun>& runs, std::int64_t keyUs);
    void EndPart(std::int64_t nextStartUs);
    // `indexBytes`: of the box's bytes, a fragment's moof.
    void Write(const StreamBox& box, std::uint64_t indexBytes = 0);
    void CountFragment(const std::vector<TrackRun>& runs);
    std::vector<ChapterMark> ChaptersBetween(std::int64_t fromUs, std::int64_t toUs) const noexcept;

    // Made at the construction, then only read.
    PartPlan plan_;
    platform::Handle pipe_;
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();

    // The thread's own.
    BoxStream stream_;
    std::optional<StreamBox> ftyp_;  // each part's header: the stream's ftyp and first moov
    std::optional<StreamBox> moov_;
    std::optional<StreamBox> moof_;  // a fragment's moof, until its mdat comes
    std::vector<MovieTrack> tracks_;
    PartCuts cuts_{plan_.limits};
    platform::Handle file_;
    std::string filePath_;
    bool writeFailed_ = false;  // a part that could not be written: the rest is read and dropped
    std::int32_t part_ = 0;
    std::int32_t fragmentsInPart_ = 0;
    std::int64_t partStartUs_ = 0;  // the part's time 0, in the recording's time
    // Each track's base in its own timescale, subtracted from its decode times in this part.
    std::vector<std::pair<std::uint32_t, std::uint64_t>> bases_;

    // The figures, read from any thread.
    std::atomic<std::int32_t> partIndex_{1};
    std::atomic<std::int64_t> bytesWritten_{0};
    std::atomic<std::int64_t> videoSamples_{-1};
    std::atomic<std::int64_t> mediaTimeUs_{-1};

    // The end of FFmpeg's output, and the last part's name then.
    mutable std::mutex mutex_;
    std::condition_variable endedChanged_;
    bool ended_ = false;
    std::string lastPartPath_;
    std::int64_t lastPartStartUs_ = 0;
    bool lastPartWritten_ = false;

    std::thread thread_;  // last: it starts once everything else is made
};

}  // namespace tessivo
