// Feeding, stopping and freeing video sessions, with the stand-in encoder as FFmpeg.
#include "sessions/video_capture_session.h"

#include <gtest/gtest.h>

#include "support/session_access.h"
#include "support/test_support.h"
#include "tessivo/tessivo.h"

namespace tessivo {
namespace {

class VideoSessionTest : public ::testing::Test {
protected:
    void SetUp() override { test::SetStandinMode("read"); }

    void* Start(std::int32_t width, std::int32_t height, const std::string& name) {
        return Tessivo_StartVodCapture(0, width, height, 0, 30, 0, 0, 0, 0,
                                       scratch_.File(name).c_str(), test::StandinPath().c_str());
    }

    // Stops, cleans, then waits, in that order: the report is written only after the child's input
    // has ended. The session is gone on return, so look at its counters before calling this.
    std::optional<test::StandinReport> StopAndReport(void* session,
                                                     const std::string& name) {
        EXPECT_EQ(Tessivo_StopVodCapture(session), 1);
        Tessivo_CleanVodCapture(session);
        return test::AwaitReport(scratch_.File(name));
    }

    test::ScratchDir scratch_;
};

TEST_F(VideoSessionTest, FullHdFramesArriveWholeThroughEveryWriteName) {
    void* session = Start(1920, 1080, "hd");
    // 1920 x 1080 pixels at 4 bytes each.
    ASSERT_EQ(test::VideoOf(session).frameBytes, 8'294'400);
    std::vector<unsigned char> frame(8'294'400);
    // 251 is prime, so the pattern does not line up with power-of-two block sizes: a piece lost or
    // moved by 4096 bytes shifts the values by 80 and changes the hash.
    for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<unsigned char>(i % 251);

    EXPECT_EQ(Tessivo_CaptureVodFrame(session, frame.data()), 1);
    EXPECT_EQ(Tessivo_CaptureLiveFrame(session, frame.data()), 1);
    EXPECT_EQ(Tessivo_StreamVodFrame(session, frame.data()), 1);
    EXPECT_EQ(Tessivo_CaptureScreenshot(session, frame.data()), 1);
    EXPECT_EQ(Tessivo_CaptureVodFrames(session, frame.data(), 3), 1);
    EXPECT_EQ(Tessivo_CaptureLiveFrames(session, frame.data(), 1), 1);
    EXPECT_EQ(Tessivo_StreamVodFrames(session, frame.data(), 2), 1);
    // Four single frames, then 3 + 1 + 2 from the counted calls.
    EXPECT_EQ(test::VideoOf(session).framesWritten, 10);

    // Hashing no bytes gives the starting value. Each pass then carries on from the last, so the
    // result equals one hash over the ten frames end to end, as the child computes it.
    std::uint64_t hash = test::Fnv1a(nullptr, 0);
    for (int i = 0; i < 10; ++i) hash = test::Fnv1a(frame.data(), frame.size(), hash);
    auto report = StopAndReport(session, "hd");
    ASSERT_TRUE(report);
    EXPECT_EQ(report->bytes(), 10u * 8'294'400u);
    EXPECT_EQ(report->Value("fnv1a"), test::HashText(hash));
}

TEST_F(VideoSessionTest, CountsOfZeroOrLessWriteNothingAndReportTrue) {
    void* session = Start(4, 4, "counts");
    unsigned char frame[64] = {};
    EXPECT_EQ(Tessivo_CaptureVodFrames(session, frame, 0), 1);
    EXPECT_EQ(Tessivo_StreamVodFrames(session, frame, -5), 1);
    EXPECT_EQ(Tessivo_CaptureVodFrames(session, frame, 2), 1);
    auto report = StopAndReport(session, "counts");
    ASSERT_TRUE(report);
    EXPECT_EQ(report->bytes(), 2u * 64u);
}

// -16 x -16 x 4 would come to 1024, the size of the buffer below, and 65536 x 16384 x 4 is 2^32,
// which wraps to 0 in 32 bits and would pass for an empty frame. The session still starts and
// stops normally; only the writes are refused.
TEST_F(VideoSessionTest, FrameSizesThatCannotBeSentAreRefusedWithoutWriting) {
    struct Size {
        std::int32_t width, height;
    };
    // Two negatives would multiply to a plausible size; 65536 x 16384 x 4 needs 33 bits.
    for (Size size : {Size{-16, -16}, Size{-1, 4}, Size{65536, 16384}}) {
        const std::string name = std::to_string(size.width) + "x" + std::to_string(size.height);
        void* session = Start(size.width, size.height, name);
        unsigned char frame[1024] = {};
        EXPECT_EQ(Tessivo_CaptureVodFrame(session, frame), 0) << name;
        EXPECT_EQ(Tessivo_CaptureVodFrames(session, frame, 2), 0) << name;
        EXPECT_EQ(test::VideoOf(session).framesWritten, 0);
        auto report = StopAndReport(session, name);
        ASSERT_TRUE(report);
        EXPECT_EQ(report->bytes(), 0u) << name;
    }
}

// With a width of 0 there is nothing to read, so even a null frame is accepted, and it still
// counts as a written frame.
TEST_F(VideoSessionTest, ZeroSizedFramesAreEmptyWrites) {
    void* session = Start(0, 720, "empty");
    EXPECT_EQ(test::VideoOf(session).frameBytes, 0);
    EXPECT_EQ(Tessivo_CaptureVodFrame(session, nullptr), 1);
    EXPECT_EQ(test::VideoOf(session).framesWritten, 1);
    auto report = StopAndReport(session, "empty");
    ASSERT_TRUE(report);
    EXPECT_EQ(report->bytes(), 0u);
}

TEST_F(VideoSessionTest, WritesAndStopAfterStopReportFalse) {
    void* session = Start(2, 2, "stopped");
    unsigned char frame[16] = {};
    ASSERT_EQ(Tessivo_CaptureVodFrame(session, frame), 1);
    ASSERT_EQ(Tessivo_StopVodCapture(session), 1);
    EXPECT_EQ(Tessivo_CaptureVodFrame(session, frame), 0);
    EXPECT_EQ(Tessivo_CaptureVodFrames(session, frame, 1), 0);
    // A count of zero asks for nothing and so succeeds even on a stopped session, unlike the count
    // of one above.
    EXPECT_EQ(Tessivo_CaptureVodFrames(session, frame, 0), 1);
    EXPECT_EQ(test::VideoOf(session).framesWritten, 1);
    // Every stop name acts on the same session, so after the first stop each of them finds nothing
    // left to end.
    for (auto stop :
         {Tessivo_StopVodCapture, Tessivo_StopVodStreaming, Tessivo_StopLiveCapture,
          Tessivo_StopScreenshot, Tessivo_StopAudioCapture, Tessivo_StopLiveStreaming}) {
        EXPECT_EQ(stop(session), 0);
    }
    Tessivo_CleanVodCapture(session);
    ASSERT_TRUE(test::AwaitReport(scratch_.File("stopped")));
}

// A failed start still returns a handle, which must be cleaned like any other. The cases are an
// empty output, an empty program, a missing full path and a bare name to be searched for.
TEST_F(VideoSessionTest, SessionsWhoseFfmpegNeverStartedRefuseEverything) {
    struct Case {
        const char* output;
        std::string executable;
    };
    const Case cases[] = {{"", test::StandinPath()},
                          {"out.mp4", ""},
                          {"out.mp4", "/nonexistent/ffmpeg"},
                          {"out.mp4", "no-such-ffmpeg-on-path"}};
    unsigned char frame[16] = {};
    for (const Case& c : cases) {
        void* session =
            Tessivo_StartVodCapture(0, 2, 2, 0, 0, 0, 0, 0, 0, c.output, c.executable.c_str());
        ASSERT_NE(session, nullptr) << c.executable;
        EXPECT_EQ(Tessivo_CaptureVodFrame(session, frame), 0);
        EXPECT_EQ(Tessivo_CaptureVodFrames(session, frame, 3), 0);
        EXPECT_EQ(Tessivo_CaptureVodFrames(session, frame, 0), 1);
        EXPECT_EQ(Tessivo_StopVodCapture(session), 0);
        Tessivo_CleanVodCapture(session);
    }
}

TEST_F(VideoSessionTest, CleanWithoutStopStillEndsTheChildsInput) {
    void* session = Start(2, 2, "unstopped");
    unsigned char frame[16] = {};
    ASSERT_EQ(Tessivo_CaptureVodFrame(session, frame), 1);
    Tessivo_CleanVodCapture(session);
    auto report = test::AwaitReport(scratch_.File("unstopped"));
    ASSERT_TRUE(report) << "the child never saw the end of its input";
    EXPECT_EQ(report->bytes(), 16u);
}

}  // namespace
}  // namespace tessivo
