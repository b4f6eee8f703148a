// The command lines the video capture starter composes, seen through its job, against its golden
// line.
#include <gtest/gtest.h>

#include "sessions/video_capture_session.h"
#include "support/session_access.h"
#include "support/starter_lines.h"
#include "tessivo/tessivo.h"

namespace tessivo {
namespace {

using test::GoldenWith;

// No such program exists here, so the line is composed but nothing starts.
constexpr const char* kExe = R"(C:\ffmpeg\ffmpeg.exe)";

// The golden row's values (tests/support/starters.h); each case changes some of them.
struct Start {
    std::int32_t kind = 0;
    std::int32_t width = 64;
    std::int32_t height = 36;
    std::int32_t bitrate = 900;
    std::int32_t frameRate = 30;
    std::uint8_t flipVertical = 0;
    std::uint8_t flipHorizontal = 0;
};

// Owns one started session for a scope and cleans it on the way out. Copying is deleted because
// two owners of one handle would each clean it.
class StartedSession {
public:
    explicit StartedSession(const Start& start, const char* output = "out")
        : session_(Tessivo_StartVodCapture(start.kind, start.width, start.height, start.bitrate,
                                           start.frameRate, start.flipVertical,
                                           start.flipHorizontal, 11, 22, output, kExe)) {}
    ~StartedSession() { Tessivo_CleanVodCapture(session_); }
    StartedSession(const StartedSession&) = delete;
    StartedSession& operator=(const StartedSession&) = delete;
    const std::string& line() const { return test::CommandLineOf(session_); }

private:
    void* session_;
};

// Returns a copy, since the temporary session is cleaned as soon as the return expression ends.
std::string LineOf(const Start& start) { return StartedSession(start).line(); }

struct Case {
    const char* name;
    Start start;
    std::string expected;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// What a kind writes in the place of the golden H264's "-pix_fmt yuv420p -vcodec libx264".
std::string WithCodec(std::string_view codec) {
    return GoldenWith("VodCapture", {{"-pix_fmt yuv420p -vcodec libx264", codec}});
}

// A short list sets the leading fields of Start and leaves the rest at their defaults, so {0, 0,
// 36} changes the width alone. The rate stands twice in the golden line, so a case that changes it
// has two pairs for it, and their order matters: the first takes the earlier place, the second the
// later one. A zero drops its option, while a negative value is kept: a bit rate of -1 becomes
// "-1k".
const Case kCases[] = {
    {"H264Nvenc", {1}, WithCodec("-pix_fmt yuv420p -vcodec h264_nvenc")},
    {"H264Lossless", {2}, WithCodec("-pix_fmt yuv420p -vcodec libx264 -preset ultrafast -crf 0")},
    {"Hevc", {3}, WithCodec("-pix_fmt yuv420p -vcodec libx265")},
    {"HevcNvenc", {4}, WithCodec("-pix_fmt yuv420p -vcodec hevc_nvenc")},
    {"Ffv1 has no output pixel format", {5}, WithCodec("-vcodec ffv1")},
    {"Vp8", {6}, WithCodec("-pix_fmt yuv420p -vcodec libvpx")},
    {"Vp9 has no output pixel format", {7}, WithCodec("-vcodec libvpx-vp9")},
    {"1080p60, both flips: vflip alone",
     {0, 1920, 1080, 8000, 60, 1, 1},
     GoldenWith("VodCapture", {{"-r 30", "-r 60"},
                               {"64x36", "1920x1080"},
                               {"-r 30", "-vf vflip -r 60"},
                               {"900k", "8000k"}})},
    {"no rate or bit rate, hflip by any non-zero byte",
     {0, 64, 36, 0, 0, 0, 0x80},
     GoldenWith("VodCapture", {{" -r 30", ""}, {"-r 30 -b:v 900k", "-vf hflip"}})},
    {"zero width leaves out the size", {0, 0, 36}, GoldenWith("VodCapture", {{" -s 64x36", ""}})},
    {"negative values are written",
     {0, -2, 2, -1, -3},
     GoldenWith("VodCapture",
                {{"-r 30", "-r -3"}, {"64x36", "-2x2"}, {"-r 30", "-r -3"}, {"900k", "-1k"}})},
};

class VodCaptureCommandTest : public ::testing::TestWithParam<Case> {};

TEST_P(VodCaptureCommandTest, ComposesTheExpectedLine) {
    EXPECT_EQ(LineOf(GetParam().start), GetParam().expected);
}

// The row names hold spaces and commas, which GoogleTest does not allow in test names, so position
// names them: case7 is the 1080p60 row.
INSTANTIATE_TEST_SUITE_P(Table, VodCaptureCommandTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(VodCaptureCommand, KindsOutsideTheTableAreH264) {
    const std::string h264 = LineOf(Start{});
    // 8 is the first number past the last kind in the table; the others cover negatives and the
    // far end of the range.
    for (std::int32_t kind : {8, -1, 1000, INT32_MIN}) {
        Start start;
        start.kind = kind;
        EXPECT_EQ(LineOf(start), h264) << kind;
    }
}

TEST(VodCaptureCommand, OutputPathIsQuotedSafely) {
    // The path has inner quotes and ends in a backslash. Each inner quote needs a backslash before
    // it, and the last backslash must be doubled, or it would escape the closing quote and swallow
    // what follows. The one after "C:" stands before no quote and stays single.
    StartedSession session(Start{}, R"(C:\my "best" take\)");
    EXPECT_EQ(session.line(),
              GoldenWith("VodCapture", {{R"("out")", R"("C:\my \"best\" take\\")"}}));
}

TEST(VodCaptureCommand, EmptyPathsComposeNothing) {
    // The cast gives both elements the type const char*; a bare nullptr has its own type, and the
    // list's element type could not be deduced.
    for (const char* output : {"", static_cast<const char*>(nullptr)}) {
        void* session = Tessivo_StartVodCapture(0, 2, 2, 0, 0, 0, 0, 0, 0, output, kExe);
        ASSERT_NE(session, nullptr);
        EXPECT_EQ(test::CommandLineOf(session), "");
        Tessivo_CleanVodCapture(session);
    }
    void* session = Tessivo_StartVodCapture(0, 2, 2, 0, 0, 0, 0, 0, 0, "out.mp4", "");
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(test::CommandLineOf(session), "");
    Tessivo_CleanVodCapture(session);
}

}  // namespace
}  // namespace tessivo
