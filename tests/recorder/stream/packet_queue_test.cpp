// The recorder's queue driven in-process, the test as both the host and the writer: where its
// ring puts each sound packet across the ring's end and the padding it leaves, what arrives in
// which order, how a failed or a closed queue answers the calls that wait in it, and how a
// dropping queue's picture gives way to its sound.
#include "recorder/stream/packet_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"

namespace tessivo {
namespace {

constexpr std::uint64_t kRingBytes = 64;
constexpr auto kQueued = PacketQueue::SoundAnswer::Queued;

// What the writer took from the queue: the packet's place in the ring (sound) or the number of its
// buffer (video), its time and its bytes.
struct Taken {
    bool video;
    std::int64_t timestamp;
    std::uint64_t offset;
    std::string bytes;
    bool operator==(const Taken&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Taken& taken) {
    return out << (taken.video ? "frame" : "sound") << '@' << taken.timestamp << " at "
               << taken.offset << ": " << taken.bytes;
}

class PacketQueueTest : public ::testing::Test {
protected:
    // Sends the oldest packet, as the writer thread does, and says what it was. The ring's start
    // is where the first sound packet of an empty queue went.
    Taken SendOldest(PacketQueue& queue) {
        QueuedPacket packet;
        EXPECT_TRUE(queue.Next(packet));
        const char* payload = reinterpret_cast<const char*>(packet.payload);
        if (packet.video) {
            EXPECT_EQ(packet.payload, queue.FrameBuffer(packet.frameBuffer));
        }
        const std::uint64_t place = packet.video
                                        ? static_cast<std::uint64_t>(packet.frameBuffer)
                                        : static_cast<std::uint64_t>(packet.payload - ringStart_);
        Taken taken{packet.video, packet.timestamp, place, std::string(payload, packet.bytes)};
        queue.Finished(true);
        return taken;
    }

    bool AddSound(PacketQueue& queue, const std::string& bytes, std::int64_t timestamp) {
        std::int64_t waited = 0;
        return queue.AddSound(true, bytes.data(), bytes.size(), timestamp, waited) == kQueued;
    }

    void FindRingStart(PacketQueue& queue) {
        ASSERT_TRUE(AddSound(queue, "x", 0));
        QueuedPacket packet;
        ASSERT_TRUE(queue.Next(packet));
        ringStart_ = packet.payload;
        queue.Finished(true);
    }

    const std::uint8_t* ringStart_ = nullptr;
};

std::string Bytes(char c, std::size_t count) { return std::string(count, c); }

// AddSound's answer, from a call on a thread of its own; nothing when it has not answered by
// the deadline, the queue then failed to end its wait.
std::optional<PacketQueue::SoundAnswer> AddSoundAnswer(PacketQueue& queue, const void* bytes,
                                                       std::uint64_t count, std::int64_t timestamp,
                                                       bool waitWhenFull = true) {
    std::atomic<bool> answered{false};
    PacketQueue::SoundAnswer answer = PacketQueue::SoundAnswer::Refused;
    std::thread host([&] {
        std::int64_t waited = 0;
        answer = queue.AddSound(waitWhenFull, bytes, count, timestamp, waited);
        answered = true;
    });
    const bool inTime = test::WaitUntil([&] { return answered.load(); });
    if (!inTime) queue.Fail();
    host.join();
    return inTime ? std::optional(answer) : std::nullopt;
}

// The ring of 64 bytes: two packets of 24, the first sent; the third no longer fits before the
// end and starts at 0, the 16 bytes it skipped counting as its own, which fills the ring. Once
// all are sent the ring is empty and starts again at 0, where even a packet of the whole ring
// fits.
TEST_F(PacketQueueTest, SoundWrapsToTheRingsStartAndEveryPacketKeepsItsBytesAndPlace) {
    PacketQueue queue(0, 0, kRingBytes);
    FindRingStart(queue);
    ASSERT_TRUE(AddSound(queue, Bytes('a', 24), 10));
    ASSERT_TRUE(AddSound(queue, Bytes('b', 24), 20));
    EXPECT_EQ(SendOldest(queue), (Taken{false, 10, 0, Bytes('a', 24)}));
    ASSERT_TRUE(AddSound(queue, Bytes('c', 24), 30));

    // Full now: the next packet waits until the writer frees the room it needs, where the
    // second was, and goes behind the third.
    std::atomic<bool> added{false};
    std::thread host([&] { added = AddSound(queue, Bytes('d', 8), 40); });
    EXPECT_EQ(SendOldest(queue), (Taken{false, 20, 24, Bytes('b', 24)}));
    host.join();
    EXPECT_TRUE(added);
    EXPECT_EQ(SendOldest(queue), (Taken{false, 30, 0, Bytes('c', 24)}));
    EXPECT_EQ(SendOldest(queue), (Taken{false, 40, 24, Bytes('d', 8)}));

    const std::string whole = Bytes('e', kRingBytes);
    ASSERT_EQ(AddSoundAnswer(queue, whole.data(), whole.size(), 50), kQueued);
    EXPECT_EQ(SendOldest(queue), (Taken{false, 50, 0, Bytes('e', kRingBytes)}));
}

// Frames and sound leave in the order they were queued, a frame at its commit rather than its
// reservation; a frame buffer comes free once its frame is sent.
TEST_F(PacketQueueTest, FramesAndSoundLeaveInTheOrderTheyWereQueued) {
    constexpr std::uint64_t kFrameBytes = 4;
    PacketQueue queue(2, kFrameBytes, kRingBytes);
    FindRingStart(queue);
    std::int32_t first = -1, second = -1, none = -1;
    std::int64_t waited = 0;
    ASSERT_EQ(queue.ReserveFrame(false, first, waited), PacketQueue::Reservation::Reserved);
    ASSERT_TRUE(AddSound(queue, "s1", 1));
    ASSERT_EQ(queue.ReserveFrame(false, second, waited), PacketQueue::Reservation::Reserved);
    EXPECT_EQ(queue.ReserveFrame(false, none, waited), PacketQueue::Reservation::Full);
    EXPECT_EQ(queue.figures().queuedFrames, 2);
    std::memcpy(queue.FrameBuffer(second), "F2F2", kFrameBytes);
    ASSERT_TRUE(queue.CommitFrame(second, 3));
    std::memcpy(queue.FrameBuffer(first), "F1F1", kFrameBytes);
    ASSERT_TRUE(queue.CommitFrame(first, 2));

    const auto secondAt = static_cast<std::uint64_t>(second);
    const auto firstAt = static_cast<std::uint64_t>(first);
    EXPECT_EQ(SendOldest(queue), (Taken{false, 1, 0, "s1"}));
    EXPECT_EQ(SendOldest(queue), (Taken{true, 3, secondAt, "F2F2"}));
    EXPECT_EQ(queue.figures().queuedFrames, 1);
    std::int32_t again = -1;
    ASSERT_EQ(queue.ReserveFrame(false, again, waited), PacketQueue::Reservation::Reserved);
    EXPECT_EQ(again, second);
    std::memcpy(queue.FrameBuffer(again), "F3F3", kFrameBytes);
    ASSERT_TRUE(queue.CommitFrame(again, 4));
    EXPECT_EQ(SendOldest(queue), (Taken{true, 2, firstAt, "F1F1"}));
    EXPECT_EQ(SendOldest(queue), (Taken{true, 4, secondAt, "F3F3"}));
    EXPECT_EQ(queue.figures().queuedFrames, 0);
    EXPECT_EQ(queue.figures().maxQueuedFrames, 2);
}

// A writer that lends a frame's pages keeps its buffer after sending it; the spare buffer lets the
// host go on, never past the number of frames it asked for, and the kept buffer comes back only
// once the writer says FFmpeg has read it.
TEST_F(PacketQueueTest, AKeptBufferStaysOutUntilReadAndTheSpareNeverQueuesAFrameMore) {
    PacketQueue queue(1, 4, kRingBytes, 1, 1);
    std::int32_t first = -1, second = -1, again = -1;
    std::int64_t waited = 0;
    ASSERT_EQ(queue.ReserveFrame(false, first, waited), PacketQueue::Reservation::Reserved);
    ASSERT_TRUE(queue.CommitFrame(first, 1));
    QueuedPacket packet;
    ASSERT_TRUE(queue.Next(packet));
    queue.Finished(true, true);
    EXPECT_EQ(queue.figures().queuedFrames, 0) << "a kept buffer is not queued";

    ASSERT_EQ(queue.ReserveFrame(false, second, waited), PacketQueue::Reservation::Reserved);
    EXPECT_NE(second, first) << "the kept buffer was handed out before it was read";
    ASSERT_TRUE(queue.CommitFrame(second, 2));
    EXPECT_EQ(queue.ReserveFrame(false, again, waited), PacketQueue::Reservation::Full)
        << "the host has one frame queued, as it asked";

    ASSERT_TRUE(queue.Next(packet));
    queue.KeptBufferRead(first);
    queue.Finished(true, true);
    ASSERT_EQ(queue.ReserveFrame(false, again, waited), PacketQueue::Reservation::Reserved);
    EXPECT_EQ(again, first) << "the buffer read is free, the one just kept is not";
    EXPECT_EQ(queue.figures().maxQueuedFrames, 1);
}

// What the writer sends next, by kind and time alone.
std::string NextSent(PacketQueue& queue) {
    QueuedPacket packet;
    if (!queue.Next(packet)) return "nothing";
    queue.Finished(true);
    return (packet.video ? "frame@" : "sound@") + std::to_string(packet.timestamp);
}

std::int32_t Reserve(PacketQueue& queue) {
    std::int32_t buffer = -1;
    std::int64_t waited = 0;
    EXPECT_EQ(queue.ReserveFrame(false, buffer, waited), PacketQueue::Reservation::Reserved);
    return buffer;
}

// Frame 1 being sent, frame 2 queued and a third reserved when the sound passes a quarter of the
// ring (17 of 64 bytes). A dropping queue takes frame 2 out of the line, drops the third at its
// commit and every frame until the sound has gone, and counts both; a waiting queue sends all.
// Neither touches the frame being sent.
TEST_F(PacketQueueTest, PastTheMarkADroppingQueuesPictureYieldsUntilTheSoundHasDrained) {
    for (bool drop : {false, true}) {
        SCOPED_TRACE(drop ? "dropping" : "waiting");
        PacketQueue queue(3, 4, kRingBytes);
        std::int64_t waited = 0;
        ASSERT_TRUE(queue.CommitFrame(Reserve(queue), 1));
        QueuedPacket sending;
        ASSERT_TRUE(queue.Next(sending));
        ASSERT_TRUE(queue.CommitFrame(Reserve(queue), 2));
        const std::int32_t third = Reserve(queue);
        const std::string a = Bytes('a', 16), b = Bytes('b', 1);
        ASSERT_EQ(queue.AddSound(!drop, a.data(), a.size(), 10, waited), kQueued);
        EXPECT_EQ(queue.figures().framesDropped, 0) << "at a quarter of the ring, not past it";
        ASSERT_EQ(queue.AddSound(!drop, b.data(), b.size(), 11, waited), kQueued);
        ASSERT_TRUE(queue.CommitFrame(third, 3));
        EXPECT_EQ(queue.figures().framesDropped, drop ? 2 : 0);
        EXPECT_EQ(queue.figures().queuedFrames, drop ? 1 : 3) << "the frame being sent";
        std::int32_t buffer = -1;
        if (drop) {
            EXPECT_EQ(queue.ReserveFrame(false, buffer, waited), PacketQueue::Reservation::Full)
                << "while the picture yields, a free buffer takes no frame";
        }
        queue.Finished(true);
        if (!drop) {
            EXPECT_EQ(NextSent(queue), "frame@2");
        }
        EXPECT_EQ(NextSent(queue), "sound@10");
        if (drop) {
            EXPECT_EQ(queue.ReserveFrame(false, buffer, waited), PacketQueue::Reservation::Full)
                << "sound is still queued";
        }
        EXPECT_EQ(NextSent(queue), "sound@11");
        if (!drop) {
            EXPECT_EQ(NextSent(queue), "frame@3");
        }
        ASSERT_TRUE(queue.CommitFrame(Reserve(queue), 4)) << "the sound has drained";
        EXPECT_EQ(NextSent(queue), "frame@4");
        EXPECT_EQ(queue.figures().framesDropped, drop ? 2 : 0);
        EXPECT_EQ(waited, 0);
    }
}

// A dropping queue whose writer sends nothing, with a frame queued: the sound passes the mark by
// bytes (16 at a time into 64) or by the line's places (512 a track, a byte each), the frame
// leaves the line, and once the ring or the places are full a sound call is answered at once,
// its packet dropped. What was queued is sent whole and in order, and the picture comes back.
TEST(PacketQueueDropTest, SoundThatFindsNoRoomIsDroppedAtOnceAfterThePictureHasYielded) {
    struct Case {
        const char* name;
        std::uint64_t ringBytes;
        std::uint64_t packetBytes;
        int packetsAtTheMark;  // the last packet that leaves the frame queued
        int packetsThatFit;
    };
    const Case cases[] = {{"bytes", 64, 16, 1, 4}, {"places", 1024, 1, 128, 512}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PacketQueue queue(1, 4, c.ringBytes);
        std::int64_t waited = 0;
        ASSERT_TRUE(queue.CommitFrame(Reserve(queue), 0));
        const std::string sound(c.packetBytes, 's');
        for (int i = 1; i <= c.packetsThatFit; ++i) {
            ASSERT_EQ(queue.AddSound(false, sound.data(), sound.size(), i, waited), kQueued) << i;
            ASSERT_EQ(queue.figures().framesDropped, i > c.packetsAtTheMark ? 1 : 0) << i;
        }
        EXPECT_EQ(AddSoundAnswer(queue, sound.data(), sound.size(), 0, false),
                  PacketQueue::SoundAnswer::Dropped);
        EXPECT_EQ(queue.figures().queuedFrames, 0);
        for (int i = 1; i <= c.packetsThatFit; ++i) {
            ASSERT_EQ(NextSent(queue), "sound@" + std::to_string(i));
        }
        ASSERT_TRUE(queue.CommitFrame(Reserve(queue), 1));
        EXPECT_EQ(NextSent(queue), "frame@1");
        EXPECT_EQ(waited, 0);
    }
}

// A queue whose every frame buffer and all of whose ring is in use, with a frame call and a
// sound call waiting in it (or about to), and one frame reserved but not yet committed.
struct FullQueue {
    PacketQueue queue{2, 4, 16};
    std::int32_t reserved = -1;
    std::atomic<int> frameAnswer{-1};
    std::atomic<int> soundAnswer{-1};
    std::thread frameCaller;
    std::thread soundCaller;

    FullQueue() {
        std::int32_t buffer = -1;
        std::int64_t waited = 0;
        EXPECT_EQ(queue.ReserveFrame(true, buffer, waited), PacketQueue::Reservation::Reserved);
        EXPECT_TRUE(queue.CommitFrame(buffer, 0));
        EXPECT_EQ(queue.ReserveFrame(true, reserved, waited), PacketQueue::Reservation::Reserved);
        const std::string sound(16, 's');
        EXPECT_EQ(queue.AddSound(true, sound.data(), sound.size(), 0, waited), kQueued);
        frameCaller = std::thread([this] {
            std::int32_t waitedFor = -1;
            std::int64_t time = 0;
            frameAnswer = static_cast<int>(queue.ReserveFrame(true, waitedFor, time));
        });
        soundCaller = std::thread([this] {
            std::int64_t time = 0;
            soundAnswer = queue.AddSound(true, "t", 1, 1, time) == kQueued ? 1 : 0;
        });
    }
    ~FullQueue() {
        queue.Fail();  // ends any wait a test that stopped early left behind
        if (frameCaller.joinable()) frameCaller.join();
        if (soundCaller.joinable()) soundCaller.join();
    }
    void Join() {
        frameCaller.join();
        soundCaller.join();
    }
};

constexpr int kRefused = static_cast<int>(PacketQueue::Reservation::Refused);

// A packet the writer could not send fails the queue: what was queued is dropped and every
// call, waiting or new, is refused, the frame reserved before too.
TEST(PacketQueueEndTest, AFailedQueueRefusesItsWaitersAndEveryLaterCall) {
    FullQueue full;
    QueuedPacket packet;
    ASSERT_TRUE(full.queue.Next(packet));
    full.queue.Finished(false);
    full.Join();
    EXPECT_EQ(full.frameAnswer, kRefused);
    EXPECT_EQ(full.soundAnswer, 0);
    EXPECT_FALSE(full.queue.CommitFrame(full.reserved, 1));
    EXPECT_TRUE(full.queue.failed());
    EXPECT_EQ(full.queue.figures().queuedFrames, 0) << "every buffer free again";
    EXPECT_FALSE(full.queue.Next(packet));
    full.queue.CloseAndDrain();
}

// A close ends the waits too: the calls that waited for room are refused, and the close returns
// once the writer has sent what was queued before it.
TEST(PacketQueueEndTest, ACloseUnblocksItsWaitersAndDrainsWhatWasQueued) {
    FullQueue full;
    std::thread closer([&] { full.queue.CloseAndDrain(); });
    // Closed, as a call that would not wait sees: the writer frees room only after that.
    std::int32_t buffer = -1;
    std::int64_t waited = 0;
    const bool closed = test::WaitUntil([&] {
        return full.queue.ReserveFrame(false, buffer, waited) == PacketQueue::Reservation::Refused;
    });
    EXPECT_TRUE(closed);
    if (!closed) full.queue.Fail();  // ends the drain below, and the close
    int sent = 0;
    for (QueuedPacket packet; full.queue.Next(packet); ++sent) full.queue.Finished(true);
    EXPECT_EQ(sent, 2) << "the frame and the sound queued before the close";
    closer.join();
    full.Join();
    EXPECT_EQ(full.frameAnswer, kRefused);
    EXPECT_EQ(full.soundAnswer, 0);
    EXPECT_FALSE(full.queue.CommitFrame(full.reserved, 1));
    EXPECT_FALSE(full.queue.failed());
}

// Sound that needs no room, or more than the ring has, is answered at once, by a queue that no
// writer empties: a wait would last until the close.
TEST(PacketQueueEndTest, SoundOfNoBytesOrMoreThanTheRingIsAnsweredAtOnce) {
    struct Case {
        const char* name;
        std::uint64_t ringBytes;
        std::uint64_t count;
        bool closed;
        bool answer;
    };
    const Case cases[] = {
        {"no bytes", kRingBytes, 0, false, true},
        {"no bytes, closed", kRingBytes, 0, true, false},
        {"a byte past the ring", kRingBytes, kRingBytes + 1, false, false},
        {"a byte without a ring", 0, 1, false, false},
    };
    const std::vector<char> bytes(kRingBytes + 1, 'z');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PacketQueue queue(1, 4, c.ringBytes);
        std::thread writer;
        if (c.closed) {
            // The close waits for a writer to see it.
            writer = std::thread([&] {
                for (QueuedPacket packet; queue.Next(packet);) queue.Finished(true);
            });
            queue.CloseAndDrain();
        }
        EXPECT_EQ(AddSoundAnswer(queue, bytes.data(), c.count, 0),
                  c.answer ? kQueued : PacketQueue::SoundAnswer::Refused);
        if (writer.joinable()) writer.join();
    }
}

}  // namespace
}  // namespace tessivo
