// Video sessions driven through the exported functions only, against the real FFmpeg; ffprobe
// reads back what FFmpeg wrote.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "e2e/ffprobe.h"
#include "support/media_tools.h"
#include "support/test_support.h"
#include "tessivo/tessivo.h"

namespace {

using tessivo::test::ScratchDir;

// Both pointers are set before main runs and are used by tests until the end, so what they point
// at has to live as long as the program.
const char* const kFfmpegOnPath = tessivo::test::LibraryFfmpeg();
const char* const kFfmpegByPath = tessivo::test::LibraryFfmpegPath();
// Both sizes are even, as yuv420p needs, and QuadrantFrame halves them exactly, into quadrants of
// 80 by 48 pixels. One frame is 160 * 96 * 4 = 61440 bytes.
constexpr std::int32_t kWidth = 160;
constexpr std::int32_t kHeight = 96;
constexpr std::int32_t kFrameRate = 10;

using Rgba = std::array<std::uint8_t, 4>;
// Each two of these four colours differ by the full 255 in at least one of red, green and blue, so
// SameColour's tolerance cannot take one for another.
constexpr Rgba kRed{255, 0, 0, 255};
constexpr Rgba kGreen{0, 255, 0, 255};
constexpr Rgba kBlue{0, 0, 255, 255};
constexpr Rgba kYellow{255, 255, 0, 255};

// Rows are packed without padding, four bytes a pixel. The width is widened before the
// multiplication so that the size is not computed in 32 bits.
std::vector<std::uint8_t> SolidFrame(std::int32_t width, std::int32_t height, Rgba colour) {
    std::vector<std::uint8_t> frame(static_cast<std::size_t>(width) * height * 4);
    for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = colour[i % 4];
    return frame;
}

struct Quadrants {
    Rgba topLeft, topRight, bottomLeft, bottomRight;
};

// Pixels are appended row by row from the top left, so the order of the loops is the layout of the
// frame. Column 80 and row 48 already belong to the right and bottom halves.
std::vector<std::uint8_t> QuadrantFrame(const Quadrants& colours) {
    std::vector<std::uint8_t> frame;
    frame.reserve(static_cast<std::size_t>(kWidth) * kHeight * 4);
    for (std::int32_t y = 0; y < kHeight; ++y) {
        for (std::int32_t x = 0; x < kWidth; ++x) {
            bool top = y < kHeight / 2;
            bool left = x < kWidth / 2;
            const Rgba& colour = top ? (left ? colours.topLeft : colours.topRight)
                                     : (left ? colours.bottomLeft : colours.bottomRight);
            frame.insert(frame.end(), colour.begin(), colour.end());
        }
    }
    return frame;
}

// Works only for decoded pictures kWidth wide and checks no bounds, so the caller has to check the
// size of the string first. Pixel (151, 8) starts at byte (8 * 160 + 151) * 4 = 5724.
Rgba PixelAt(const std::string& rgba, std::int32_t x, std::int32_t y) {
    std::size_t at = (static_cast<std::size_t>(y) * kWidth + x) * 4;
    // char may be signed, in which case a full channel would read as -1; the casts bring it back
    // to 255.
    return {static_cast<std::uint8_t>(rgba[at]), static_cast<std::uint8_t>(rgba[at + 1]),
            static_cast<std::uint8_t>(rgba[at + 2]), static_cast<std::uint8_t>(rgba[at + 3])};
}

// Alpha is left out: not every output format keeps it.
::testing::AssertionResult SameColour(Rgba actual, Rgba expected) {
    // For an expected 255, 251 still passes and 250 fails, which leaves room for rounding when
    // colours are converted.
    constexpr int kTolerance = 4;
    for (int channel = 0; channel < 3; ++channel) {
        // Both bytes are promoted to int before the subtraction, so 0 - 255 gives -255 and not a
        // wrapped value.
        if (std::abs(actual[channel] - expected[channel]) > kTolerance) {
            // The unary plus turns each byte into an int; without it the stream would print
            // characters instead of numbers.
            return ::testing::AssertionFailure()
                   << "got rgb(" << +actual[0] << "," << +actual[1] << "," << +actual[2]
                   << "), want rgb(" << +expected[0] << "," << +expected[1] << "," << +expected[2]
                   << ")";
        }
    }
    return ::testing::AssertionSuccess();
}

// Fixes both flip flags at 0, which is why FlipTest calls the exported function itself.
void* StartRecording(std::int32_t encoderKind, std::int32_t width, std::int32_t height,
                     const std::string& output, const char* executable) {
    return Tessivo_StartVodCapture(encoderKind, width, height, 0, kFrameRate, 0, 0, 0, 0,
                                   output.c_str(), executable);
}

// Ten frames of changing grey, written one at a time and several at a time.
void FeedTenFrames(void* session) {
    auto frame = [](std::uint8_t grey) {
        return SolidFrame(kWidth, kHeight, {grey, grey, grey, 255});
    };
    EXPECT_EQ(Tessivo_CaptureVodFrame(session, frame(20).data()), 1);
    // The buffer holds a single picture, so the count repeats it and does not stand for four
    // pictures in a row. The calls add up to 1 + 4 + 1 + 4 = 10 frames, the number the tests
    // expect to decode.
    EXPECT_EQ(Tessivo_CaptureVodFrames(session, frame(80).data(), 4), 1);
    EXPECT_EQ(Tessivo_CaptureVodFrame(session, frame(140).data()), 1);
    EXPECT_EQ(Tessivo_CaptureVodFrames(session, frame(200).data(), 4), 1);
}

// FFmpeg finishes its file only after the end of its input, and the library does not wait for it:
// once every child of ours has exited, the file is complete.
bool FinishRecording(void* session) {
    // An EXPECT and not an ASSERT, so the session is cleaned even when the stop fails. The session
    // must not be used after this function, and the wait covers all children of the process, not
    // just this session's.
    EXPECT_EQ(Tessivo_StopVodCapture(session), 1);
    Tessivo_CleanVodCapture(session);
    return tessivo::test::AwaitChildrenExited();
}

using tessivo::test::FfmpegOffers;

struct CodecCase {
    // Becomes the end of the test's name, so it has to be unique in the table and made of letters,
    // digits and underscores.
    const char* name;
    std::int32_t encoderKind;
    const char* encoder;  // as `ffmpeg -encoders` lists it
    const char* extension;
    const char* codecName;
    const char* pixelFormat;  // empty when the kind leaves it to FFmpeg
    bool lossless;
};

// Each extension names a container that can hold the row's codec. The last two rows pass bare
// numbers outside the named kinds and expect just what H264 gives, so an unknown kind must still
// record instead of failing to start.
const CodecCase kCodecCases[] = {
    {"H264", TESSIVO_ENCODER_H264, "libx264", ".mp4", "h264", "yuv420p", false},
    {"H264Lossless", TESSIVO_ENCODER_H264_LOSSLESS, "libx264", ".mp4", "h264", "yuv420p", true},
    {"Hevc", TESSIVO_ENCODER_HEVC, "libx265", ".mp4", "hevc", "yuv420p", false},
    {"Ffv1", TESSIVO_ENCODER_FFV1, "ffv1", ".mkv", "ffv1", "", false},
    {"Vp8", TESSIVO_ENCODER_VP8, "libvpx", ".webm", "vp8", "yuv420p", false},
    {"Vp9", TESSIVO_ENCODER_VP9, "libvpx-vp9", ".webm", "vp9", "", false},
    {"KindPastTheLastIsH264", 8, "libx264", ".mp4", "h264", "yuv420p", false},
    {"NegativeKindIsH264", -1, "libx264", ".mp4", "h264", "yuv420p", false},
};

// GoogleTest finds this through the type's namespace, so it has to stay beside the struct;
// otherwise a failure would show the parameter as raw bytes.
void PrintTo(const CodecCase& c, std::ostream* out) { *out << c.name; }

class EncoderKindTest : public ::testing::TestWithParam<CodecCase> {};

TEST_P(EncoderKindTest, RecordsEveryFrameWithTheKindsCodec) {
    const CodecCase& c = GetParam();
    // Which encoders exist depends on how FFmpeg was built, so a missing one skips the row before
    // anything is started.
    if (!FfmpegOffers(c.encoder)) GTEST_SKIP() << "this FFmpeg has no " << c.encoder << " encoder";
    ScratchDir scratch;
    const std::string output = scratch.File(std::string("out") + c.extension);
    void* session = StartRecording(c.encoderKind, kWidth, kHeight, output, kFfmpegOnPath);
    ASSERT_NE(session, nullptr);
    FeedTenFrames(session);
    ASSERT_TRUE(FinishRecording(session));

    auto probe = tessivo::test::ProbeVideo(output);
    ASSERT_TRUE(probe) << output;
    EXPECT_EQ(probe->codecName, c.codecName);
    EXPECT_EQ(probe->width, kWidth);
    EXPECT_EQ(probe->height, kHeight);
    EXPECT_EQ(probe->framesDecoded, 10);
    if (*c.pixelFormat != '\0') {
        EXPECT_EQ(probe->pixelFormat, c.pixelFormat);
    }
    // x264 encodes losslessly only in this profile, whatever the pixel format.
    EXPECT_EQ(probe->profile == "High 4:4:4 Predictive", c.lossless) << probe->profile;
}

// The lambda puts the row's name in place of its index, as in
// Kinds/EncoderKindTest.RecordsEveryFrameWithTheKindsCodec/Vp8.
INSTANTIATE_TEST_SUITE_P(Kinds, EncoderKindTest, ::testing::ValuesIn(kCodecCases),
                         [](const auto& info) { return std::string(info.param.name); });

// All four corners differ, so each kind of flip gives an arrangement of its own; two equal corners
// could hide a missing flip.
constexpr Quadrants kSource{kRed, kGreen, kBlue, kYellow};

struct FlipCase {
    const char* name;
    std::uint8_t flipVertical;
    std::uint8_t flipHorizontal;
    Quadrants expected;
};

// Read the source as red green over blue yellow. A vertical flip gives blue yellow over red green,
// a horizontal one green red over yellow blue. With both flags set the vertical flip wins: doing
// both would give yellow blue over green red, which the last row rules out.
const FlipCase kFlipCases[] = {
    {"NoFlipKeepsTheFrame", 0, 0, kSource},
    {"VerticalSwapsTopAndBottom", 1, 0, {kBlue, kYellow, kRed, kGreen}},
    {"HorizontalSwapsLeftAndRight", 0, 1, {kGreen, kRed, kYellow, kBlue}},
    {"BothFlagsFlipOnlyVertically", 1, 1, {kBlue, kYellow, kRed, kGreen}},
};

void PrintTo(const FlipCase& c, std::ostream* out) { *out << c.name; }

class FlipTest : public ::testing::TestWithParam<FlipCase> {};

TEST_P(FlipTest, LosslessRecordingShowsTheFlippedFrame) {
    const FlipCase& c = GetParam();
    ScratchDir scratch;
    const std::string output = scratch.File("flip.mkv");
    void* session = Tessivo_StartVodCapture(TESSIVO_ENCODER_FFV1, kWidth, kHeight, 0, kFrameRate,
                                            c.flipVertical, c.flipHorizontal, 0, 0, output.c_str(),
                                            kFfmpegOnPath);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(Tessivo_CaptureVodFrames(session, QuadrantFrame(kSource).data(), 3), 1);
    ASSERT_TRUE(FinishRecording(session));

    const std::string rgba = tessivo::test::DecodeFirstFrameRgba(output);
    // PixelAt relies on this: a failed or short decode has to end the test here, before a pixel is
    // read past the end of the string.
    ASSERT_EQ(rgba.size(), static_cast<std::size_t>(kWidth) * kHeight * 4);
    // The samples lie 8 pixels in from the edges, at x 8 and 151 and y 8 and 87. That is well away
    // from the borders between quadrants, where neighbouring colours may blend, and a flip maps
    // the sample points onto each other.
    constexpr std::int32_t kInset = 8;
    constexpr std::int32_t kRight = kWidth - 1 - kInset;
    constexpr std::int32_t kBottom = kHeight - 1 - kInset;
    EXPECT_TRUE(SameColour(PixelAt(rgba, kInset, kInset), c.expected.topLeft)) << "top left";
    EXPECT_TRUE(SameColour(PixelAt(rgba, kRight, kInset), c.expected.topRight)) << "top right";
    EXPECT_TRUE(SameColour(PixelAt(rgba, kInset, kBottom), c.expected.bottomLeft)) << "bottom left";
    EXPECT_TRUE(SameColour(PixelAt(rgba, kRight, kBottom), c.expected.bottomRight))
        << "bottom right";
}

INSTANTIATE_TEST_SUITE_P(Flags, FlipTest, ::testing::ValuesIn(kFlipCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct HardwareCase {
    const char* name;
    std::int32_t encoderKind;
    const char* encoder;
};

const HardwareCase kHardwareCases[] = {
    {"H264Nvenc", TESSIVO_ENCODER_H264_NVENC, "h264_nvenc"},
    {"HevcNvenc", TESSIVO_ENCODER_HEVC_NVENC, "hevc_nvenc"},
};

void PrintTo(const HardwareCase& c, std::ostream* out) { *out << c.name; }

class HardwareKindTest : public ::testing::TestWithParam<HardwareCase> {};

// Without an NVIDIA GPU, FFmpeg reads the first frame, fails to open the encoder and exits.
TEST_P(HardwareKindTest, WritesTurnFalseOnceFfmpegGivesUp) {
    const HardwareCase& c = GetParam();
    ScratchDir scratch;
    void* session =
        StartRecording(c.encoderKind, kWidth, kHeight, scratch.File("gpu.mp4"), kFfmpegOnPath);
    ASSERT_NE(session, nullptr);
    const auto frame = SolidFrame(kWidth, kHeight, kRed);
    // Far more than the pipe holds, so a write must meet FFmpeg's end.
    constexpr int kMostFrames = 500;
    int accepted = 0;
    // Ends at the first refused write or after 500 frames, about 30 MB; the count then tells which
    // of the two happened.
    while (accepted < kMostFrames && Tessivo_CaptureVodFrame(session, frame.data()) == 1) {
        ++accepted;
    }
    if (accepted == kMostFrames) {
        // The encoder works here, so the recording is ended normally. This also cleans the
        // session, and the skip then returns before the checks below could use it again.
        ASSERT_TRUE(FinishRecording(session));
        GTEST_SKIP() << "this machine encodes with " << c.encoder;
    }

    ASSERT_TRUE(tessivo::test::AwaitChildrenExited());
    // The process has ended, yet the result is 0 because FFmpeg failed; after a good recording the
    // same call returns 1, as in RecordingEnd.
    EXPECT_EQ(Tessivo_WaitForExit(session, -1), 0);
    std::string messages(4096, '\0');
    ASSERT_EQ(Tessivo_GetMessages(session, messages.data(), 4096), 1);
    EXPECT_NE(messages.find(c.encoder), std::string::npos) << "FFmpeg's reason: " << messages;
    // A session whose FFmpeg has gone keeps refusing frames, through the single and the repeated
    // write alike.
    EXPECT_EQ(Tessivo_CaptureVodFrame(session, frame.data()), 0);
    EXPECT_EQ(Tessivo_CaptureVodFrames(session, frame.data(), 2), 0);
    // FFmpeg did start, and the write end is still ours to close.
    EXPECT_EQ(Tessivo_StopVodCapture(session), 1);
    Tessivo_CleanVodCapture(session);
    // A child that has exited but was never waited for would still be counted here, so the session
    // has to have reaped its FFmpeg by the end of the clean.
    EXPECT_EQ(tessivo::test::CountZombieChildren(), 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, HardwareKindTest, ::testing::ValuesIn(kHardwareCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The host needs no other sign than the wait: the file is whole the moment it returns.
TEST(RecordingEnd, FileIsCompleteWhenWaitForExitReturns) {
    constexpr std::int32_t kHdWidth = 1280;
    constexpr std::int32_t kHdHeight = 720;
    constexpr int kFrames = 60;
    ScratchDir scratch;
    const std::string output = scratch.File("finished.mp4");
    void* session =
        StartRecording(TESSIVO_ENCODER_H264, kHdWidth, kHdHeight, output, kFfmpegByPath);
    auto frame = SolidFrame(kHdWidth, kHdHeight, kBlue);
    for (int i = 0; i < kFrames; ++i) {
        // Changes one red byte a frame, so that the pictures differ. The last frame writes 59 * 4
        // = 236 at offset 241664, within both a byte and the 3686400 bytes of the frame.
        frame[static_cast<std::size_t>(i) * 4096] = static_cast<std::uint8_t>(i * 4);
        ASSERT_EQ(Tessivo_CaptureVodFrame(session, frame.data()), 1);
    }
    ASSERT_EQ(Tessivo_StopVodCapture(session), 1);
    // The stop has to come before this, since FFmpeg completes the file only after its input ends.
    // Nothing else is awaited before the probe, so a wait that returned too early would show as an
    // unreadable file or missing frames.
    ASSERT_EQ(Tessivo_WaitForExit(session, -1), 1);

    auto probe = tessivo::test::ProbeVideo(output);
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->framesDecoded, kFrames);
    std::string messages(4096, '\0');
    // Read before the clean, because the messages are asked for through the session.
    ASSERT_EQ(Tessivo_GetMessages(session, messages.data(), 4096), 1);
    EXPECT_NE(messages.find("libx264"), std::string::npos) << messages;
    Tessivo_CleanVodCapture(session);
}

TEST(VideoSessionNames, EveryWriteStopAndCleanNameServesAVodCapture) {
    constexpr std::int32_t kHdWidth = 1280;
    constexpr std::int32_t kHdHeight = 720;
    ScratchDir scratch;
    const std::string output = scratch.File("hd.mp4");
    void* session =
        StartRecording(TESSIVO_ENCODER_H264, kHdWidth, kHdHeight, output, kFfmpegByPath);
    ASSERT_NE(session, nullptr);
    // The counter is a byte so that it fits the colour's braces without narrowing. Each round
    // writes 1 + 1 + 1 + 3 + 4 = 10 frames, which makes the 30 decoded below.
    for (std::uint8_t round = 0; round < 3; ++round) {
        const auto frame = SolidFrame(kHdWidth, kHdHeight, {round, 100, 200, 255});
        EXPECT_EQ(Tessivo_CaptureLiveFrame(session, frame.data()), 1);
        EXPECT_EQ(Tessivo_StreamVodFrame(session, frame.data()), 1);
        EXPECT_EQ(Tessivo_CaptureScreenshot(session, frame.data()), 1);
        EXPECT_EQ(Tessivo_StreamVodFrames(session, frame.data(), 3), 1);
        EXPECT_EQ(Tessivo_CaptureLiveFrames(session, frame.data(), 4), 1);
    }
    // FinishRecording is not used here because it calls the Vod names; this session is stopped and
    // cleaned under two other names.
    EXPECT_EQ(Tessivo_StopLiveCapture(session), 1);
    Tessivo_CleanScreenshot(session);
    ASSERT_TRUE(tessivo::test::AwaitChildrenExited());

    auto probe = tessivo::test::ProbeVideo(output);
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->codecName, "h264");
    EXPECT_EQ(probe->width, kHdWidth);
    EXPECT_EQ(probe->height, kHdHeight);
    EXPECT_EQ(probe->framesDecoded, 30);
}

// The parameters hold spaces and quotes, which test names may not, so no name function is given
// and the tests are numbered.
class OutputNameTest : public ::testing::TestWithParam<const char*> {};

TEST_P(OutputNameTest, FileIsWrittenUnderExactlyTheHostsName) {
    const std::string name = GetParam();
    ScratchDir scratch;
    const std::string output = scratch.File(name);
    void* session = StartRecording(TESSIVO_ENCODER_H264, kWidth, kHeight, output, kFfmpegOnPath);
    ASSERT_NE(session, nullptr);
    FeedTenFrames(session);
    ASSERT_TRUE(FinishRecording(session));

    // Lists the whole directory instead of looking for the one file, so that a name cut or altered
    // on its way to FFmpeg, or a second file beside the right one, fails the comparison.
    std::vector<std::string> written;
    for (const auto& entry : std::filesystem::directory_iterator(scratch.path())) {
        written.push_back(tessivo::test::Utf8Of(entry.path().filename()));
    }
    EXPECT_EQ(written, std::vector<std::string>{name});
    auto probe = tessivo::test::ProbeVideo(output);
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->framesDecoded, 10);
}

#if defined(_WIN32)
// Windows names hold no quotes; spaces, characters outside ASCII and outside the Basic
// Multilingual Plane (a UTF-16 surrogate pair), and what cmd.exe would expand or split.
INSTANTIATE_TEST_SUITE_P(Names, OutputNameTest,
                         ::testing::Values("my best take é ü 日本語.mp4",
                                           "it's %PATH% & $HOME ^ 🎬 (2).mp4"));
#else
// Quotes, backslashes just before a quote (an odd and an even run), spaces and UTF-8.
INSTANTIATE_TEST_SUITE_P(Names, OutputNameTest,
                         ::testing::Values(R"(my "best" take é.mp4)",
                                           R"(it's \"odd\\" and $HOME ü.mp4)"));
#endif

}  // namespace
