// Frames the host writes into the recorder's own buffers (Tessivo_BorrowVideoFrame and
// Tessivo_SubmitVideoFrame), with the stand-in encoder as FFmpeg: borrowed frames send the very
// bytes recorded ones do, mixed with them or not, converted or not, lent to the pipe or not, in
// the host's pixel formats and rows; a
// full queue waits or drops as asked and an encoder gone ends a waiting borrow; and the calls
// refuse what is not theirs to take, before and after the stop.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/recorder_settings.h"
#include "support/test_support.h"
#include "tessivo/tessivo.h"

namespace tessivo {
namespace {

using tessivo::test::Queued;
using tessivo::test::StatsOf;

// Every byte depends on the frame's index.
void FillFrame(std::uint8_t* frame, std::size_t bytes, int index) {
    for (std::size_t i = 0; i < bytes; ++i) {
        frame[i] = static_cast<std::uint8_t>(i * 7 + std::size_t(index) * 131 + (i >> 9));
    }
}

// The host's frame in its pixelFormat and rowBytes, as the public header lays it out.
std::size_t FrameBytes(const TessivoRecorderSettings& settings) {
    const std::size_t width = std::size_t(settings.width), height = std::size_t(settings.height);
    const std::size_t rowBytes = std::size_t(settings.rowBytes);
    const std::size_t chromaRows = (height + 1) / 2;
    switch (settings.pixelFormat) {
        case TESSIVO_PIXELS_I420: {
            const std::size_t y = rowBytes > 0 ? rowBytes : width;
            return y * height + 2 * ((y + 1) / 2) * chromaRows;
        }
        case TESSIVO_PIXELS_NV12: {
            const std::size_t y = rowBytes > 0 ? rowBytes : width;
            return y * height + (y + (y & 1)) * chromaRows;
        }
        default: {
            const std::size_t pixel = settings.pixelFormat == TESSIVO_PIXELS_GRAY8 ? 1
                                      : settings.pixelFormat == TESSIVO_PIXELS_RGB24 ||
                                              settings.pixelFormat == TESSIVO_PIXELS_BGR24
                                          ? 3
                                          : 4;
            return (rowBytes > 0 ? rowBytes : pixel * width) * height;
        }
    }
}

// How the host hands over its frames.
enum class Hand { Record, Borrow, Mixed };

// Writes `count` numbered frames, the host's buffer scribbled over after each RecordVideoFrame,
// and a borrowed frame written straight into the recorder's buffer; with sound, some after each.
void WriteFrames(void* recorder, const TessivoRecorderSettings& settings, Hand hand, int count) {
    std::vector<std::uint8_t> own(FrameBytes(settings));
    std::vector<float> sound(std::size_t(960) * std::size_t(settings.audioChannels));
    for (int i = 0; i < count; ++i) {
        const std::int64_t time = std::int64_t(i) * 40000;
        if (settings.audioSampleRate > 0) {
            std::fill(sound.begin(), sound.end(), float(i) / float(count));
            ASSERT_EQ(Tessivo_RecordAudio(recorder, sound.data(), 960, -1), 1);
        }
        if (hand == Hand::Record || (hand == Hand::Mixed && i % 2 == 1)) {
            FillFrame(own.data(), own.size(), i);
            ASSERT_EQ(Tessivo_RecordVideoFrame(recorder, own.data(), time), 1) << i;
            std::fill(own.begin(), own.end(), std::uint8_t{0xEE});
            continue;
        }
        void* frame = Tessivo_BorrowVideoFrame(recorder);
        ASSERT_NE(frame, nullptr) << i;
        FillFrame(static_cast<std::uint8_t*>(frame), own.size(), i);
        ASSERT_EQ(Tessivo_SubmitVideoFrame(recorder, frame, time), 1) << i;
    }
}

class RecorderBorrowTest : public ::testing::Test {
protected:
    void SetUp() override {
        exe_ = test::StandinPath();
        output_ = scratch_.File("out.mkv");
    }

    TessivoRecorderSettings Settings(std::int32_t width, std::int32_t height) const {
        return test::RecorderSettings(exe_.c_str(), output_.c_str(), width, height);
    }

    // The stand-in's bytes and hash, once stopped and cleaned.
    std::string Finish(void* recorder) {
        EXPECT_EQ(Tessivo_StopRecorder(recorder), 1);
        EXPECT_EQ(Tessivo_WaitForExit(recorder, -1), 1);
        Tessivo_CleanRecorder(recorder);
        auto report = test::AwaitReport(output_);
        EXPECT_TRUE(report);
        std::string sent = report ? report->Value("bytes") + " " + report->Value("fnv1a") : "";
        std::filesystem::remove(test::PathOf(output_));
        return sent;
    }

    test::ScratchDir scratch_;
    std::string exe_;
    std::string output_;
};

// Against the same frames recorded without a queue: a slow reader keeps the queue full, so that
// borrows wait; the conversion of a borrowed frame runs on the recorder's thread, on buffers lent
// to the pipe where a frame is at least its size.
TEST_F(RecorderBorrowTest, BorrowedFramesSendTheBytesRecordedOnesSend) {
    struct Case {
        const char* name;
        std::function<TessivoRecorderSettings(TessivoRecorderSettings)> edit;
    };
    const Case cases[] = {
        {"RGBA as it is",
         [](auto s) {
             s.encoderKind = TESSIVO_ENCODER_FFV1;
             return s;
         }},
        {"converted, odd size, mirrored, with sound",
         [](auto s) {
             s.width = 161, s.height = 89, s.flipHorizontal = 1;
             return test::WithSound(s, 48000, 2);
         }},
        {"converted and lent",
         [](auto s) {
             s.width = 1024, s.height = 768, s.flipVertical = 1;
             return s;
         }},
        {"RGBA as it is, lent",
         [](auto s) {
             s.encoderKind = TESSIVO_ENCODER_FFV1;
             s.width = 640, s.height = 480;
             return s;
         }},
        {"I420 with padded rows, converted and lent",
         [](auto s) {
             s.width = 1024, s.height = 768, s.rowBytes = 1040;
             s.pixelFormat = TESSIVO_PIXELS_I420;
             return s;
         }},
        {"NV12, odd size",
         [](auto s) {
             s.width = 161, s.height = 89;
             s.pixelFormat = TESSIVO_PIXELS_NV12;
             return s;
         }},
        {"BGR24 with padded rows into RGBA",
         [](auto s) {
             s.encoderKind = TESSIVO_ENCODER_FFV1;
             s.rowBytes = 488;
             s.pixelFormat = TESSIVO_PIXELS_BGR24;
             return s;
         }},
    };
    constexpr int kFrames = 12;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TessivoRecorderSettings settings = c.edit(Settings(160, 90));
        test::SetStandinMode("read");
        void* blocking = Tessivo_StartRecorder(&settings);
        ASSERT_NE(blocking, nullptr);
        WriteFrames(blocking, settings, Hand::Record, kFrames);
        const std::string expected = Finish(blocking);
        test::SetStandinMode(settings.width > 600 ? "slow=64" : "slow");
        for (const Hand hand : {Hand::Borrow, Hand::Mixed}) {
            SCOPED_TRACE(hand == Hand::Borrow ? "borrowed" : "mixed");
            const TessivoRecorderSettings run = Queued(settings, 3, false);
            void* recorder = Tessivo_StartRecorder(&run);
            ASSERT_NE(recorder, nullptr);
            WriteFrames(recorder, run, hand, kFrames);
            const TessivoRecorderStats stats = StatsOf(recorder);
            EXPECT_LE(stats.maxQueuedFrames, 3);
            EXPECT_EQ(Finish(recorder), expected);
        }
    }
}

// The stand-in reads nothing for a second, then exits. A waiting queue's borrow waits for the
// buffer FFmpeg never frees and returns NULL once the recorder finds it gone; a dropping one's
// returns NULL at once, the frame counted dropped, and never waits.
TEST_F(RecorderBorrowTest, AFullQueueDropsOrWaitsUntilTheEncoderHasGone) {
    test::SetStandinMode("sleep=1000");
    for (const bool drop : {true, false}) {
        SCOPED_TRACE(drop ? "dropping" : "waiting");
        const TessivoRecorderSettings settings = Queued(Settings(256, 256), 2, drop);
        void* recorder = Tessivo_StartRecorder(&settings);
        ASSERT_NE(recorder, nullptr);
        int calls = 0, borrowed = 0;
        // Four times what the pipe and the queue hold.
        for (; calls < 40; ++calls) {
            void* frame = Tessivo_BorrowVideoFrame(recorder);
            if (frame == nullptr) {
                if (!drop) break;
                continue;
            }
            ++borrowed;
            FillFrame(static_cast<std::uint8_t*>(frame), FrameBytes(settings), calls);
            ASSERT_EQ(Tessivo_SubmitVideoFrame(recorder, frame, std::int64_t(calls) * 16667), 1);
        }
        const TessivoRecorderStats stats = StatsOf(recorder);
        if (drop) {
            EXPECT_EQ(stats.videoFramesAccepted + stats.videoFramesDropped, calls);
            EXPECT_GT(stats.videoFramesDropped, 0);
            EXPECT_EQ(stats.blockedMicroseconds, 0) << "a dropping queue never waits";
        } else {
            EXPECT_LT(calls, 40) << "a borrow went on after the encoder had gone";
            EXPECT_GT(stats.blockedMicroseconds, 0) << "the last borrow did not wait";
            EXPECT_EQ(stats.videoFramesDropped, 0);
            EXPECT_EQ(Tessivo_BorrowVideoFrame(recorder), nullptr);
        }
        EXPECT_EQ(stats.maxQueuedFrames, 2);
        Tessivo_WaitForExit(recorder, -1);
        Tessivo_CleanRecorder(recorder);
    }
}

// What the two calls refuse, and what a host that keeps a buffer leaves at the stop: nothing
// stuck, and the buffer is freed by its late submit.
TEST_F(RecorderBorrowTest, TheCallsTakeOnlyTheRecordersOwnBuffersAndNothingAfterTheStop) {
    test::SetStandinMode("read");
    TessivoRecorderSettings settings = Settings(64, 48);
    void* unqueued = Tessivo_StartRecorder(&settings);
    ASSERT_NE(unqueued, nullptr);
    EXPECT_EQ(Tessivo_BorrowVideoFrame(unqueued), nullptr) << "without a queue";
    Tessivo_CleanRecorder(unqueued);
    TessivoRecorderSettings soundOnly = Queued(test::WithSound(Settings(0, 0), 8000, 1), 2, false);
    void* silent = Tessivo_StartRecorder(&soundOnly);
    ASSERT_NE(silent, nullptr);
    EXPECT_EQ(Tessivo_BorrowVideoFrame(silent), nullptr) << "without a picture";
    Tessivo_CleanRecorder(silent);
    EXPECT_EQ(Tessivo_BorrowVideoFrame(nullptr), nullptr);

    settings = Queued(test::WithRate(settings, 10, 1), 2, false);
    void* recorder = Tessivo_StartRecorder(&settings);
    ASSERT_NE(recorder, nullptr);
    auto* first = static_cast<std::uint8_t*>(Tessivo_BorrowVideoFrame(recorder));
    auto* second = static_cast<std::uint8_t*>(Tessivo_BorrowVideoFrame(recorder));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(Tessivo_BorrowVideoFrame(recorder), nullptr)
        << "a waiting queue whose every buffer is borrowed answers at once";
    std::vector<std::uint8_t> own(FrameBytes(settings));
    EXPECT_EQ(Tessivo_RecordVideoFrame(recorder, own.data(), 0), 0) << "nor would it free one";
    struct Case {
        const char* name;
        void* frame;
    };
    const Case foreign[] = {
        {"null", nullptr}, {"the host's own", own.data()}, {"inside a borrowed one", first + 4}};
    for (const Case& c : foreign) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Tessivo_SubmitVideoFrame(recorder, c.frame, 0), 0);
    }
    EXPECT_EQ(Tessivo_SubmitVideoFrame(nullptr, first, 0), 0);

    EXPECT_EQ(Tessivo_SubmitVideoFrame(recorder, first, 0), 1);
    EXPECT_EQ(Tessivo_SubmitVideoFrame(recorder, first, 200'000), 0) << "submitted twice";
    // The second is refused for its time and freed; borrowed again, its slot is the first's.
    EXPECT_EQ(Tessivo_SubmitVideoFrame(recorder, second, 0), 0);
    second = static_cast<std::uint8_t*>(Tessivo_BorrowVideoFrame(recorder));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(Tessivo_SubmitVideoFrame(recorder, second, 20'000), 1);
    TessivoRecorderStats stats = StatsOf(recorder);
    EXPECT_EQ(stats.videoFramesAccepted, 2) << "the one whose slot was taken is counted";
    EXPECT_EQ(stats.videoFramesDropped, 0);

    // One kept borrowed through the stop, which leaves it to the host.
    auto* kept = static_cast<std::uint8_t*>(Tessivo_BorrowVideoFrame(recorder));
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(Tessivo_StopRecorder(recorder), 1);
    EXPECT_EQ(Tessivo_WaitForExit(recorder, -1), 1);
    EXPECT_EQ(Tessivo_BorrowVideoFrame(recorder), nullptr) << "after the stop";
    FillFrame(kept, own.size(), 3);
    EXPECT_EQ(Tessivo_SubmitVideoFrame(recorder, kept, 300'000), 0) << "after the stop";
    stats = StatsOf(recorder);
    EXPECT_EQ(stats.videoFramesAccepted, 2);
    EXPECT_EQ(stats.queuedFrames, 0) << "the late submit freed its buffer";
    Tessivo_CleanRecorder(recorder);
    auto report = test::AwaitReport(output_);
    ASSERT_TRUE(report);
}

}  // namespace
}  // namespace tessivo
