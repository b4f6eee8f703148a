#include "recorder/stream/pause_clock.h"

namespace tessivo {

void PauseClock::Pause() {
    std::lock_guard<std::mutex> lock(mutex_);
    paused_ = true;
    settling_.store(true, std::memory_order_release);
}

void PauseClock::Resume() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!paused_) return;
    paused_ = false;
    // Measured at the resume, not the pause: the end of a write that was on its way as the pause
    // came is the recording's too.
    resumeAtUs_ = reachedUs_.load(std::memory_order_acquire);
    offsetPending_ = true;
    settling_.store(true, std::memory_order_release);
}

std::optional<std::int64_t> PauseClock::OffsetFor(std::optional<std::int64_t> hostUs) {
    // A write that sees no pause yet goes as one made just before it.
    if (!settling_.load(std::memory_order_acquire)) {
        return offsetUs_.load(std::memory_order_relaxed);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (paused_) return std::nullopt;
    if (offsetPending_ && hostUs) {
        offsetUs_.store(*hostUs - resumeAtUs_, std::memory_order_relaxed);
        offsetPending_ = false;
        settling_.store(false, std::memory_order_release);
    }
    return offsetUs_.load(std::memory_order_relaxed);
}

void PauseClock::Reached(std::int64_t endUs) {
    std::int64_t reached = reachedUs_.load(std::memory_order_relaxed);
    while (endUs > reached &&
           !reachedUs_.compare_exchange_weak(reached, endUs, std::memory_order_release,
                                             std::memory_order_relaxed)) {
    }
}

}  // namespace tessivo
