#include "engine/pipe_write_end.h"

#include <utility>

namespace tessivo {

PipeWriteEnd::PipeWriteEnd(platform::Handle handle)
    : handle_(std::move(handle)),
      state_(handle_.isOpen() ? 0 : kClosing),
      closed_(!handle_.isOpen()) {}

PipeWriteEnd::PipeWriteEnd(PipeWriteEnd&& other) noexcept { TakeFrom(other); }

PipeWriteEnd& PipeWriteEnd::operator=(PipeWriteEnd&& other) noexcept {
    if (this != &other) {
        handle_.Close();
        TakeFrom(other);
    }
    return *this;
}

void PipeWriteEnd::TakeFrom(PipeWriteEnd& other) noexcept {
    handle_ = std::move(other.handle_);
    state_.store(other.state_.exchange(kClosing));
    closed_.store(other.closed_.exchange(true));
}

bool PipeWriteEnd::Enter() noexcept {
    std::uint32_t state = state_.load(std::memory_order_relaxed);
    do {
        if ((state & kClosing) != 0) return false;
    } while (!state_.compare_exchange_weak(state, state + 1, std::memory_order_acquire,
                                           std::memory_order_relaxed));
    return true;
}

void PipeWriteEnd::Leave() noexcept {
    if (state_.fetch_sub(1, std::memory_order_acq_rel) == (kClosing | 1)) CloseHandleNow();
}

bool PipeWriteEnd::Close() noexcept {
    const std::uint32_t before = state_.fetch_or(kClosing, std::memory_order_acq_rel);
    if ((before & kClosing) != 0) return false;
    if (before == 0) CloseHandleNow();
    return true;
}

void PipeWriteEnd::CloseHandleNow() noexcept {
    handle_.Close();
    std::lock_guard lock(closeLock_);
    closed_.store(true, std::memory_order_release);
    closedNow_.notify_all();
}

void PipeWriteEnd::AwaitClosed() {
    std::unique_lock lock(closeLock_);
    closedNow_.wait(lock, [this] { return closed_.load(std::memory_order_acquire); });
}

}  // namespace tessivo
