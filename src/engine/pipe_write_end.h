// The write end of a job's pipe, which one thread may close while another is writing into it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/platform.h"

namespace tessivo {

// A write blocked in a full pipe still holds the descriptor (or HANDLE) when another thread
// finishes the session. Closed under it, the number could go to a file the host opens next, and
// the rest of the write would land there. So the handle closes only once no use is in it: a close
// asked for meanwhile refuses every new use at once, and the last use to leave closes it.
//
// A use costs two atomic operations, as an uncontended lock does. Moves are for the owner alone,
// with no use in either end.
class PipeWriteEnd {
public:
    // No handle: every use is refused.
    PipeWriteEnd() = default;
    explicit PipeWriteEnd(platform::Handle handle);
    PipeWriteEnd(PipeWriteEnd&& other) noexcept;
    PipeWriteEnd& operator=(PipeWriteEnd&& other) noexcept;
    PipeWriteEnd(const PipeWriteEnd&) = delete;
    PipeWriteEnd& operator=(const PipeWriteEnd&) = delete;
    ~PipeWriteEnd() { handle_.Close(); }

    // The handle for one write, or refused (false) once a close has been asked for.
    class Use {
    public:
        explicit Use(PipeWriteEnd& end) : end_(end.Enter() ? &end : nullptr) {}
        ~Use() {
            if (end_ != nullptr) end_->Leave();
        }
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;

        explicit operator bool() const { return end_ != nullptr; }
        // Only when admitted.
        const platform::Handle& handle() const { return end_->handle_; }

    private:
        PipeWriteEnd* end_;
    };

    // Refuses every later use and closes the handle: now when no use is in it, else as the last
    // one leaves. False when there was no handle or a close had been asked for already.
    bool Close() noexcept;

    // Waits without a limit until the handle is closed; at once when there is none. Only after
    // Close, and meant for when the child has ended: a write blocked in its pipe has then failed.
    void AwaitClosed();

    // Open until the handle is closed, also while a close waits for a use to leave.
    bool isOpen() const { return !closed_.load(std::memory_order_acquire); }
    // The descriptor or HANDLE, for the owner's thread.
    std::intptr_t native() const { return handle_.native(); }

private:
    // The uses in, and one bit set once a close has been asked for.
    static constexpr std::uint32_t kClosing = std::uint32_t{1} << 31;

    bool Enter() noexcept;
    void Leave() noexcept;
    void CloseHandleNow() noexcept;
    void TakeFrom(PipeWriteEnd& other) noexcept;

    platform::Handle handle_;
    std::atomic<std::uint32_t> state_{kClosing};
    std::atomic<bool> closed_{true};
    // Once for each handle, as it closes, and for AwaitClosed: never on a write's way.
    std::mutex closeLock_;
    std::condition_variable closedNow_;
};

}  // namespace tessivo
