// Frames the host borrows from the recorder's queue, driven in-process with the test as the host,
// the conversion thread and the writer: which pointers the queue takes back, how a waiting queue
// answers a host that holds every buffer, and what a borrowed frame becomes on its way through a
// conversion, a lent frame's kept buffer, sound between, a drop and a failure.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "recorder/stream/packet_queue.h"
#include "support/test_support.h"

namespace tessivo {
namespace {

using Reservation = PacketQueue::Reservation;

// Host frames of 8 bytes become pipe frames of 4: the conversion keeps every second byte.
constexpr std::uint64_t kHostBytes = 8;
constexpr std::uint64_t kPipeBytes = 4;
constexpr std::uint64_t kRingBytes = 64;

FrameBufferShape Converting(std::int32_t hostBuffers, std::int32_t spare = 0) {
    return {hostBuffers, spare, kPipeBytes, kHostBytes, 2 + spare};
}

void ConvertAsTheRecorderWould(const FrameConversion& conversion) {
    for (std::uint64_t i = 0; i < kPipeBytes; ++i) {
        conversion.pipeFrame[i] = conversion.hostFrame[2 * i];
    }
}

std::uint8_t* Borrow(PacketQueue& queue, bool waitWhenFull = true) {
    std::int32_t buffer = -1;
    std::int64_t waited = 0;
    if (queue.BorrowFrame(waitWhenFull, buffer, waited) != Reservation::Reserved) return nullptr;
    return queue.FrameBuffer(buffer);
}

bool Submit(PacketQueue& queue, std::uint8_t* frame, const std::string& bytes,
            std::int64_t timestamp) {
    std::memcpy(frame, bytes.data(), bytes.size());
    const std::optional<std::int32_t> buffer = queue.BorrowedBuffer(frame);
    return buffer && queue.SubmitBorrowed(*buffer, timestamp);
}

std::string Payload(const QueuedPacket& packet) {
    return std::string(reinterpret_cast<const char*>(packet.payload), packet.bytes);
}

// Host frames, pipe frames the host's calls converted themselves and sound, interleaved over
// many more frames than the queue has buffers, so that the line, the ring and the buffers all go
// round. The recorder's two threads run as they do in a recording, the writer keeping each frame
// as a lent one until the next is sent; every packet arrives in its call's order with its own
// bytes, a borrowed frame converted.
TEST(PacketQueueBorrowTest, BorrowedFramesArriveConvertedInTheOrderOfTheCallsThroughEveryWrap) {
    PacketQueue queue(Converting(2, 1), kRingBytes);
    std::thread converter([&] {
        for (FrameConversion conversion; queue.NextConversion(conversion);) {
            ConvertAsTheRecorderWould(conversion);
            queue.Converted(conversion);
        }
    });
    std::vector<std::string> sent;
    std::thread writer([&] {
        std::optional<std::int32_t> kept;
        for (QueuedPacket packet; queue.Next(packet);) {
            sent.push_back(std::to_string(packet.timestamp) + ":" + Payload(packet));
            if (!packet.video) {
                queue.Finished(true);
                continue;
            }
            if (kept) queue.KeptBufferRead(*kept);
            queue.Finished(true, true);
            kept = packet.frameBuffer;
        }
    });
    std::vector<std::string> expected;
    std::int64_t waited = 0;
    for (int i = 0; i < 40; ++i) {
        const char c = static_cast<char>('a' + i % 26);
        const std::int64_t time = 10 * i;
        if (i % 3 == 1) {
            std::int32_t buffer = -1;
            ASSERT_EQ(queue.ReserveFrame(true, buffer, waited), Reservation::Reserved);
            std::memcpy(queue.FrameBuffer(buffer), std::string(kPipeBytes, c).data(), kPipeBytes);
            ASSERT_TRUE(queue.CommitFrame(buffer, time));
            expected.push_back(std::to_string(time) + ":" + std::string(kPipeBytes, c));
        } else {
            std::uint8_t* frame = Borrow(queue);
            ASSERT_NE(frame, nullptr) << i;
            // Every second byte reaches the pipe frame; the others must not.
            ASSERT_TRUE(Submit(queue, frame, std::string("?x?x?x?x").replace(0, 1, 1, c), time));
            expected.push_back(std::to_string(time) + ":" + c + "???");
        }
        const std::string sound(3, static_cast<char>('A' + i % 26));
        ASSERT_EQ(queue.AddSound(true, sound.data(), sound.size(), time + 1, waited),
                  PacketQueue::SoundAnswer::Queued);
        expected.push_back(std::to_string(time + 1) + ":" + sound);
    }
    queue.CloseAndDrain();
    writer.join();
    converter.join();
    EXPECT_EQ(sent, expected);
    EXPECT_EQ(queue.figures().queuedFrames, 0);
    EXPECT_LE(queue.figures().maxQueuedFrames, 2);
}

// The pointers Submit must refuse, each leaving the queue as it was: the host's buffer stays
// borrowed, and nothing is queued.
TEST(PacketQueueBorrowTest, OnlyABufferBorrowedAndNotYetHandedBackIsTaken) {
    PacketQueue queue(Converting(2), kRingBytes);
    std::uint8_t* borrowed = Borrow(queue);
    ASSERT_NE(borrowed, nullptr);
    std::int32_t reserved = -1;
    std::int64_t waited = 0;
    ASSERT_EQ(queue.ReserveFrame(false, reserved, waited), Reservation::Reserved);
    std::uint8_t onTheStack[kHostBytes] = {};
    struct Case {
        const char* name;
        const void* frame;
    };
    const Case cases[] = {{"null", nullptr},
                          {"the host's own memory", onTheStack},
                          {"inside a borrowed buffer", borrowed + 1},
                          {"a buffer reserved, not borrowed", queue.FrameBuffer(reserved)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(queue.BorrowedBuffer(c.frame).has_value());
    }
    EXPECT_FALSE(queue.SubmitBorrowed(reserved, 1)) << "a reserved buffer is not the host's";
    EXPECT_EQ(queue.figures().queuedFrames, 2);

    ASSERT_TRUE(Submit(queue, borrowed, "12345678", 2));
    EXPECT_FALSE(queue.BorrowedBuffer(borrowed).has_value()) << "submitted twice";
    const std::int32_t once = queue.FrameBuffer(0) == borrowed ? 0 : 1;
    EXPECT_FALSE(queue.SubmitBorrowed(once, 3));
    queue.ReturnBorrowed(once);
    EXPECT_EQ(queue.figures().queuedFrames, 2) << "the submitted frame and the reserved one";
}

// A waiting queue whose every buffer the host holds would wait for ever: it answers at once,
// both a borrow and a frame of the host's. With one buffer on its way to FFmpeg instead, a
// borrow waits for it, and gets it once sent; a close ends such a wait with no buffer.
TEST(PacketQueueBorrowTest, AWaitingQueueWaitsForABufferOnlyWhileOneIsOnItsWay) {
    PacketQueue queue(2, kPipeBytes, kRingBytes);
    std::uint8_t* first = Borrow(queue);
    std::uint8_t* second = Borrow(queue);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    std::int32_t buffer = -1;
    std::int64_t waited = 0;
    EXPECT_EQ(queue.BorrowFrame(true, buffer, waited), Reservation::Stuck);
    EXPECT_EQ(queue.ReserveFrame(true, buffer, waited), Reservation::Stuck);
    EXPECT_EQ(waited, 0);

    // The pipe takes these frames as they are: no conversion.
    ASSERT_TRUE(Submit(queue, first, "abcd", 1));
    std::atomic<std::uint8_t*> waitedFor{nullptr};
    std::atomic<bool> answered{false};
    std::thread host([&] {
        waitedFor = Borrow(queue);
        answered = true;
    });
    QueuedPacket packet;
    ASSERT_TRUE(queue.Next(packet));
    EXPECT_EQ(Payload(packet), "abcd");
    queue.Finished(true);
    EXPECT_TRUE(test::WaitUntil([&] { return answered.load(); }));
    host.join();
    EXPECT_EQ(waitedFor.load(), first);

    // Both borrowed again, one submitted and being sent: the borrow waits, until the close.
    ASSERT_TRUE(Submit(queue, second, "efgh", 2));
    ASSERT_TRUE(queue.Next(packet));
    answered = false;
    host = std::thread([&] {
        waitedFor = Borrow(queue);
        answered = true;
    });
    std::thread closer([&] { queue.CloseAndDrain(); });
    EXPECT_TRUE(test::WaitUntil([&] { return answered.load(); }));
    EXPECT_EQ(waitedFor.load(), nullptr);
    queue.Finished(true);
    EXPECT_FALSE(queue.Next(packet));
    host.join();
    closer.join();
    EXPECT_FALSE(Submit(queue, first, "ijkl", 3)) << "closed: the buffer is freed unsent";
    EXPECT_EQ(queue.figures().queuedFrames, 0);
}

// A frame that leaves the line while it is being converted, for the sound of a dropping queue
// or a failure, keeps its buffer until its conversion is done: then both buffers are free. The
// writer never sees it.
TEST(PacketQueueBorrowTest, AFrameLeavingTheLineDuringItsConversionFreesItsBuffersAfterwards) {
    for (const bool fail : {false, true}) {
        SCOPED_TRACE(fail ? "failed" : "yielding to sound");
        PacketQueue queue(Converting(1), 16);
        std::int64_t waited = 0;
        // A failure comes from a packet ahead of it that the writer could not send.
        if (fail) {
            ASSERT_EQ(queue.AddSound(true, "s", 1, 0, waited), PacketQueue::SoundAnswer::Queued);
        }
        ASSERT_TRUE(Submit(queue, Borrow(queue, false), "abcdefgh", 1));
        FrameConversion conversion;
        ASSERT_TRUE(queue.NextConversion(conversion));
        if (fail) {
            QueuedPacket sound;
            ASSERT_TRUE(queue.Next(sound));
            queue.Finished(false);
        } else {
            // Past the mark, the picture yields: the frame in line is dropped.
            ASSERT_EQ(queue.AddSound(false, "0123456789", 10, 2, waited),
                      PacketQueue::SoundAnswer::Queued);
            EXPECT_EQ(queue.figures().framesDropped, 1);
        }
        EXPECT_EQ(queue.figures().queuedFrames, 0);
        if (fail) {
            ConvertAsTheRecorderWould(conversion);
            queue.Converted(conversion);
            EXPECT_FALSE(queue.NextConversion(conversion));
            continue;
        }
        QueuedPacket packet;
        ASSERT_TRUE(queue.Next(packet));
        EXPECT_FALSE(packet.video) << "the dropped frame was sent";
        queue.Finished(true);
        std::int32_t buffer = -1;
        EXPECT_EQ(queue.ReserveFrame(false, buffer, waited), Reservation::Full)
            << "the buffer being read was handed out";
        ConvertAsTheRecorderWould(conversion);
        queue.Converted(conversion);
        EXPECT_EQ(Borrow(queue, false), conversion.hostFrame) << "its buffer is free again";
    }
}

}  // namespace
}  // namespace tessivo
