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
    bool hostFrame = false;         // video: a borrowed frame, still in the host's format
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
// A borrowed frame goes the same way, the host filling the buffer between BorrowFrame and
// SubmitBorrowed. One the pipe cannot take as it is waits in line for the conversion thread, which
// converts the oldest such frame into a conversion buffer while the writer sends the frames
// before it; the writer sends nothing past a frame still to convert.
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
// - Each frame buffer is in exactly one place: free, reserved by one call, borrowed by the host,
//   held by one packet in the line, being converted (the borrowed one read, the conversion buffer
//   written), or kept by the writer; queuedFrames counts the frames reserved, borrowed or in the
//   line, never more than frameBuffers. A host buffer freed while it is being converted from goes
//   back to the free ones only once the conversion is done.
// - The host's buffers and the lent spare hold the host's frames and pipe frames; conversion
//   buffers hold only frames converted from borrowed ones, so that a buffer the host wrote into
//   after handing it back holds nothing but that frame or a later one of its own.
// - framesToConvert counts the line's frames in the host's format; at most one is converted at a
//   time, the oldest.
// - The ring's packets lie one after the other from tail to head, each in one piece: a packet
//   that would run past the ring's end starts at 0 instead, and the end it skipped counts as its
//   own. `used` is the sum of their parts, padding included, never above the capacity. An empty
//   ring starts again at 0, so that any packet up to the capacity fits once the ring is empty.
// - While the picture yields, the line holds no frame but the one being sent.
// A queue's frame buffers. The host's hold pipe frames, or the host's own frames when borrowed;
// frames borrowed in the host's format are converted into conversion buffers of their own, so that
// a borrowed buffer holds only the frame the host wrote into it.
struct FrameBufferShape {
    std::int32_t hostBuffers = 0;   // the host's N; with 0 the queue holds no frames
    std::int32_t spareBuffers = 0;  // for a lent frame, beside the host's and the conversion's
    std::uint64_t pipeFrameBytes = 0;
    std::uint64_t hostFrameBytes = 0;    // a borrowed frame's; 0: the pipe frame's
    std::int32_t conversionBuffers = 0;  // 0: a borrowed frame goes into the pipe as it is
};

// A borrowed frame on its way into a pipe frame, on the queue's conversion thread.
struct FrameConversion {
    const std::uint8_t* hostFrame = nullptr;
    std::uint8_t* pipeFrame = nullptr;
    std::int32_t hostBuffer = -1;
    std::int32_t pipeBuffer = -1;
};

class PacketQueue {
public:
    // Throws std::bad_alloc: every buffer is made here, `spareFrameBuffers` beyond the
    // `frameBuffers` the host's frames queue in. The line has places for a number of sound
    // packets at once for each of `soundTracks`, which share the ring.
    PacketQueue(std::int32_t frameBuffers, std::uint64_t frameBytes, std::uint64_t soundBytes,
                std::int32_t soundTracks = 1, std::int32_t spareFrameBuffers = 0);
    PacketQueue(const FrameBufferShape& frames, std::uint64_t soundBytes,
                std::int32_t soundTracks = 1);
    PacketQueue(const PacketQueue&) = delete;
    PacketQueue& operator=(const PacketQueue&) = delete;

    // Stuck: none is free and none ever would be, every one of the host's being borrowed.
    enum class Reservation { Reserved, Full, Refused, Stuck };
    // A free frame buffer, waiting for one when `waitWhenFull` (the wait is added to
    // `waitedMicroseconds`); Full when none is free and the caller would not wait.
    Reservation ReserveFrame(bool waitWhenFull, std::int32_t& buffer,
                             std::int64_t& waitedMicroseconds);
    // The same for a buffer the host fills in place, until SubmitBorrowed or ReturnBorrowed.
    Reservation BorrowFrame(bool waitWhenFull, std::int32_t& buffer,
                            std::int64_t& waitedMicroseconds);
    // The buffer that starts at `frame` when the host has borrowed it and not yet handed it back.
    std::optional<std::int32_t> BorrowedBuffer(const void* frame) const;
    // CommitFrame for a borrowed buffer, which then waits in line for its conversion unless the
    // pipe takes it as it is. False, freeing it, once closed or failed, and for a buffer that is
    // not borrowed, which it leaves as it is.
    bool SubmitBorrowed(std::int32_t buffer, std::int64_t timestamp);
    // A borrowed buffer is free again, unsent.
    void ReturnBorrowed(std::int32_t buffer);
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

    // The conversion thread's side: waits for the oldest borrowed frame in line and a conversion
    // buffer for it. False once the queue is closed with no frame left to convert, or failed.
    bool NextConversion(FrameConversion& conversion);
    // The frame in line now holds the pipe frame, and its borrowed buffer is free; a frame that
    // left the line meanwhile frees both.
    void Converted(const FrameConversion& conversion);

    // Fails the queue at once: for a recording whose encoder never started.
    void Fail();

    // Refuses new packets from now on and waits until the writer has sent, or dropped, every
    // queued one. No buffer is filled again afterwards, a kept one included.
    void CloseAndDrain();
    // The same, waiting no longer than the deadline: false when the writer was not done by then.
    // The queue stays closed either way.
    bool CloseAndDrain(const Deadline& deadline);

    bool failed() const;
    bool refusing() const;  // closed or failed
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
    bool EveryHostBufferBorrowed() const { return borrowedCount_ >= frameLimit_; }
    bool IsConversionBuffer(std::int32_t buffer) const { return buffer >= hostPoolEnd_; }
    bool OldestIsReadyToSend() const { return count_ > 0 && !line_[first_].hostFrame; }
    Reservation Reserve(std::unique_lock<std::mutex>& hold, bool waitWhenFull, std::int32_t& buffer,
                        std::int64_t& waitedMicroseconds);
    QueuedPacket FramePacket(std::int32_t buffer, std::int64_t timestamp) const;
    bool Commit(const QueuedPacket& packet);
    void PushFreeBuffer(std::int32_t buffer);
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
    std::condition_variable toConvert_;  // a borrowed frame or a conversion buffer, or the end

    // Each in pages of its own: a kept buffer may be lent to the pipe (platform::PageMemory).
    std::vector<platform::PageMemory> frames_;
    std::uint64_t frameBytes_ = 0;      // a pipe frame's
    std::uint64_t hostFrameBytes_ = 0;  // a borrowed frame's
    std::int32_t frameLimit_ = 0;       // buffers reserved or queued at once: the host's number
    std::vector<std::int32_t> freeFrames_;
    // Buffers from hostPoolEnd_ on hold converted frames only.
    std::int32_t hostPoolEnd_ = 0;
    std::vector<std::int32_t> freeConversionBuffers_;
    std::vector<bool> borrowed_;  // by buffer
    std::int32_t borrowedCount_ = 0;
    std::int32_t framesToConvert_ = 0;  // borrowed frames in line in the host's format
    std::optional<FrameConversion> converting_;
    bool convertingLeftLine_ = false;  // its frame was dropped or failed while it converted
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
