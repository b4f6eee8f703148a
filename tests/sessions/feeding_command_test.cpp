// The command lines of the streaming, live capture, screenshot, audio and relay starters against
// their golden lines, and the session values the video starters keep.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

#include "sessions/pipe_session.h"
#include "sessions/video_capture_session.h"
#include "support/session_access.h"
#include "support/starter_lines.h"
#include "support/starters.h"
#include "tessivo/tessivo.h"

namespace tessivo {
namespace {

using test::GoldenWith;

// No such program exists here, so the line is composed but nothing starts.
constexpr const char* kExe = R"(C:\ffmpeg\ffmpeg.exe)";

// The result is a reference, not a copy, so the tests below compare it before they clean the
// session.
const std::string& LineOf(void* session) { return test::CommandLineOf(session); }

struct Case {
    const char* name;
    // Deferred in a function so that the session is made inside the running test and not while the
    // table is being initialised.
    std::function<void*()> start;
    // Built from a golden line by pairs of text to find and text to put in its place. An empty
    // second text drops the option, as {" -b:v 2500k", ""} does for a bit rate of 0.
    std::string expected;
};

// GoogleTest finds this by argument-dependent lookup when it reports a parameter. Without it, a
// failing row would be shown as the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// Each row against its starter's golden line (tests/support/starters.h), which it starts with
// other values.
const Case kCases[] = {
    {"streaming without a bit rate keeps crf and flv",
     [] { return Tessivo_StartVodStreaming(64, 36, 0, 30, 0, 0, 0, 0, "out", kExe); },
     GoldenWith("VodStreaming", {{" -b:v 2500k", ""}})},
    {"streaming without a frame rate, both flips: vflip alone",
     [] { return Tessivo_StartVodStreaming(64, 36, 2500, 0, 1, 1, 0, 0, "out", kExe); },
     GoldenWith("VodStreaming", {{" -r 30", ""}, {"-crf 30 -r 30", "-crf 30 -vf vflip"}})},
    {"live capture without a frame rate, hflip by any non-zero byte",
     [] { return Tessivo_StartLiveCapture(64, 36, -1, 0, 0, 0x40, 7, 8, "out", kExe); },
     GoldenWith("LiveCapture", {{" -r 60", ""}, {"-vf vflip -r 60", "-vf hflip"}})},
    {"screenshot without a flip, to a numbered pattern",
     [] { return Tessivo_StartScreenshot(64, 36, 0, 0, 7, 8, "shot%03d.jpg", kExe); },
     GoldenWith("Screenshot", {{" -vf hflip", ""}, {R"("out")", R"("shot%03d.jpg")"}})},
    {"screenshot with both flips and no width",
     [] { return Tessivo_StartScreenshot(0, 36, 1, 1, 7, 8, "out", kExe); },
     GoldenWith("Screenshot", {{" -s 64x36", ""}, {"hflip", "vflip"}})},
    {"audio without a rate", [] { return Tessivo_StartAudioCapture(0, "out", kExe); },
     GoldenWith("AudioCapture", {{" -ar 48000", ""}})},
    {"audio with a negative rate", [] { return Tessivo_StartAudioCapture(-1, "out", kExe); },
     GoldenWith("AudioCapture", {{"48000", "-1"}})},
    {"relay with empty strings keeps both quoted",
     [] { return Tessivo_StartLiveStreaming("", ""); },
     GoldenWith("LiveRelay", {{R"("C:\ffmpeg\ffmpeg.exe")", R"("")"}, {R"("out")", R"("")"}})},
    {"relay quotes its address safely",
     [] { return Tessivo_StartLiveStreaming(R"(rtmp://a/b" -f null "x\)", kExe); },
     GoldenWith("LiveRelay", {{R"("out")", R"("rtmp://a/b\" -f null \"x\\")"}})},
};

class FeedingCommandTest : public ::testing::TestWithParam<Case> {};

// A null session ends the test at the assertion, because the lines after it read from the session.
TEST_P(FeedingCommandTest, ComposesTheGoldenLineWithItsChanges) {
    void* session = GetParam().start();
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(LineOf(session), GetParam().expected);
    // This one clean function serves the rows of video, audio and relay starters alike, so the
    // table carries none of its own.
    Tessivo_CleanVodCapture(session);
}

// GoogleTest does not accept spaces or punctuation in a parameter's name, and the row names have
// both, so the tests are numbered: the first row becomes case0.
INSTANTIATE_TEST_SUITE_P(Table, FeedingCommandTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

// An empty output or an empty program still yields a session, which has an empty line and must be
// cleaned. The relay is left out because it composes its line even from two empty strings, as the
// table above shows.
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
        // Only one of the two paths is empty in each round, so either alone has to suppress the
        // line. Both elements deduce to a pair of const char*, which the braced list needs to have
        // a single element type.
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
        // Given per row because the streaming starter is passed 7 and 8 like the others, yet its
        // session is expected to hold 0 in both.
        std::int32_t auxValue1, auxValue2;
    };
    // The sessions are started while this array is built, so all four are alive together until the
    // loop cleans them one by one.
    const Expected cases[] = {
        {"vod", Tessivo_StartVodCapture(0, 1280, 720, 0, 0, 1, 0, 7, 8, "o.mp4", kExe), 7, 8},
        {"streaming", Tessivo_StartVodStreaming(1280, 720, 0, 30, 1, 0, 7, 8, "o.flv", kExe), 0, 0},
        {"live", Tessivo_StartLiveCapture(1280, 720, 0, 30, 1, 0, 7, 8, "o.mp4", kExe), 7, 8},
        {"screenshot", Tessivo_StartScreenshot(1280, 720, 1, 0, 7, 8, "o.jpg", kExe), 7, 8},
    };
    for (const Expected& c : cases) {
        // This refers into the session itself, so it must not be used after the clean at the end
        // of the round.
        const VideoCaptureSession& session = test::VideoOf(c.session);
        EXPECT_EQ(session.width, 1280) << c.name;
        EXPECT_EQ(session.height, 720) << c.name;
        // Four bytes for each pixel: 1280 * 720 * 4 = 3'686'400.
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
    // The golden lines are compared unchanged, so the output and program must be the defaults and
    // not values of this test.
    const test::StartArgs defaults;
    struct Case {
        const char* row;
        void* session;
    };
    // Streaming gets -123456 and 99 in its last two number slots, where the table above passes 0.
    // Live capture gets 8000 in its third, where the table passes -1. None of these may show in
    // the line.
    const Case cases[] = {
        {"VodStreaming", Tessivo_StartVodStreaming(64, 36, 2500, 30, 0, 0, -123456, 99,
                                                   defaults.output, defaults.executable)},
        {"LiveCapture", Tessivo_StartLiveCapture(64, 36, 8000, 60, 1, 0, 7, 8, defaults.output,
                                                 defaults.executable)},
    };
    for (const Case& c : cases) {
        for (const test::Starter& row : test::kStarters) {
            // Compared as text, since c.row is a bare pointer. A name has to be spelt as in
            // kStarters for its line to be checked at all.
            if (std::string(row.name) != c.row) continue;
            EXPECT_EQ(LineOf(c.session), row.golden) << c.row;
        }
        Tessivo_CleanVodCapture(c.session);
    }
}

}  // namespace
}  // namespace tessivo
