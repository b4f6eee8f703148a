/*
 * Checks the exact text that BuildCommandLine composes from an EncoderJob's fields. Most of it is
 * a table: each row fills a fresh job and names the whole line expected, so a moved option, a lost
 * quote or an extra space fails that row alone. The separate test at the end covers jobs that lack
 * the executable or the output path, where the line already held by the job must stay.
 */
#include <gtest/gtest.h>

#include <functional>

#include "engine/encoder_job.h"

namespace tessivo {
namespace {

constexpr const char* kExe = R"(C:\ffmpeg\ffmpeg.exe)";

// Leaves the output path and the bitrate to the row. A row calls this first and then overrides:
// the second row turns 1280x720 at 30 into 1920x1080 at 60.
void RecordingBase(EncoderJob& job) {
    job.inputFormat = "rawvideo";
    job.inputPixelFormat = "rgba";
    job.inputFrameRate = 30;
    job.width = 1280;
    job.height = 720;
    job.outputPixelFormat = "yuv420p";
    job.videoCodec = "libx264";
    job.outputFrameRate = 30;
}

struct Case {
    const char* name;
    std::function<void(EncoderJob&)> fill;
    const char* expected;
};

// GCC 12 at -O3 reports a false -Wrestrict (GCC bug 105329) in the assignments of one-character
// literals to std::string in these lambdas; clang has no such warning.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
const Case kCases[] = {
    {"a 720p recording",
     [](EncoderJob& job) {
         RecordingBase(job);
         job.outputPath = R"(D:\rec\take1.mp4)";
         job.videoBitrateKbps = 5000;
     },
     R"("C:\ffmpeg\ffmpeg.exe" -y -f rawvideo -pix_fmt rgba -r 30 -s 1280x720 -i - -pix_fmt yuv420p -vcodec libx264 -r 30 -b:v 5000k "D:\rec\take1.mp4")"},
    {"a lossless, flipped 1080p60 recording",
     [](EncoderJob& job) {
         RecordingBase(job);
         job.inputFrameRate = job.outputFrameRate = 60;
         job.width = 1920;
         job.height = 1080;
         job.preset = "ultrafast";
         job.crf = 0;
         job.videoFilter = "vflip";
         job.videoBitrateKbps = 8000;
         job.outputPath = R"(D:\rec\take2.mkv)";
     },
     R"("C:\ffmpeg\ffmpeg.exe" -y -f rawvideo -pix_fmt rgba -r 60 -s 1920x1080 -i - -pix_fmt yuv420p -vcodec libx264 -preset ultrafast -crf 0 -vf vflip -r 60 -b:v 8000k "D:\rec\take2.mkv")"},
    {"raw audio from standard input",
     [](EncoderJob& job) {
         job.outputPath = R"(D:\rec\voice.wav)";
         job.inputFormat = "f32le";
         job.audioSampleRate = 48000;
         job.audioChannels = 2;
     },
     R"("C:\ffmpeg\ffmpeg.exe" -y -f f32le -ar 48000 -ac 2 -i - "D:\rec\voice.wav")"},
    {"two inputs, video copied",
     [](EncoderJob& job) {
         job.outputPath = R"(D:\rec\final.mp4)";
         job.primaryInput = R"(D:\rec\take1.mp4)";
         job.secondInput = R"(D:\rec\voice.wav)";
         job.videoCodec = "copy";
         // The bitrate is written even though the video is copied: the builder drops no option
         // because of another one's value.
         job.videoBitrateKbps = 2500;
     },
     R"("C:\ffmpeg\ffmpeg.exe" -y -i "D:\rec\take1.mp4" -i "D:\rec\voice.wav" -vcodec copy -b:v 2500k "D:\rec\final.mp4")"},
    {"only the two paths", [](EncoderJob& job) { job.outputPath = R"(D:\a.mp4)"; },
     R"("C:\ffmpeg\ffmpeg.exe" -y -i - "D:\a.mp4")"},
    {"width without height writes no size, negatives are written",
     [](EncoderJob& job) {
         job.outputPath = R"(D:\a.mp4)";
         job.inputFrameRate = -5;
         job.width = 640;
         // A job whose crf is left alone gets no -crf, so the mark for an unset crf can be neither
         // this -2 nor the 0 of the next crf row.
         job.crf = -2;
     },
     R"("C:\ffmpeg\ffmpeg.exe" -y -r -5 -i - -crf -2 "D:\a.mp4")"},
    {"height without width writes no size",
     [](EncoderJob& job) {
         job.outputPath = "o";
         job.height = 480;
     },
     R"("C:\ffmpeg\ffmpeg.exe" -y -i - "o")"},
    {"crf 0 is an ordinary value",
     [](EncoderJob& job) {
         job.outputPath = "o";
         job.crf = 0;
     },
     R"("C:\ffmpeg\ffmpeg.exe" -y -i - -crf 0 "o")"},
    {"output rate alone stands after the inputs",
     [](EncoderJob& job) {
         job.outputPath = "o";
         job.outputFrameRate = 24;
     },
     R"("C:\ffmpeg\ffmpeg.exe" -y -i - -r 24 "o")"},
    {"input rate alone stands before the inputs",
     [](EncoderJob& job) {
         job.outputPath = "o";
         // FFmpeg applies an option to the next file named, so the place decides the meaning: 24
         // before -i is the input's rate, while the same 24 after it, in the row above, is the
         // output's.
         job.inputFrameRate = 24;
     },
     R"("C:\ffmpeg\ffmpeg.exe" -y -r 24 -i - "o")"},
    {"second input without a first reads standard input first",
     [](EncoderJob& job) {
         job.outputPath = "o";
         // With no primaryInput the first input falls back to "-", which makes this file the
         // second input.
         job.secondInput = "b.wav";
     },
     R"("C:\ffmpeg\ffmpeg.exe" -y -i - -i "b.wav" "o")"},
    {"a leading space in a value is kept",
     [](EncoderJob& job) {
         job.outputPath = "o";
         // Paths are quoted but option values are not, so two spaces follow -vf in the expected
         // line.
         job.videoFilter = " hflip";
     },
     R"("C:\ffmpeg\ffmpeg.exe" -y -i - -vf  hflip "o")"},
    {"every option in its place",
     [](EncoderJob& job) {
         // Every field gets a value of its own, so two swapped options cannot cancel out: input
         // rate 1 must stand before the inputs and output rate 7 after them.
         job.outputPath = "o";
         job.inputFormat = "if";
         job.inputPixelFormat = "ip";
         job.inputFrameRate = 1;
         job.width = 2;
         job.height = 3;
         job.audioSampleRate = 4;
         job.audioChannels = 5;
         job.primaryInput = "a";
         job.secondInput = "b";
         job.outputPixelFormat = "op";
         job.videoCodec = "vc";
         job.audioCodec = "ac";
         job.preset = "pr";
         job.crf = 6;
         job.videoFilter = "vf";
         job.outputFrameRate = 7;
         job.videoBitrateKbps = 8;
         job.tune = "tu";
         job.outputFormat = "of";
     },
     R"("C:\ffmpeg\ffmpeg.exe" -y -f if -pix_fmt ip -r 1 -s 2x3 -ar 4 -ac 5 -i "a" -i "b" -pix_fmt op -vcodec vc -acodec ac -preset pr -crf 6 -vf vf -r 7 -b:v 8k -tune tu -f of "o")"},
    {"host paths are quoted safely",
     [](EncoderJob& job) {
         job.executablePath = R"(C:\tools\)";
         job.outputPath = R"(my "best" take.mp4)";
         job.primaryInput = R"(C:\in\)";
     },
     R"("C:\tools\\" -y -i "C:\in\\" "my \"best\" take.mp4")"},
};
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// GoogleTest finds this by argument type and prints the row's name for a failed case instead of
// the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class BuildCommandLineTest : public ::testing::TestWithParam<Case> {};

TEST_P(BuildCommandLineTest, ComposesTheExpectedLine) {
    EncoderJob job;
    job.executablePath = kExe;
    // Must come after the default executable is set, because the last row replaces it.
    GetParam().fill(job);
    EXPECT_EQ(BuildCommandLine(job).commandLine, GetParam().expected);
    // Composed anew from the fields, never appended to.
    EXPECT_EQ(BuildCommandLine(job).commandLine, GetParam().expected);
}

// Test names cannot hold the spaces and commas of the row names, so the index is used: the first
// row is case0.
INSTANTIATE_TEST_SUITE_P(Table, BuildCommandLineTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(BuildCommandLine, MissingExecutableOrOutputLeavesTheLineAsItWas) {
    EncoderJob job;
    job.outputPath = "o";
    EXPECT_EQ(BuildCommandLine(job).commandLine, "");

    // Drops the output path set above, so that only the executable is present this time.
    job = EncoderJob{};
    job.executablePath = kExe;
    EXPECT_EQ(BuildCommandLine(job).commandLine, "");

    job.outputPath = "o";
    const std::string built = BuildCommandLine(job).commandLine;
    job.outputPath.clear();
    // Had the builder composed anything before its check, this codec would show up in the line.
    // The copy in built keeps the earlier text for the comparison.
    job.videoCodec = "changed";
    EXPECT_EQ(BuildCommandLine(job).commandLine, built);
}

}  // namespace
}  // namespace tessivo
