// One-shot jobs driven through the exported functions only, against the real FFmpeg, on inputs
// made here with FFmpeg's lavfi sources; ffprobe reads back what FFmpeg wrote.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "e2e/ffprobe.h"
#include "e2e/rtmp_endpoint.h"
#include "support/media_tools.h"
#include "support/test_support.h"
#include "tessivo/tessivo.h"

namespace {

using tessivo::test::ScratchDir;
using tessivo::test::ToolPath;
using Arguments = std::vector<std::string>;

// The FFmpeg handed to the library's start calls; the inputs come from the tools' own ffmpeg,
// through RunFfmpeg.
const char* const kFfmpeg = tessivo::test::LibraryFfmpeg();
// Both sides are even, as yuv420p needs with its chroma halved in each direction.
constexpr int kSourceWidth = 160;
constexpr int kSourceHeight = 96;

// Takes the first list by value, so a chain of additions can move one list along and append to it.
Arguments operator+(Arguments first, const Arguments& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// The tools' ffmpeg, which makes the inputs; `output` is a path of the tests.
void RunFfmpeg(const Arguments& arguments, const std::string& output) {
    // The output goes last because FFmpeg applies options to the file name that follows them. With
    // -nostdin it cannot wait for input from the test's terminal.
    tessivo::test::RunTool(Arguments{"ffmpeg", "-nostdin", "-v", "error", "-y"} + arguments +
                           Arguments{ToolPath(output)});
}

// True when `output` exists afterwards.
bool MakeWithFfmpeg(const Arguments& arguments, const std::string& output) {
    // Success is judged by the file alone, so the path must be unused before the call; a file
    // already there would pass for a new one.
    RunFfmpeg(arguments, output);
    return std::filesystem::exists(tessivo::test::PathOf(output));
}

// TestPattern(2, 10) gives "testsrc=s=160x96:r=10:d=2", which is 20 frames. The packet and frame
// counts the tests expect follow from this product.
Arguments TestPattern(int seconds, int frameRate) {
    return {"-f", "lavfi", "-i",
            "testsrc=s=" + std::to_string(kSourceWidth) + "x" + std::to_string(kSourceHeight) +
                ":r=" + std::to_string(frameRate) + ":d=" + std::to_string(seconds)};
}

using tessivo::test::FfmpegOffers;

// ---- Muxing ------------------------------------------------------------------------------------

class MuxingTest : public ::testing::TestWithParam<bool> {
protected:
    // A fatal failure here keeps GoogleTest from running the test body, so the body can rely on
    // both inputs being there.
    void SetUp() override {
        ASSERT_TRUE(MakeWithFfmpeg(
            TestPattern(2, 10) + Arguments{"-c:v", "libx264", "-pix_fmt", "yuv420p"}, video_));
        ASSERT_TRUE(MakeWithFfmpeg({"-f", "lavfi", "-i", "sine=d=2", "-c:a", "pcm_s16le"}, audio_));
    }

    // Must stay above the two paths: members are initialised in the order they are declared, and
    // both paths are made from it.
    ScratchDir scratch_;
    const std::string video_ = scratch_.File("video only.mp4");
    const std::string audio_ = scratch_.File("audio only.wav");
};

TEST_P(MuxingTest, JoinsTheVideoCopiedAndTheAudio) {
    const bool flv = GetParam();
    const std::string output = scratch_.File(flv ? "joined.flv" : "joined.mkv");
    if (!flv) {
        // The general mode overwrites what is there.
        std::filesystem::copy_file(audio_, output);
    }
    void* session = Tessivo_StartMuxingProcess(0, 800, output.c_str(), video_.c_str(),
                                               audio_.c_str(), kFfmpeg, flv ? 1 : 0);
    ASSERT_NE(session, nullptr);
    // The session is cleaned before the output is read, because the probes need a complete file
    // and no child of the library still running.
    Tessivo_CleanMuxingProcess(session);

    EXPECT_EQ(tessivo::test::StreamTypes(output), (std::vector<std::string>{"video", "audio"}));
    const auto sourcePackets = tessivo::test::VideoPacketDigests(video_);
    // Two seconds at 10 frames per second. Checking the count first also keeps two empty lists
    // from passing as equal below.
    ASSERT_EQ(sourcePackets.size(), 20u);
    // The digests leave timestamps out, so the source's MP4 and the FLV or Matroska output can be
    // compared although they store time differently.
    EXPECT_EQ(tessivo::test::VideoPacketDigests(output), sourcePackets);
}

INSTANTIATE_TEST_SUITE_P(Modes, MuxingTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Flv" : "General"; });

// Without -y FFmpeg asks before overwriting; the answer it reads from the null device is no.
TEST(ExistingOutput, FlvMuxingAndRestreamLeaveItAloneAndStillReturn) {
    ScratchDir scratch;
    const std::string video = scratch.File("video.mp4");
    ASSERT_TRUE(MakeWithFfmpeg(
        TestPattern(1, 10) + Arguments{"-c:v", "libx264", "-pix_fmt", "yuv420p"}, video));
    const std::string output = scratch.File("taken.flv");
    const std::string kept = "an earlier file";
    // The temporary stream is destroyed at the end of this statement, so the text is on disk and
    // the file closed before FFmpeg meets it.
    std::ofstream(output) << kept;

    // That the nested calls come back at all is part of the test: a session waiting for an answer
    // about overwriting would hold it here.
    Tessivo_CleanMuxingProcess(
        Tessivo_StartMuxingProcess(0, 0, output.c_str(), video.c_str(), video.c_str(), kFfmpeg, 1));
    EXPECT_EQ(tessivo::test::ReadWholeFile(output), kept);
    Tessivo_CleanLiveStreamProcess_Deprecated(
        Tessivo_StartLiveStreamProcess_Deprecated(output.c_str(), video.c_str(), kFfmpeg));
    // Compared again after the second job, so a failure shows which of the two touched the file.
    EXPECT_EQ(tessivo::test::ReadWholeFile(output), kept);
}

// ---- Image sequence ----------------------------------------------------------------------------

struct SequenceCase {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores.
    const char* name;
    std::int32_t encoderKind;
    // Used only to ask whether this FFmpeg has the encoder; the job itself is given encoderKind.
    const char* encoder;
    const char* extension;
    // The format's name as ffprobe reports it, which can differ from the encoder's: libx264 writes
    // "h264".
    const char* codecName;
    const char* profile;  // empty: not checked
};

// The two H.264 kinds share a codec name, so only the profile tells lossless from ordinary. The
// last row expects of kind -1 just what the first expects of TESSIVO_ENCODER_H264.
const SequenceCase kSequenceCases[] = {
    {"H264", TESSIVO_ENCODER_H264, "libx264", ".mp4", "h264", "High"},
    {"H264Lossless", TESSIVO_ENCODER_H264_LOSSLESS, "libx264", ".mp4", "h264",
     "High 4:4:4 Predictive"},
    {"Ffv1", TESSIVO_ENCODER_FFV1, "ffv1", ".mkv", "ffv1", ""},
    {"Vp9", TESSIVO_ENCODER_VP9, "libvpx-vp9", ".webm", "vp9", ""},
    {"NegativeKindIsH264", -1, "libx264", ".mp4", "h264", "High"},
};

// GoogleTest finds this by its argument's type and shows the case by name; otherwise it would
// print the struct's raw bytes.
void PrintTo(const SequenceCase& c, std::ostream* out) { *out << c.name; }

class SequenceEncodeTest : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(SequenceEncodeTest, TwelveImagesBecomeTwelveFrames) {
    const SequenceCase& c = GetParam();
    // Asked before the session starts, since the first such question runs a child process of its
    // own.
    if (!FfmpegOffers(c.encoder)) GTEST_SKIP() << "this FFmpeg has no " << c.encoder << " encoder";
    ScratchDir scratch;
    const std::string pattern = scratch.File("frame %03d.png");
    // The source would give 20 frames; -frames:v stops it at 12. FFmpeg numbers the images from 1,
    // so "%03d" runs from 001 to 012.
    RunFfmpeg(TestPattern(2, 10) + Arguments{"-frames:v", "12"}, pattern);
    ASSERT_TRUE(std::filesystem::exists(scratch.File("frame 012.png")));
    // With image 12 there and 13 absent, a count of twelve decoded frames means that no image was
    // lost or repeated.
    ASSERT_FALSE(std::filesystem::exists(scratch.File("frame 013.png")));
    const std::string output = scratch.File(std::string("sequence") + c.extension);

    void* session =
        Tessivo_StartSeqEncodeProcess(c.encoderKind, 25, output.c_str(), pattern.c_str(), kFfmpeg);
    ASSERT_NE(session, nullptr);
    Tessivo_CleanSeqEncodeProcess(session);

    auto probe = tessivo::test::ProbeVideo(output);
    ASSERT_TRUE(probe) << output;
    EXPECT_EQ(probe->codecName, c.codecName);
    EXPECT_EQ(probe->width, kSourceWidth);
    EXPECT_EQ(probe->height, kSourceHeight);
    EXPECT_EQ(probe->framesDecoded, 12);
    if (*c.profile != '\0') {
        EXPECT_EQ(probe->profile, c.profile);
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, SequenceEncodeTest, ::testing::ValuesIn(kSequenceCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Still extraction --------------------------------------------------------------------------

using Rgb = std::array<int, 3>;

// The colour is in red, green, blue order, the order of the first three bytes of an RGBA pixel, so
// one index serves both in the test.
struct StillCase {
    std::int32_t offsetSeconds;
    Rgb colour;
};

// One second of each colour: the still's colour tells which second it was taken from.
const StillCase kStillCases[] = {{0, {255, 0, 0}}, {1, {0, 255, 0}}, {2, {0, 0, 255}}};

Arguments ColourSeconds() {
    std::string graph;
    std::string labels;
    // FFmpeg's "lime" is full green, 0, 255, 0, as the case for second 1 expects; its "green" is
    // only half as bright.
    const char* names[] = {"red", "lime", "blue"};
    for (int i = 0; i < 3; ++i) {
        // The first round adds "color=c=red:s=320x240:r=10:d=1[c0];" and the label "[c0]". After
        // three rounds the labels "[c0][c1][c2]" feed concat in that order, which sets which
        // second has which colour.
        graph +=
            std::string("color=c=") + names[i] + ":s=320x240:r=10:d=1[c" + std::to_string(i) + "];";
        labels += "[c" + std::to_string(i) + "]";
    }
    // The lavfi input finds its output by the label out0. FFV1 is lossless, so the encoding itself
    // does not shift the colours.
    return {"-f", "lavfi", "-i", graph + labels + "concat=n=3[out0]", "-c:v", "ffv1"};
}

class ExtractTest : public ::testing::TestWithParam<StillCase> {};

TEST_P(ExtractTest, StillHasTheAskedSizeAndShowsTheAskedSecond) {
    constexpr std::int32_t kStillWidth = 64;
    constexpr std::int32_t kStillHeight = 48;
    ScratchDir scratch;
    const std::string video = scratch.File("colours.mkv");
    ASSERT_TRUE(MakeWithFfmpeg(ColourSeconds(), video));
    const std::string still = scratch.File("still.png");

    void* session = Tessivo_StartExtractProcess(GetParam().offsetSeconds, kStillWidth, kStillHeight,
                                                still.c_str(), video.c_str(), kFfmpeg);
    ASSERT_NE(session, nullptr);
    Tessivo_CleanExtractProcess(session);

    auto probe = tessivo::test::ProbeVideo(still);
    ASSERT_TRUE(probe) << still;
    EXPECT_EQ(probe->width, kStillWidth);
    EXPECT_EQ(probe->height, kStillHeight);
    const std::string rgba = tessivo::test::DecodeFirstFrameRgba(still);
    // Fatal, because the pixel read below indexes into these bytes.
    ASSERT_EQ(rgba.size(), static_cast<std::size_t>(kStillWidth) * kStillHeight * 4);
    // Row 24, column 32 of a 64 x 48 picture: (24 * 64 + 32) * 4 = 6272, the offset of that
    // pixel's red byte.
    const std::size_t centre =
        (static_cast<std::size_t>(kStillHeight / 2) * kStillWidth + kStillWidth / 2) * 4;
    for (int channel = 0; channel < 3; ++channel) {
        const int value = static_cast<unsigned char>(rgba[centre + channel]);
        // The tolerance of 8 allows for rounding when the picture is scaled and converted between
        // colour formats.
        EXPECT_NEAR(value, GetParam().colour[channel], 8) << "channel " << channel;
    }
}

INSTANTIATE_TEST_SUITE_P(Offsets, ExtractTest, ::testing::ValuesIn(kStillCases),
                         [](const auto& info) {
                             return "Second" + std::to_string(info.param.offsetSeconds);
                         });

// ---- Restream ----------------------------------------------------------------------------------

TEST(Restream, ATwoSecondFileReachesALiveEndpointWithAllItsFrames) {
    // Two seconds at 25 frames per second, as the recording below is made.
    constexpr int kFrames = 50;
    ScratchDir scratch;
    const std::string recording = scratch.File("recording.mp4");
    ASSERT_TRUE(MakeWithFfmpeg(
        TestPattern(2, 25) + Arguments{"-c:v", "libx264", "-pix_fmt", "yuv420p"}, recording));
    tessivo::test::RtmpEndpoint endpoint(scratch.File("received.flv"));
    // The endpoint must be listening before the session starts, or FFmpeg has nothing to connect
    // to.
    ASSERT_TRUE(endpoint.listening());

    // The time covers the start call alone, without the cleaning.
    const auto started = std::chrono::steady_clock::now();
    void* session = Tessivo_StartLiveStreamProcess_Deprecated(endpoint.url().c_str(),
                                                              recording.c_str(), kFfmpeg);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    ASSERT_NE(session, nullptr);
    Tessivo_CleanLiveStreamProcess_Deprecated(session);
    // Reported, not asserted: -re paces the run at the file's own speed.
    RecordProperty("restream_seconds", std::to_string(took.count()));

    // The receiver writes its own file, so the sender's end does not yet mean that the file is
    // complete.
    ASSERT_TRUE(endpoint.AwaitFinished());
    auto probe = tessivo::test::ProbeVideo(endpoint.receivedPath());
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->codecName, "h264");
    EXPECT_EQ(probe->width, kSourceWidth);
    EXPECT_EQ(probe->height, kSourceHeight);
    EXPECT_EQ(probe->framesDecoded, kFrames);
}

}  // namespace
