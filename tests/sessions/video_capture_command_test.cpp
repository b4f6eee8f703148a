// The command lines the video capture starter composes, seen through its job.
#include <gtest/gtest.h>

#include "sessions/video_capture_session.h"
#include "support/session_access.h"
#include "tessivo/tessivo.h"

namespace tessivo {
namespace {

// No such program exists here, so the line is composed but nothing starts.
constexpr const char* kExe = R"(C:\ffmpeg\ffmpeg.exe)";

struct Start {
    std::int32_t kind = 0;
    std::int32_t width = 1280;
    std::int32_t height = 720;
    std::int32_t bitrate = 5000;
    std::int32_t frameRate = 30;
    std::uint8_t flipVertical = 0;
    std::uint8_t flipHorizontal = 0;
};

class StartedSession {
public:
    explicit StartedSession(const Start& start, const char* output = "out.mp4")
        : session_(Tessivo_StartVodCapture(start.kind, start.width, start.height, start.bitrate,
                                           start.frameRate, start.flipVertical,
                                           start.flipHorizontal, 11, 22, output, kExe)) {}
    ~StartedSession() { Tessivo_CleanVodCapture(session_); }
    StartedSession(const StartedSession&) = delete;
    StartedSession& operator=(const StartedSession&) = delete;
    VideoCaptureSession* operator->() const { return &test::VideoOf(session_); }
    const std::string& line() const { return test::CommandLineOf(session_); }

private:
    void* session_;
};

std::string LineOf(const Start& start) { return StartedSession(start).line(); }

struct Case {
    const char* name;
    Start start;
    const char* expected;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

const Case kCases[] = {
    {"H264 720p",
     {},
     R"("C:\ffmpeg\ffmpeg.exe" -y -f rawvideo -pix_fmt rgba -r 30 -s 1280x720 -i - -pix_fmt yuv420p -vcodec libx264 -r 30 -b:v 5000k "out.mp4")"},
    {"H264Lossless 1080p60, both flips: vflip alone",
     {2, 1920, 1080, 8000, 60, 1, 1},
     R"("C:\ffmpeg\ffmpeg.exe" -y -f rawvideo -pix_fmt rgba -r 60 -s 1920x1080 -i - -pix_fmt yuv420p -vcodec libx264 -preset ultrafast -crf 0 -vf vflip -r 60 -b:v 8000k "out.mp4")"},
    {"Vp9 without rate or bit rate, hflip",
     {7, 640, 480, 0, 0, 0, 1},
     R"("C:\ffmpeg\ffmpeg.exe" -y -f rawvideo -pix_fmt rgba -s 640x480 -i - -vcodec libvpx-vp9 -vf hflip "out.mp4")"},
    {"Ffv1 has no output pixel format, any non-zero byte is true",
     {5, 640, 480, 0, 25, 0, 0x80},
     R"("C:\ffmpeg\ffmpeg.exe" -y -f rawvideo -pix_fmt rgba -r 25 -s 640x480 -i - -vcodec ffv1 -vf hflip -r 25 "out.mp4")"},
    {"H264Nvenc",
     {1, 2, 2, 0, 0, 0, 0},
     R"("C:\ffmpeg\ffmpeg.exe" -y -f rawvideo -pix_fmt rgba -s 2x2 -i - -pix_fmt yuv420p -vcodec h264_nvenc "out.mp4")"},
    {"Hevc, zero width leaves out the size",
     {3, 0, 720, 0, 0, 0, 0},
     R"("C:\ffmpeg\ffmpeg.exe" -y -f rawvideo -pix_fmt rgba -i - -pix_fmt yuv420p -vcodec libx265 "out.mp4")"},
    {"HevcNvenc, negative values are written",
     {4, -2, 2, -1, -3, 0, 0},
     R"("C:\ffmpeg\ffmpeg.exe" -y -f rawvideo -pix_fmt rgba -r -3 -s -2x2 -i - -pix_fmt yuv420p -vcodec hevc_nvenc -r -3 -b:v -1k "out.mp4")"},
    {"Vp8",
     {6, 2, 2, 0, 0, 0, 0},
     R"("C:\ffmpeg\ffmpeg.exe" -y -f rawvideo -pix_fmt rgba -s 2x2 -i - -pix_fmt yuv420p -vcodec libvpx "out.mp4")"},
};

class VodCaptureCommandTest : public ::testing::TestWithParam<Case> {};

TEST_P(VodCaptureCommandTest, ComposesTheExpectedLine) {
    EXPECT_EQ(LineOf(GetParam().start), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Table, VodCaptureCommandTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(VodCaptureCommand, KindsOutsideTheTableAreH264) {
    const std::string h264 = LineOf(Start{});
    for (std::int32_t kind : {8, -1, 1000, INT32_MIN}) {
        Start start;
        start.kind = kind;
        EXPECT_EQ(LineOf(start), h264) << kind;
    }
}

TEST(VodCaptureCommand, OutputPathIsQuotedSafely) {
    StartedSession session(Start{}, R"(C:\my "best" take\)");
    EXPECT_TRUE(session.line().ends_with(R"( "C:\my \"best\" take\\")")) << session.line();
}

TEST(VodCaptureCommand, EmptyPathsComposeNothing) {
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
