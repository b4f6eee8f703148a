// The queue between a host's write calls and the recorder's writer thread: N frame buffers, a
// bounded ring of sound, and one line of packets in the order the calls made them.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "engine/deadline.h"
#include "platform/platform.h"

namespace tessivo {

struct QueuedPacket {
    bool video = false;
    std::int64_t timestamp = 0;  // in the stream's own units
    const std::uint8_t* payload = nullptr;
    std::uint64_t bytes = 0;
    std::int32_t frameBuffer = -1;  // video: the buffer it holds
    std::uint64_t ringBytes = 0;    // sound: the part of the ring it holds, padding included
    std::int32_t track = 0;         // sound: the track it belongs to
};

struct QueueFigures {
    std::int32_t queuedFrames = 0;  // frame buffers in use, the one being sent included
    std::int32_t maxQueuedFrames = 0;
    // Frames committed and then taken out of the line unsent, to let the sound behind them go.
    std::int64_t framesDropped = 0;
};

// Every member may be called from any thread. A frame goes in three steps, so that the copy
// into its buffer runs outside the lock: ReserveFrame, filling the buffer, CommitFrame. Sound is
// copied under the lock: it is small. Once closed or failed, every call that would add refuses.
//
// A writer that lends the pipe a frame's pages keeps its buffer after sending it, until FFmpeg has
// read it: the queue has spare buffers for that, which never hold a queued frame, so that the
// host has as many buffers as it asked for.
//
// A call that does not wait (a dropping recorder's) never holds sound back for the picture: once
// the sound waiting passes a mark, the picture yields. The frames queued and not yet being sent
// leave the line, and every frame reserved or committed until the sound has drained is dropped,
// so that the writer reaches the sound and FFmpeg, reading little but sound, catches up. Sound
// that still finds no room is dropped at its call.
//
// Invariants, under the lock:
// - The line holds the packets in the order their calls queued them; the writer sends the oldest,
//   which keeps its room until Finished.
// - Each frame buffer is in exactly one place: free, reserved by one call, held by one packet in
//   the line, or kept by the writer; queuedFrames counts those reserved or in the line, never
//   more than frameBuffers.
// - The ring's packets lie one after the other from tail to head, each in one piece: a packet
//   that would run past the ring's end starts at 0 instead, and the end it skipped counts as its
//   own. `used` is the sum of their parts, padding included, never above the capacity. An empty
//   ring starts again at 0, so that any packet up to the capacity fits once the ring is empty.
// - While the picture yields, the line holds no frame but the one being sent.
class PacketQueue {
public:
    // Throws std::bad_alloc: every buffer is made here, `spareFrameBuffers` beyond the
    // `frameBuffers` the host's frames queue in. The line has places for a number of sound
    // packets at once for each of `soundTracks`, which share the ring.
    PacketQueue(std::int32_t frameBuffers, std::uint64_t frameBytes, std::uint64_t soundBytes,
                std::int32_t soundTracks = 1, std::int32_t spareFrameBuffers = 0);
    PacketQueue(const PacketQueue&) = delete;
    PacketQueue& operator=(const PacketQueue&) = delete;

    enum class Reservation { Reserved, Full, Refused };
    // A free frame buffer, waiting for one when `waitWhenFull` (the wait is added to
    // `waitedMicroseconds`); Full when none is free and the caller would not wait.
    Reservation ReserveFrame(bool waitWhenFull, std::int32_t& buffer,
                             std::int64_t& waitedMicroseconds);
    std::uint8_t* FrameBuffer(std::int32_t buffer) const { return frames_[buffer].data(); }
    // Queues the filled buffer; false, freeing it, when the queue closed or failed meanwhile.
    // While the picture yields the frame is dropped instead, freed and counted in framesDropped,
    // and the answer is true: the call did its part.
    bool CommitFrame(std::int32_t buffer, std::int64_t timestamp);

    // The largest sound packet AddSound takes, in bytes, for a ring of `soundBytes`.
    static std::uint64_t LargestSoundPacket(std::uint64_t soundBytes) { return soundBytes / 4; }
    enum class SoundAnswer { Queued, Dropped, Refused };
    // Copies one packet of sound into the ring; Refused once closed or failed. Without room it
    // waits when `waitWhenFull`, and otherwise makes the picture yield and drops the packet.
    // Answers at once for what needs no room or can never have it: 0 bytes queue nothing (Queued
    // unless closed or failed), more than the ring holds is refused.
    SoundAnswer AddSound(bool waitWhenFull, const void* bytes, std::uint64_t count,
                         std::int64_t timestamp, std::int64_t& waitedMicroseconds,
                         std::int32_t track = 0);

    // The writer's side: waits for the oldest packet, which stays queued until Finished. False
    // once the queue is closed and empty, or failed.
    bool Next(QueuedPacket& packet);
    // Frees the oldest packet's place, and its frame buffer unless `keepBuffer`: the writer then
    // keeps it, until KeptBufferRead. A packet that was not sent fails the queue: everything
    // queued is dropped and every waiting call refused.
    void Finished(bool sent, bool keepBuffer = false);
    // A buffer the writer kept is free again.
    void KeptBufferRead(std::int32_t buffer);

    // Fails the queue at once: for a recording whose encoder never started.
    void Fail();

    // Refuses new packets from now on and waits until the writer has sent, or dropped, every
    // queued one. No buffer is filled again afterwards, a kept one included.
    void CloseAndDrain();
    // The same, waiting no longer than the deadline: false when the writer was not done by then.
    // The queue stays closed either way.
    bool CloseAndDrain(const Deadline& deadline);

    bool failed() const;
    QueueFigures figures() const;

private:
    struct Ring {
        std::unique_ptr<std::uint8_t[]> bytes;
        std::uint64_t capacity = 0;
        std::uint64_t head = 0;  // where the next packet goes
        std::uint64_t tail = 0;  // where the oldest packet starts
        std::uint64_t used = 0;  // padding included
    };
    // Where a sound packet goes in the ring, and how much of the ring it takes.
    struct RingRoom {
        std::uint64_t offset = 0;
        std::uint64_t taken = 0;
    };

    bool Refusing() const { return closed_ || failed_; }
    bool HasFrameBufferForHost() const {
        return figures_.queuedFrames < frameLimit_ && !freeFrames_.empty();
    }
    std::optional<RingRoom> FindRoom(std::uint64_t count) const;
    bool SoundPastMark() const;
    void YieldToSound();
    void Push(const QueuedPacket& packet);
    void Release(const QueuedPacket& packet);
    void FreeFrameBuffer(std::int32_t buffer);

    mutable std::mutex lock_;
    std::condition_variable roomFreed_;    // a buffer, ring space or a line place came free
    std::condition_variable packetAdded_;  // or the queue closed
    std::condition_variable drained_;

    // Each in pages of its own: a kept buffer may be lent to the pipe (platform::PageMemory).
    std::vector<platform::PageMemory> frames_;
    std::uint64_t frameBytes_ = 0;
    std::int32_t frameLimit_ = 0;  // buffers reserved or queued at once: the host's number
    std::vector<std::int32_t> freeFrames_;
    Ring ring_;
    std::int32_t soundPackets_ = 0;
    std::int32_t mostSoundPackets_ = 0;
    bool pictureYields_ = false;  // until no sound is queued

    std::vector<QueuedPacket> line_;  // a circle: first_ is the oldest, count_ are queued
    std::size_t first_ = 0;
    std::size_t count_ = 0;
    bool sending_ = false;  // the writer holds the oldest packet, from Next to Finished

    QueueFigures figures_;
    bool closed_ = false;
    bool failed_ = false;
    bool writerDone_ = false;
};

}  // namespace tessivo
