// Frames the host writes in place into the recorder's buffers, against the real FFmpeg, decoded
// back: every frame a waiting queue took is in the file as the host wrote it, alone or between
// frames of RecordVideoFrame; a dropping queue's file holds exactly the frames it counted
// accepted, each the host's own and in order; and a host that writes into a buffer after handing
// it back spoils at most that frame.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/media_tools.h"
#include "support/recorder_settings.h"
#include "support/test_support.h"
#include "tessivo/tessivo.h"

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TESSIVO_TEST_UNDER_TSAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define TESSIVO_TEST_UNDER_TSAN 1
#endif

namespace {

using tessivo::test::StatsOf;

using tessivo::test::RunTool;
using tessivo::test::ScratchDir;
using tessivo::test::ToolPath;

const char* const kFfmpeg = tessivo::test::LibraryFfmpeg();
constexpr std::int32_t kLongestWaitMs = 240'000;
constexpr std::int64_t kFrameUs = 33'333;

// How the host hands over frame i.
enum class Hand { Record, Borrow, Mixed, ScribbleAfterSubmit };

struct Kind {
    const char* name;
    std::int32_t kind;
    std::int32_t width;
    std::int32_t height;
    const char* decodedFormat;
    std::size_t decodedFrameBytes;
};

// Lossless both, so that a frame decodes to exactly what the pipe carried: H.264 the I420 that
// the recorder converts into (here in buffers lent to the pipe), FFV1 the host's RGB as it is.
const Kind kKinds[] = {
    {"H.264 lossless", TESSIVO_ENCODER_H264_LOSSLESS, 1024, 768, "yuv420p", 1024 * 768 * 3 / 2},
    {"FFV1", TESSIVO_ENCODER_FFV1, 640, 480, "rgb24", 640 * 480 * 3}};

// A frame that differs from every other by index, opaque.
void NumberFrame(std::uint8_t* frame, std::size_t bytes, int index) {
    for (std::size_t i = 0; i < bytes; ++i) {
        frame[i] = (i % 4 == 3) ? 255 : static_cast<std::uint8_t>(i * 29 + std::size_t(index) * 71);
    }
}

std::string Messages(void* recorder) {
    char messages[4096] = "";
    Tessivo_GetMessages(recorder, messages, sizeof messages);
    return messages;
}

struct Recorded {
    std::vector<std::string> frames;  // decoded, in the file's order
    TessivoRecorderStats stats{};
};

// Records `count` numbered frames handed over as `hand` says, and decodes the file.
Recorded Record(const TessivoRecorderSettings& settings, const Kind& kind, Hand hand, int count) {
    Recorded recorded;
    void* recorder = Tessivo_StartRecorder(&settings);
    EXPECT_NE(recorder, nullptr);
    if (recorder == nullptr) return recorded;
    const std::size_t bytes = std::size_t(settings.width) * std::size_t(settings.height) * 4;
    std::vector<std::uint8_t> own(bytes);
    for (int i = 0; i < count; ++i) {
        const std::int64_t time = i * kFrameUs;
        if (hand == Hand::Record || (hand == Hand::Mixed && i % 2 == 1)) {
            NumberFrame(own.data(), bytes, i);
            EXPECT_EQ(Tessivo_RecordVideoFrame(recorder, own.data(), time), 1);
            continue;
        }
        auto* frame = static_cast<std::uint8_t*>(Tessivo_BorrowVideoFrame(recorder));
        // A dropping queue with no buffer free: counted dropped.
        if (frame == nullptr && settings.dropWhenFull == 1) continue;
        EXPECT_NE(frame, nullptr) << "frame " << i;
        if (frame == nullptr) break;
        NumberFrame(frame, bytes, i);
        EXPECT_EQ(Tessivo_SubmitVideoFrame(recorder, frame, time), 1);
        if (hand == Hand::ScribbleAfterSubmit && i % 4 == 2) std::memset(frame, 0x5A, bytes);
    }
    EXPECT_EQ(Tessivo_StopRecorder(recorder), 1);
    EXPECT_EQ(Tessivo_WaitForExit(recorder, kLongestWaitMs), 1) << Messages(recorder);
    recorded.stats = StatsOf(recorder);
    Tessivo_CleanRecorder(recorder);
    // Every frame the file holds, once: rawvideo's output would otherwise fill the gaps that
    // dropped frames leave with copies of the frame before.
    const std::string decoded =
        RunTool({"ffmpeg", "-nostdin", "-v", "error", "-i", ToolPath(settings.outputPath),
                 "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", kind.decodedFormat, "-"});
    EXPECT_EQ(decoded.size() % kind.decodedFrameBytes, 0u);
    for (std::size_t at = 0; at + kind.decodedFrameBytes <= decoded.size();
         at += kind.decodedFrameBytes) {
        recorded.frames.push_back(decoded.substr(at, kind.decodedFrameBytes));
    }
    return recorded;
}

TessivoRecorderSettings Settings(const std::string& output, const Kind& kind,
                                 std::int32_t queueFrames, bool drop) {
    TessivoRecorderSettings settings =
        tessivo::test::RecorderSettings(kFfmpeg, output.c_str(), kind.width, kind.height);
    settings.encoderKind = kind.kind;
    settings.queueFrames = queueFrames;
    settings.dropWhenFull = drop ? 1 : 0;
    return settings;
}

// Against the same frames recorded without a queue, frame by frame.
TEST(RecorderBorrowE2e, AWaitingQueuesBorrowedFramesDecodeToTheHostsFrames) {
    constexpr int kFrames = 12;
    ScratchDir scratch;
    const std::string output = scratch.File("borrowed.mkv");
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        const Recorded expected =
            Record(Settings(output, kind, 0, false), kind, Hand::Record, kFrames);
        ASSERT_EQ(expected.frames.size(), std::size_t(kFrames));
        for (const Hand hand : {Hand::Borrow, Hand::Mixed}) {
            SCOPED_TRACE(hand == Hand::Borrow ? "borrowed" : "mixed");
            const Recorded got = Record(Settings(output, kind, 2, false), kind, hand, kFrames);
            ASSERT_EQ(got.frames.size(), std::size_t(kFrames));
            for (int i = 0; i < kFrames; ++i) {
                EXPECT_TRUE(got.frames[i] == expected.frames[i]) << "frame " << i << " differs";
            }
            EXPECT_EQ(got.stats.videoFramesAccepted, kFrames);
        }
    }
}

// Lossless H.264 at 320x240 behind a dropping queue of one frame, fed as fast as the host can:
// many borrows find no buffer. The file holds as many frames as were counted accepted, and each
// is one of the host's, in the order it wrote them.
TEST(RecorderBorrowE2e, ADroppingQueuesFileHoldsTheFramesItAcceptedInTheirOrder) {
    constexpr int kCalls = 90;
    const Kind kind{"H.264 lossless", TESSIVO_ENCODER_H264_LOSSLESS, 320, 240, "yuv420p",
                    320 * 240 * 3 / 2};
    ScratchDir scratch;
    const std::string output = scratch.File("dropping.mkv");
    const Recorded all = Record(Settings(output, kind, 0, false), kind, Hand::Record, kCalls);
    ASSERT_EQ(all.frames.size(), std::size_t(kCalls));
    const Recorded got = Record(Settings(output, kind, 1, true), kind, Hand::Borrow, kCalls);
    EXPECT_EQ(got.stats.videoFramesAccepted + got.stats.videoFramesDropped, kCalls);
    EXPECT_GT(got.stats.videoFramesDropped, 0) << "FFmpeg's start alone outlasts the calls";
    EXPECT_EQ(got.frames.size(), std::size_t(got.stats.videoFramesAccepted));
    std::size_t next = 0;
    for (std::size_t i = 0; i < got.frames.size(); ++i) {
        while (next < all.frames.size() && all.frames[next] != got.frames[i]) ++next;
        ASSERT_LT(next, all.frames.size()) << "frame " << i << " is none of the host's, in order";
        ++next;
    }
}

// A host that writes into a buffer after its submit writes into memory the recorder is reading:
// the promise is that nothing else is spoilt. The recording keeps every frame, each whole, and
// every frame but those written over after their submit is exactly the host's: a frame written
// over is never converted into, nor is a buffer holding another frame handed to the host. Under
// TSan the host's write is the data race it reports, by design.
TEST(RecorderBorrowE2e, WritingIntoASubmittedBufferSpoilsAtMostThatFrame) {
#ifdef TESSIVO_TEST_UNDER_TSAN
    GTEST_SKIP() << "the host's write after its submit races with the recorder's read";
#endif
    constexpr int kFrames = 16;
    ScratchDir scratch;
    const std::string output = scratch.File("scribbled.mkv");
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        const Recorded expected =
            Record(Settings(output, kind, 0, false), kind, Hand::Record, kFrames);
        ASSERT_EQ(expected.frames.size(), std::size_t(kFrames));
        const Recorded got =
            Record(Settings(output, kind, 3, false), kind, Hand::ScribbleAfterSubmit, kFrames);
        ASSERT_EQ(got.frames.size(), std::size_t(kFrames));
        for (int i = 0; i < kFrames; ++i) {
            if (i % 4 == 2) continue;
            EXPECT_TRUE(got.frames[i] == expected.frames[i]) << "frame " << i << " differs";
        }
    }
}

}  // namespace
