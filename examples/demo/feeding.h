// Feeding the library as a host does: render, write, and account for the time the writes
// blocked.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "options.h"

namespace demo {

using Clock = std::chrono::steady_clock;

struct FeedReport {
    int written = 0;  // frames or chunks the pipe took
    int wanted = 0;
    Clock::duration elapsed{};  // from the first render to the return of the last write
    Clock::duration blocked{};  // spent inside the library's write calls
    bool complete() const { return written == wanted; }
};

// Hands frame number `index` to the library; false when the library refused it.
using FrameSend = std::function<bool(const std::uint8_t* frame, int index)>;

// Renders options.seconds * options.frameRate frames of the test pattern and sends each,
// stopping at the first refused one. With `realTime` every frame waits for its moment, as a live
// host renders; otherwise frames go as fast as FFmpeg takes them. `afterFrame` sees the number
// of frames sent so far.
FeedReport FeedVideo(const FrameSend& send, const DemoOptions& options, bool realTime,
                     const std::function<void(int)>& afterFrame);

// The time of frame `index` at `frameRate`, in microseconds from the start of the recording.
std::int64_t FrameTimeUs(int index, int frameRate);

// The earliest microsecond that falls on sample frame `sampleFrame` at `sampleRate`. The library
// reads a time as the sample frame it falls in, so a chunk sent at this time starts exactly where
// the chunk before it ended, with no gap or overlap of a sample.
std::int64_t SampleFrameTimeUs(std::int64_t sampleFrame, int sampleRate);

// How far the picture has got, so that the sound keeps pace with it, as an engine's audio thread
// runs beside its render thread and never seconds ahead of it. The pipe then carries the two
// streams in time order, and FFmpeg, which interleaves its output by time, holds little of one
// while it waits for the other.
class PictureClock {
public:
    // The picture is complete up to `timeUs`.
    void Reach(std::int64_t timeUs);
    // No more frames will come: nothing waits for them.
    void End();
    // Returns once the picture has reached `timeUs`, or has ended.
    void WaitFor(std::int64_t timeUs);

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::int64_t reachedUs_ = 0;
    bool ended_ = false;
};

// Writes `chunks` chunks of the tone into a recorder, each at the time of its first sample frame
// once the picture has reached that time, and stops at the first refused write. `chunksDone`
// follows along for another thread to read.
FeedReport FeedSound(void* recorder, int chunks, PictureClock& picture,
                     std::atomic<int>& chunksDone);

}  // namespace demo
