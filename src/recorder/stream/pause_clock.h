// A recording's pauses. While paused the host's writes are left out; at the resume one offset,
// the same for the picture and every sound track, takes the paused span out of the host's clock,
// so that the recording goes on where it paused with picture and sound in step.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

namespace tessivo {

class PauseClock {
public:
    // Either, any number of times: pausing a paused recording or resuming one that runs changes
    // nothing.
    void Pause();
    void Resume();

    // What a write of the host's does: nothing while paused (the write is left out), else the
    // microseconds to take off the host's times. `hostUs` is the write's own time, nothing for
    // "right after the previous": the first write after a resume that has one fixes the offset,
    // so that it goes at the recording's end before the pause.
    std::optional<std::int64_t> OffsetFor(std::optional<std::int64_t> hostUs);

    // A stream's output now reaches `endUs`, in microseconds of the recording: the latest such
    // end is where the recording goes on after a pause.
    void Reached(std::int64_t endUs);

private:
    std::mutex mutex_;  // the state below but the atomics
    bool paused_ = false;
    bool offsetPending_ = false;
    // Whether paused_ or offsetPending_ is set: a recording that runs with its offset fixed (every
    // write but those around a pause) reads the offset without the lock.
    std::atomic<bool> settling_{false};
    std::atomic<std::int64_t> offsetUs_{0};
    std::int64_t resumeAtUs_ = 0;  // the recording's end when it was resumed
    // Any stream's, from its own thread: a write that was on its way as the pause came still
    // counts.
    std::atomic<std::int64_t> reachedUs_{0};
};

}  // namespace tessivo
