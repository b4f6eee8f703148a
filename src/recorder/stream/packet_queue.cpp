#include "recorder/stream/packet_queue.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <new>

#include "recorder/stream/wait_timer.h"

namespace tessivo {
namespace {

// Sound packets of one track queued at once, whatever their size: the line's places are made at
// the start. Enough for a dropping queue's four seconds of a track in packets of 10 ms.
constexpr std::int32_t kMostSoundPackets = 512;

// A dropping recorder's picture yields once the sound waiting takes more than a quarter of the
// ring or of the line's places for sound. The recorder gives a dropping queue four seconds of
// each track: a second of sound waiting is more than the frames ahead of it hold up with an
// encoder that keeps up, and the three seconds left over cover an FFmpeg that reads nothing at
// all for a while (VP9 at 2160p, measured here, for 2.6 s after some 30 frames, twice in ten
// seconds) before a call finds no room and its sound is dropped. The picture comes back only once
// no sound waits at all: then FFmpeg's sound is current again, and the frames come back in runs
// rather than one between every two packets of sound. The recorder's packets take at most an eighth
// of that ring, so that a single one never passes the mark.
constexpr std::uint64_t kYieldAtRingShare = 4;
constexpr std::int32_t kYieldAtPlacesShare = 4;

}  // namespace

PacketQueue::PacketQueue(std::int32_t frameBuffers, std::uint64_t frameBytes,
                         std::uint64_t soundBytes, std::int32_t soundTracks,
                         std::int32_t spareFrameBuffers)
    : PacketQueue(FrameBufferShape{frameBuffers, spareFrameBuffers, frameBytes, frameBytes, 0},
                  soundBytes, soundTracks) {}

PacketQueue::PacketQueue(const FrameBufferShape& frames, std::uint64_t soundBytes,
                         std::int32_t soundTracks)
    : frameBytes_(frames.pipeFrameBytes),
      hostFrameBytes_(frames.hostFrameBytes > 0 ? frames.hostFrameBytes : frames.pipeFrameBytes),
      frameLimit_(frames.hostBuffers),
      mostSoundPackets_(kMostSoundPackets * std::max(soundTracks, 1)),
      line_(std::size_t(std::max(frames.hostBuffers, 0)) + std::size_t(mostSoundPackets_)) {
    const bool holdsFrames = frames.hostBuffers > 0 && frames.pipeFrameBytes > 0;
    hostPoolEnd_ = holdsFrames ? frames.hostBuffers + frames.spareBuffers : 0;
    const std::int32_t conversionBuffers = holdsFrames ? frames.conversionBuffers : 0;
    // A host's buffer takes a pipe frame from RecordVideoFrame or a host frame when borrowed.
    const std::uint64_t hostBufferBytes = std::max(frameBytes_, hostFrameBytes_);
    // Left unwritten, so that a buffer takes memory only once a frame has used it: a queue too
    // large for the machine fails here at once.
    frames_.resize(std::size_t(hostPoolEnd_ + conversionBuffers));
    for (std::size_t i = 0; i < frames_.size(); ++i) {
        const bool conversion = IsConversionBuffer(static_cast<std::int32_t>(i));
        if (!frames_[i].Map(conversion ? frameBytes_ : hostBufferBytes)) throw std::bad_alloc();
    }
    borrowed_.assign(frames_.size(), false);
    freeFrames_.reserve(std::size_t(hostPoolEnd_));
    for (std::int32_t i = hostPoolEnd_ - 1; i >= 0; --i) freeFrames_.push_back(i);
    freeConversionBuffers_.reserve(std::size_t(conversionBuffers));
    for (std::int32_t i = hostPoolEnd_ + conversionBuffers - 1; i >= hostPoolEnd_; --i) {
        freeConversionBuffers_.push_back(i);
    }
    ring_.capacity = soundBytes;
    if (soundBytes > 0) ring_.bytes.reset(new std::uint8_t[soundBytes]);
}

PacketQueue::Reservation PacketQueue::ReserveFrame(bool waitWhenFull, std::int32_t& buffer,
                                                   std::int64_t& waitedMicroseconds) {
    std::unique_lock<std::mutex> hold(lock_);
    return Reserve(hold, waitWhenFull, buffer, waitedMicroseconds);
}

PacketQueue::Reservation PacketQueue::BorrowFrame(bool waitWhenFull, std::int32_t& buffer,
                                                  std::int64_t& waitedMicroseconds) {
    std::unique_lock<std::mutex> hold(lock_);
    const Reservation reservation = Reserve(hold, waitWhenFull, buffer, waitedMicroseconds);
    if (reservation == Reservation::Reserved) {
        borrowed_[std::size_t(buffer)] = true;
        borrowedCount_ += 1;
    }
    return reservation;
}

// The host's calls for a frame come one at a time, so that a wait begun while one of its buffers
// is not borrowed ends: that buffer is on its way to FFmpeg.
PacketQueue::Reservation PacketQueue::Reserve(std::unique_lock<std::mutex>& hold, bool waitWhenFull,
                                              std::int32_t& buffer,
                                              std::int64_t& waitedMicroseconds) {
    if (Refusing()) return Reservation::Refused;
    if (frames_.empty()) return Reservation::Refused;
    if (pictureYields_ && !waitWhenFull) return Reservation::Full;
    if (!HasFrameBufferForHost()) {
        if (!waitWhenFull) return Reservation::Full;
        if (EveryHostBufferBorrowed()) return Reservation::Stuck;
        WaitTimer timer(waitedMicroseconds);
        roomFreed_.wait(hold, [this] { return Refusing() || HasFrameBufferForHost(); });
        if (Refusing()) return Reservation::Refused;
    }
    buffer = freeFrames_.back();
    freeFrames_.pop_back();
    figures_.queuedFrames += 1;
    figures_.maxQueuedFrames = std::max(figures_.maxQueuedFrames, figures_.queuedFrames);
    return Reservation::Reserved;
}

std::optional<std::int32_t> PacketQueue::BorrowedBuffer(const void* frame) const {
    std::lock_guard<std::mutex> hold(lock_);
    for (std::size_t i = 0; i < frames_.size(); ++i) {
        if (borrowed_[i] && frames_[i].data() == frame) return static_cast<std::int32_t>(i);
    }
    return std::nullopt;
}

void PacketQueue::ReturnBorrowed(std::int32_t buffer) {
    std::lock_guard<std::mutex> hold(lock_);
    if (!borrowed_[std::size_t(buffer)]) return;
    borrowed_[std::size_t(buffer)] = false;
    borrowedCount_ -= 1;
    FreeFrameBuffer(buffer);
}

bool PacketQueue::SubmitBorrowed(std::int32_t buffer, std::int64_t timestamp) {
    std::unique_lock<std::mutex> hold(lock_);
    if (buffer < 0 || std::size_t(buffer) >= borrowed_.size() || !borrowed_[std::size_t(buffer)]) {
        return false;
    }
    borrowed_[std::size_t(buffer)] = false;
    borrowedCount_ -= 1;
    QueuedPacket packet = FramePacket(buffer, timestamp);
    if (hostPoolEnd_ < static_cast<std::int32_t>(frames_.size())) {
        packet.hostFrame = true;
        packet.bytes = hostFrameBytes_;
    }
    const std::int32_t toConvert = framesToConvert_;
    const bool committed = Commit(packet);
    const bool converts = framesToConvert_ > toConvert;
    // Woken outside the lock, the conversion thread takes it at once rather than waiting for the
    // host's call to let go of it.
    hold.unlock();
    if (converts) toConvert_.notify_one();
    return committed;
}

bool PacketQueue::CommitFrame(std::int32_t buffer, std::int64_t timestamp) {
    std::lock_guard<std::mutex> hold(lock_);
    return Commit(FramePacket(buffer, timestamp));
}

QueuedPacket PacketQueue::FramePacket(std::int32_t buffer, std::int64_t timestamp) const {
    QueuedPacket packet;
    packet.video = true;
    packet.timestamp = timestamp;
    packet.payload = FrameBuffer(buffer);
    packet.bytes = frameBytes_;
    packet.frameBuffer = buffer;
    return packet;
}

// Under the lock.
bool PacketQueue::Commit(const QueuedPacket& packet) {
    if (Refusing()) {
        FreeFrameBuffer(packet.frameBuffer);
        return false;
    }
    if (pictureYields_) {
        FreeFrameBuffer(packet.frameBuffer);
        figures_.framesDropped += 1;
        return true;
    }
    Push(packet);
    if (packet.hostFrame) framesToConvert_ += 1;
    return true;
}

PacketQueue::SoundAnswer PacketQueue::AddSound(bool waitWhenFull, const void* bytes,
                                               std::uint64_t count, std::int64_t timestamp,
                                               std::int64_t& waitedMicroseconds,
                                               std::int32_t track) {
    std::unique_lock<std::mutex> hold(lock_);
    if (count == 0) return Refusing() ? SoundAnswer::Refused : SoundAnswer::Queued;
    // Room that never comes would be waited for until the queue closes.
    if (count > ring_.capacity) return SoundAnswer::Refused;
    std::optional<RingRoom> room;
    auto hasRoom = [&] {
        if (Refusing()) return true;
        room = soundPackets_ < mostSoundPackets_ ? FindRoom(count) : std::nullopt;
        return room.has_value();
    };
    if (!hasRoom()) {
        if (!waitWhenFull) {
            // The writer is stuck behind what FFmpeg has not read: this sound cannot wait for it.
            YieldToSound();
            return SoundAnswer::Dropped;
        }
        WaitTimer timer(waitedMicroseconds);
        roomFreed_.wait(hold, hasRoom);
    }
    if (Refusing()) return SoundAnswer::Refused;
    assert(room->offset + count <= ring_.capacity && ring_.used + room->taken <= ring_.capacity);
    std::memcpy(ring_.bytes.get() + room->offset, bytes, count);
    ring_.head = (room->offset + count) % ring_.capacity;
    ring_.used += room->taken;
    soundPackets_ += 1;
    QueuedPacket packet;
    packet.timestamp = timestamp;
    packet.payload = ring_.bytes.get() + room->offset;
    packet.bytes = count;
    packet.ringBytes = room->taken;
    packet.track = track;
    Push(packet);
    if (!waitWhenFull && SoundPastMark()) YieldToSound();
    return SoundAnswer::Queued;
}

bool PacketQueue::SoundPastMark() const {
    return ring_.used > ring_.capacity / kYieldAtRingShare ||
           soundPackets_ > mostSoundPackets_ / kYieldAtPlacesShare;
}

// Takes every frame out of the line but the one the writer is sending, keeping the order of the
// rest, and drops the frames to come until no sound is queued (Release).
void PacketQueue::YieldToSound() {
    assert(soundPackets_ > 0);
    pictureYields_ = true;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < count_; ++i) {
        const QueuedPacket packet = line_[(first_ + i) % line_.size()];
        if (packet.video && !(i == 0 && sending_)) {
            Release(packet);
            figures_.framesDropped += 1;
            continue;
        }
        line_[(first_ + kept) % line_.size()] = packet;
        kept += 1;
    }
    count_ = kept;
}

// Room for `count` bytes in one piece: after the newest packet, or from the ring's start when
// the end is too short, the rest of the end then counting as taken.
std::optional<PacketQueue::RingRoom> PacketQueue::FindRoom(std::uint64_t count) const {
    const std::uint64_t freeBytes = ring_.capacity - ring_.used;
    if (ring_.head >= ring_.tail && ring_.used < ring_.capacity) {
        const std::uint64_t toEnd = ring_.capacity - ring_.head;
        if (toEnd >= count) return RingRoom{ring_.head, count};
        if (ring_.tail >= count) return RingRoom{0, toEnd + count};
        return std::nullopt;
    }
    if (freeBytes < count) return std::nullopt;
    return RingRoom{ring_.head, count};
}

void PacketQueue::Push(const QueuedPacket& packet) {
    // A place for every frame buffer and for the most sound packets at once.
    assert(count_ < line_.size());
    line_[(first_ + count_) % line_.size()] = packet;
    count_ += 1;
    // A frame still to convert is no packet the writer can send yet: Converted wakes it.
    if (!packet.hostFrame) packetAdded_.notify_one();
}

bool PacketQueue::Next(QueuedPacket& packet) {
    std::unique_lock<std::mutex> hold(lock_);
    // A frame still in the host's format holds the line until it is converted.
    packetAdded_.wait(
        hold, [this] { return failed_ || OldestIsReadyToSend() || (closed_ && count_ == 0); });
    if (failed_ || count_ == 0) {
        writerDone_ = true;
        drained_.notify_all();
        return false;
    }
    packet = line_[first_];
    sending_ = true;
    return true;
}

void PacketQueue::Finished(bool sent, bool keepBuffer) {
    std::lock_guard<std::mutex> hold(lock_);
    sending_ = false;
    if (sent && keepBuffer) {
        assert(line_[first_].video);
        figures_.queuedFrames -= 1;
    } else {
        Release(line_[first_]);
    }
    first_ = (first_ + 1) % line_.size();
    count_ -= 1;
    if (!sent) {
        while (count_ > 0) {
            Release(line_[first_]);
            first_ = (first_ + 1) % line_.size();
            count_ -= 1;
        }
        failed_ = true;
        toConvert_.notify_all();
    }
    roomFreed_.notify_all();
}

void PacketQueue::KeptBufferRead(std::int32_t buffer) {
    std::lock_guard<std::mutex> hold(lock_);
    PushFreeBuffer(buffer);
}

bool PacketQueue::NextConversion(FrameConversion& conversion) {
    std::unique_lock<std::mutex> hold(lock_);
    toConvert_.wait(hold, [this] {
        return failed_ || (framesToConvert_ > 0 && !freeConversionBuffers_.empty()) ||
               (closed_ && framesToConvert_ == 0);
    });
    if (failed_ || framesToConvert_ == 0) return false;
    const QueuedPacket* oldest = nullptr;
    for (std::size_t i = 0; i < count_ && oldest == nullptr; ++i) {
        const QueuedPacket& packet = line_[(first_ + i) % line_.size()];
        if (packet.hostFrame) oldest = &packet;
    }
    assert(oldest != nullptr);
    conversion.hostBuffer = oldest->frameBuffer;
    conversion.hostFrame = FrameBuffer(oldest->frameBuffer);
    conversion.pipeBuffer = freeConversionBuffers_.back();
    freeConversionBuffers_.pop_back();
    conversion.pipeFrame = FrameBuffer(conversion.pipeBuffer);
    converting_ = conversion;
    convertingLeftLine_ = false;
    return true;
}

void PacketQueue::Converted(const FrameConversion& conversion) {
    std::lock_guard<std::mutex> hold(lock_);
    converting_.reset();
    if (convertingLeftLine_) {
        PushFreeBuffer(conversion.hostBuffer);
        PushFreeBuffer(conversion.pipeBuffer);
        return;
    }
    for (std::size_t i = 0; i < count_; ++i) {
        QueuedPacket& packet = line_[(first_ + i) % line_.size()];
        if (!packet.hostFrame || packet.frameBuffer != conversion.hostBuffer) continue;
        packet.hostFrame = false;
        packet.frameBuffer = conversion.pipeBuffer;
        packet.payload = conversion.pipeFrame;
        packet.bytes = frameBytes_;
        framesToConvert_ -= 1;
        PushFreeBuffer(conversion.hostBuffer);
        packetAdded_.notify_one();
        return;
    }
    assert(false && "a frame being converted left the line unnoticed");
}

void PacketQueue::Release(const QueuedPacket& packet) {
    if (packet.video) {
        if (packet.hostFrame) framesToConvert_ -= 1;
        // Its conversion reads the buffer still: Converted frees it.
        if (converting_ && packet.hostFrame && packet.frameBuffer == converting_->hostBuffer) {
            convertingLeftLine_ = true;
            figures_.queuedFrames -= 1;
            return;
        }
        FreeFrameBuffer(packet.frameBuffer);
        return;
    }
    assert(packet.ringBytes <= ring_.used);
    ring_.tail = (ring_.tail + packet.ringBytes) % ring_.capacity;
    ring_.used -= packet.ringBytes;
    soundPackets_ -= 1;
    if (soundPackets_ == 0) pictureYields_ = false;
    if (ring_.used == 0) ring_.head = ring_.tail = 0;
}

void PacketQueue::FreeFrameBuffer(std::int32_t buffer) {
    figures_.queuedFrames -= 1;
    PushFreeBuffer(buffer);
}

void PacketQueue::PushFreeBuffer(std::int32_t buffer) {
    if (IsConversionBuffer(buffer)) {
        freeConversionBuffers_.push_back(buffer);
        toConvert_.notify_one();
        return;
    }
    freeFrames_.push_back(buffer);
    roomFreed_.notify_all();
}

void PacketQueue::Fail() {
    std::lock_guard<std::mutex> hold(lock_);
    failed_ = true;
    packetAdded_.notify_all();
    roomFreed_.notify_all();
    toConvert_.notify_all();
}

void PacketQueue::CloseAndDrain() { CloseAndDrain(Deadline::After(-1)); }

bool PacketQueue::CloseAndDrain(const Deadline& deadline) {
    std::unique_lock<std::mutex> hold(lock_);
    closed_ = true;
    packetAdded_.notify_all();
    roomFreed_.notify_all();
    toConvert_.notify_all();
    const auto writerDone = [this] { return writerDone_; };
    if (!deadline.limited()) {
        drained_.wait(hold, writerDone);
        return true;
    }
    return drained_.wait_until(hold, deadline.at(), writerDone);
}

bool PacketQueue::failed() const {
    std::lock_guard<std::mutex> hold(lock_);
    return failed_;
}

bool PacketQueue::refusing() const {
    std::lock_guard<std::mutex> hold(lock_);
    return Refusing();
}

QueueFigures PacketQueue::figures() const {
    std::lock_guard<std::mutex> hold(lock_);
    return figures_;
}

}  // namespace tessivo
