// The command lines of the streaming, live capture, screenshot, audio and relay starters, and
// the session values they keep.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

#include "sessions/pipe_session.h"
#include "sessions/video_capture_session.h"
#include "support/session_access.h"
#include "support/starters.h"
#include "tessivo/tessivo.h"

namespace tessivo {
namespace {

// No such program exists here, so the line is composed but nothing starts.
constexpr const char* kExe = R"(C:\ffmpeg\ffmpeg.exe)";

const std::string& LineOf(void* session) { return test::CommandLineOf(session); }

struct Case {
    const char* name;
    std::function<void*()> start;
    void (*clean)(void*);
    const char* expected;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

void* VodStreaming(std::int32_t bitrate, std::int32_t frameRate, std::uint8_t flipV = 0,
                   std::uint8_t flipH = 0, std::int32_t ignored = 0) {
    return Tessivo_StartVodStreaming(1280, 720, bitrate, frameRate, flipV, flipH, ignored, ignored,
                                     "out.flv", kExe);
}

void* LiveCapture(std::int32_t ignored, std::int32_t frameRate, std::uint8_t flipV = 0,
                  std::uint8_t flipH = 0) {
    return Tessivo_StartLiveCapture(1280, 720, ignored, frameRate, flipV, flipH, 7, 8, "out.mp4",
                                    kExe);
}

const Case kCases[] = {
    {"streaming without a bit rate keeps crf and flv", [] { return VodStreaming(0, 30); },
     Tessivo_CleanVodStreaming,
     R"("C:\ffmpeg\ffmpeg.exe" -y -f rawvideo -pix_fmt rgba -r 30 -s 1280x720 -i - -pix_fmt yuv420p -vcodec libx264 -crf 30 -r 30 -f flv "out.flv")"},
    {"streaming without a frame rate, both flips", [] { return VodStreaming(0, 0, 1, 1); },
     Tessivo_CleanVodStreaming,
     R"("C:\ffmpeg\ffmpeg.exe" -y -f rawvideo -pix_fmt rgba -s 1280x720 -i - -pix_fmt yuv420p -vcodec libx264 -crf 30 -vf vflip -f flv "out.flv")"},
    {"live capture 720p60 vflip", [] { return LiveCapture(0, 60, 1); }, Tessivo_CleanLiveCapture,
     R"("C:\ffmpeg\ffmpeg.exe" -y -f rawvideo -pix_fmt rgba -r 60 -s 1280x720 -i - -pix_fmt yuv420p -vcodec libx264 -crf 30 -vf vflip -r 60 -tune zerolatency "out.mp4")"},
    {"live capture without a frame rate, hflip", [] { return LiveCapture(-1, 0, 0, 0x40); },
     Tessivo_CleanLiveCapture,
     R"("C:\ffmpeg\ffmpeg.exe" -y -f rawvideo -pix_fmt rgba -s 1280x720 -i - -pix_fmt yuv420p -vcodec libx264 -crf 30 -vf hflip -tune zerolatency "out.mp4")"},
    {"screenshot 720p",
     [] { return Tessivo_StartScreenshot(1280, 720, 0, 0, 0, 0, "shot%03d.jpg", kExe); },
     Tessivo_CleanScreenshot,
     R"("C:\ffmpeg\ffmpeg.exe" -y -f rawvideo -pix_fmt rgba -s 1280x720 -i - -pix_fmt yuvj420p -vcodec mjpeg "shot%03d.jpg")"},
    {"screenshot hflip",
     [] { return Tessivo_StartScreenshot(1280, 720, 0, 1, 0, 0, "shot.jpg", kExe); },
     Tessivo_CleanScreenshot,
     R"("C:\ffmpeg\ffmpeg.exe" -y -f rawvideo -pix_fmt rgba -s 1280x720 -i - -pix_fmt yuvj420p -vcodec mjpeg -vf hflip "shot.jpg")"},
    {"screenshot with both flips and no width",
     [] { return Tessivo_StartScreenshot(0, 720, 1, 1, 0, 0, "shot.jpg", kExe); },
     Tessivo_CleanScreenshot,
     R"("C:\ffmpeg\ffmpeg.exe" -y -f rawvideo -pix_fmt rgba -i - -pix_fmt yuvj420p -vcodec mjpeg -vf vflip "shot.jpg")"},
    {"audio without a rate", [] { return Tessivo_StartAudioCapture(0, "take.wav", kExe); },
     Tessivo_CleanAudioCapture, R"("C:\ffmpeg\ffmpeg.exe" -y -f f32le -ac 2 -i - "take.wav")"},
    {"audio with a negative rate", [] { return Tessivo_StartAudioCapture(-1, "take.wav", kExe); },
     Tessivo_CleanAudioCapture,
     R"("C:\ffmpeg\ffmpeg.exe" -y -f f32le -ar -1 -ac 2 -i - "take.wav")"},
    {"relay with empty strings keeps both quoted",
     [] { return Tessivo_StartLiveStreaming("", ""); }, Tessivo_CleanLiveStreaming,
     R"("" -re -f flv -i - -vcodec libx264 -preset ultrafast -pix_fmt yuv420p -tune zerolatency -f flv "")"},
    {"relay quotes its address safely",
     [] { return Tessivo_StartLiveStreaming(R"(rtmp://a/b" -f null "x\)", kExe); },
     Tessivo_CleanLiveStreaming,
     R"("C:\ffmpeg\ffmpeg.exe" -re -f flv -i - -vcodec libx264 -preset ultrafast -pix_fmt yuv420p -tune zerolatency -f flv "rtmp://a/b\" -f null \"x\\")"},
};

class FeedingCommandTest : public ::testing::TestWithParam<Case> {};

TEST_P(FeedingCommandTest, ComposesTheExpectedLine) {
    void* session = GetParam().start();
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(LineOf(session), GetParam().expected);
    GetParam().clean(session);
}

INSTANTIATE_TEST_SUITE_P(Table, FeedingCommandTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(FeedingCommand, EmptyPathsComposeNothing) {
    struct Start {
        const char* name;
        std::function<void*(const char* output, const char* exe)> start;
        void (*clean)(void*);
    };
    const Start starters[] = {
        {"streaming",
         [](auto out, auto exe) {
             return Tessivo_StartVodStreaming(2, 2, 0, 0, 0, 0, 0, 0, out, exe);
         },
         Tessivo_CleanVodStreaming},
        {"live",
         [](auto out, auto exe) {
             return Tessivo_StartLiveCapture(2, 2, 0, 0, 0, 0, 0, 0, out, exe);
         },
         Tessivo_CleanLiveCapture},
        {"screenshot",
         [](auto out, auto exe) { return Tessivo_StartScreenshot(2, 2, 0, 0, 0, 0, out, exe); },
         Tessivo_CleanScreenshot},
        {"audio", [](auto out, auto exe) { return Tessivo_StartAudioCapture(48000, out, exe); },
         Tessivo_CleanAudioCapture},
    };
    for (const Start& starter : starters) {
        for (auto [output, exe] : {std::pair{"", kExe}, std::pair{"out", ""}}) {
            void* session = starter.start(output, exe);
            ASSERT_NE(session, nullptr) << starter.name;
            EXPECT_EQ(LineOf(session), "") << starter.name;
            starter.clean(session);
        }
    }
}

// The video session keeps what the host gave it, as the host passed it.
TEST(FeedingCommand, VideoStartersKeepTheHostValues) {
    struct Expected {
        const char* name;
        void* session;
        std::int32_t auxValue1, auxValue2;
    };
    const Expected cases[] = {
        {"vod", Tessivo_StartVodCapture(0, 1280, 720, 0, 0, 1, 0, 7, 8, "o.mp4", kExe), 7, 8},
        {"streaming", Tessivo_StartVodStreaming(1280, 720, 0, 30, 1, 0, 7, 8, "o.flv", kExe), 0, 0},
        {"live", Tessivo_StartLiveCapture(1280, 720, 0, 30, 1, 0, 7, 8, "o.mp4", kExe), 7, 8},
        {"screenshot", Tessivo_StartScreenshot(1280, 720, 1, 0, 7, 8, "o.jpg", kExe), 7, 8},
    };
    for (const Expected& c : cases) {
        const VideoCaptureSession& session = test::VideoOf(c.session);
        EXPECT_EQ(session.width, 1280) << c.name;
        EXPECT_EQ(session.height, 720) << c.name;
        EXPECT_EQ(session.frameBytes, 3'686'400) << c.name;
        EXPECT_EQ(session.flipVertical, 1) << c.name;
        EXPECT_EQ(session.flipHorizontal, 0) << c.name;
        EXPECT_EQ(session.auxValue1, c.auxValue1) << c.name;
        EXPECT_EQ(session.auxValue2, c.auxValue2) << c.name;
        Tessivo_CleanScreenshot(c.session);
    }
}

// Parameters that only hold a place change nothing: the line stays the row's golden one.
TEST(FeedingCommand, IgnoredParametersLeaveTheGoldenLine) {
    const test::StartArgs defaults;
    struct Case {
        const char* row;
        void* session;
    };
    const Case cases[] = {
        {"VodStreaming", Tessivo_StartVodStreaming(64, 36, 2500, 30, 0, 0, -123456, 99,
                                                   defaults.output, defaults.executable)},
        {"LiveCapture", Tessivo_StartLiveCapture(64, 36, 8000, 60, 1, 0, 7, 8, defaults.output,
                                                 defaults.executable)},
    };
    for (const Case& c : cases) {
        for (const test::Starter& row : test::kStarters) {
            if (std::string(row.name) != c.row) continue;
            EXPECT_EQ(LineOf(c.session), row.golden) << c.row;
        }
        Tessivo_CleanVodCapture(c.session);
    }
}

}  // namespace
}  // namespace tessivo
