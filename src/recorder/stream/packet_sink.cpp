#include "recorder/stream/packet_sink.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "engine/launcher.h"

namespace tessivo {
namespace {

// The first and the longest pause between two looks at how far FFmpeg has read.
constexpr std::chrono::microseconds kFirstReadLook{50};
constexpr std::chrono::microseconds kLongestReadLook{2000};
// The longest sleep between two tries of the lock at a stop with a deadline.
constexpr std::chrono::milliseconds kLongestLockPoll{10};

// std::mutex has no timed lock (the timed one waits on a clock that not every thread sanitizer
// follows), and the lock is taken against a deadline only at a stop: tries with short sleeps.
bool LockBefore(std::unique_lock<std::mutex>& lock, const Deadline& deadline) {
    if (!deadline.limited()) {
        lock.lock();
        return true;
    }
    std::chrono::milliseconds pause{1};
    while (!lock.try_lock()) {
        const std::int32_t left = deadline.RemainingMs();
        if (left == 0) return false;
        std::this_thread::sleep_for(std::min(pause, std::chrono::milliseconds(left)));
        pause = std::min(pause * 2, kLongestLockPoll);
    }
    return true;
}

}  // namespace

bool PacketSink::SendFileHeader(const std::vector<std::uint8_t>& header) {
    std::lock_guard<std::mutex> lock(lock_);
    if (!WriteToPipe(job_, header.data(), header.size())) return false;
    bytesSent_ += header.size();
    return true;
}

PacketSent PacketSink::Send(int stream, std::int64_t timestamp, const void* payload,
                            std::uint64_t payloadBytes, bool lend) {
    std::lock_guard<std::mutex> lock(lock_);
    PacketSent result;
    if (cutShort_) return result;
    const NutFrameHeader header =
        writer_->FrameHeader(stream, static_cast<std::uint64_t>(timestamp), payloadBytes);
    if (header.size == 0) return result;  // a stream the writer does not have
    // One use of the write end for both, so that a stop from another thread cannot close it
    // between the header and its payload.
    const PipeWriteEnd::Use pipe(job_.pipeWriteEnd);
    result.sent = WriteToPipe(pipe, header.bytes.data(), header.size);
    if (result.sent) {
        bytesSent_ += header.size;
        if (lend) {
            const platform::PagesSent pages = LendToPipe(pipe, payload, payloadBytes);
            result.sent = pages.whole;
            result.lent = pages.lent;
        } else {
            result.sent = WriteToPipe(pipe, payload, payloadBytes);
        }
    }
    if (result.sent) {
        bytesSent_ += payloadBytes;
    } else {
        cutShort_ = true;
    }
    result.end = bytesSent_;
    return result;
}

std::optional<bool> PacketSink::HasRead(std::uint64_t position) {
    std::lock_guard<std::mutex> lock(lock_);
    std::uint64_t unread = 0;
    if (cutShort_ || !UnreadInPipe(job_, unread)) return std::nullopt;
    return bytesSent_ - std::min(unread, bytesSent_) >= position;
}

bool PacketSink::AwaitRead(std::uint64_t position) {
    std::chrono::microseconds pause = kFirstReadLook;
    for (;;) {
        const std::optional<bool> read = HasRead(position);
        if (!read) return false;
        if (*read) return true;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, kLongestReadLook);
    }
}

void PacketSink::CutShort() {
    std::lock_guard<std::mutex> lock(lock_);
    cutShort_ = true;
}

bool PacketSink::IsCutShort() {
    std::lock_guard<std::mutex> lock(lock_);
    return cutShort_;
}

bool PacketSink::IsOpen() {
    return !cutShort_.load(std::memory_order_acquire) && job_.pipeWriteEnd.isOpen();
}

bool PacketSink::EndInput() {
    std::lock_guard<std::mutex> lock(lock_);
    return CloseWriteEnd(job_);
}

bool PacketSink::EndInputBefore(const Deadline& deadline) {
    std::unique_lock<std::mutex> lock(lock_, std::defer_lock);
    if (!LockBefore(lock, deadline)) return false;
    CloseWriteEnd(job_);
    return true;
}

}  // namespace tessivo
