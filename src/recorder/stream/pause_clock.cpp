#include "recorder/stream/pause_clock.h"

namespace tessivo {

void PauseClock::Pause() {
    std::lock_guard<std::mutex> lock(mutex_);
    paused_ = true;
}

void PauseClock::Resume() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!paused_) return;
    paused_ = false;
    // Measured at the resume, not the pause: the end of a write that was on its way as the pause
    // came is the recording's too.
    resumeAtUs_ = reachedUs_.load(std::memory_order_acquire);
    offsetPending_ = true;
}

std::optional<std::int64_t> PauseClock::OffsetFor(std::optional<std::int64_t> hostUs) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (paused_) return std::nullopt;
    if (offsetPending_ && hostUs) {
        offsetUs_ = *hostUs - resumeAtUs_;
        offsetPending_ = false;
    }
    return offsetUs_;
}

void PauseClock::Reached(std::int64_t endUs) {
    std::int64_t reached = reachedUs_.load(std::memory_order_relaxed);
    while (endUs > reached &&
           !reachedUs_.compare_exchange_weak(reached, endUs, std::memory_order_release,
                                             std::memory_order_relaxed)) {
    }
}

}  // namespace tessivo
