// The demo program run as a newcomer runs it, with small settings: what it leaves in its folder,
// read back with ffprobe, and a stream to a real RTMP server on loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/ffprobe.h"
#include "e2e/rtmp_endpoint.h"
#include "support/test_support.h"

namespace {

using tessivo::test::ShellQuote;

struct DemoRun {
    int status = -1;
    std::string output;  // standard output
    std::string errors;  // standard error
};

DemoRun RunDemo(const tessivo::test::ScratchDir& scratch,
                const std::vector<std::string>& arguments) {
    std::string command = ShellQuote(TESSIVO_DEMO_PATH);
    for (const auto& argument : arguments) {
        command += ' ';
        command += ShellQuote(argument);
    }
    const std::string output = scratch.File("demo-stdout.txt");
    const std::string errors = scratch.File("demo-stderr.txt");
    DemoRun run;
    // Not a terminal: the progress comes as plain lines.
    run.status = std::stoi(tessivo::test::RunCommand(command + " >" + ShellQuote(output) + " 2>" +
                                                     ShellQuote(errors) + " </dev/null; echo $?"));
    run.output = tessivo::test::ReadWholeFile(output);
    run.errors = tessivo::test::ReadWholeFile(errors);
    return run;
}

TEST(DemoProgramRun, RecordsAVideoWithSoundItsCopyAndAThumbnail) {
    tessivo::test::ScratchDir scratch;
    const std::string folder = scratch.File("demo out");  // a space, as users' folders have
    const DemoRun run = RunDemo(scratch, {"--out", folder, "--size", "320x240", "--seconds", "1"});
    ASSERT_EQ(run.status, 0) << run.output << run.errors;

    const std::string recording = folder + "/demo.mp4";
    EXPECT_EQ(tessivo::test::StreamTypes(recording), (std::vector<std::string>{"video", "audio"}));
    const auto video = tessivo::test::ProbeVideo(recording);
    ASSERT_TRUE(video.has_value());
    EXPECT_EQ(video->codecName, "h264");
    EXPECT_EQ(video->width, 320);
    EXPECT_EQ(video->height, 240);
    EXPECT_EQ(video->framesDecoded, 30);
    const auto audio = tessivo::test::ProbeAudio(recording);
    ASSERT_TRUE(audio.has_value());
    EXPECT_EQ(audio->channels, 2);
    EXPECT_NEAR(audio->durationSeconds, 1.0, 0.1);

    // The muxing job copied the picture, packet for packet, and kept the sound.
    const std::string copy = folder + "/demo-copy.mkv";
    EXPECT_EQ(tessivo::test::FormatName(copy), "matroska,webm");
    EXPECT_EQ(tessivo::test::VideoPacketDigests(copy),
              tessivo::test::VideoPacketDigests(recording));
    EXPECT_EQ(tessivo::test::StreamTypes(copy), (std::vector<std::string>{"video", "audio"}));

    const auto thumbnail = tessivo::test::ProbeVideo(folder + "/thumbnail.jpg");
    ASSERT_TRUE(thumbnail.has_value());
    EXPECT_EQ(thumbnail->codecName, "mjpeg");
    EXPECT_EQ(thumbnail->width, 320);

    // The summary names every file in the folder, and a pipe gets lines, not a redrawn bar.
    std::vector<std::string> written;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        written.push_back(entry.path().filename().string());
    }
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written, (std::vector<std::string>{"demo-copy.mkv", "demo.mp4", "thumbnail.jpg"}));
    for (const auto& name : written) {
        EXPECT_NE(run.output.find(name), std::string::npos) << name << "\n" << run.output;
    }
    EXPECT_NE(run.output.find("30 of 30 frames"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("blocked in writes"), std::string::npos) << run.output;
    // The recorder's figures, FFmpeg's own count read from its last progress report.
    EXPECT_NE(run.output.find("0 dropped"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("FFmpeg encoded 30 frames"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find('\r'), std::string::npos);
}

TEST(DemoProgramRun, AnFfmpegThatIsNotThereFailsWithAnExplanation) {
    tessivo::test::ScratchDir scratch;
    const DemoRun run = RunDemo(scratch, {"--out", scratch.File("out"), "--size", "64x64",
                                          "--seconds", "1", "--ffmpeg", scratch.File("no-ffmpeg")});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.errors.find("refused the recording (refusal 4)"), std::string::npos)
        << run.errors;
    EXPECT_NE(run.errors.find("no-ffmpeg"), std::string::npos) << run.errors;
}

TEST(DemoProgramRun, StreamsToAnRtmpServerInsteadOfRecording) {
    tessivo::test::ScratchDir scratch;
    tessivo::test::RtmpEndpoint server(scratch.File("received.flv"));
    ASSERT_TRUE(server.listening());
    const std::string folder = scratch.File("not made");
    const DemoRun run = RunDemo(scratch, {"--rtmp", server.url(), "--out", folder, "--size",
                                          "160x96", "--seconds", "1", "--fps", "10"});
    ASSERT_EQ(run.status, 0) << run.output << run.errors;
    ASSERT_TRUE(server.AwaitFinished());
    const auto video = tessivo::test::ProbeVideo(server.receivedPath());
    ASSERT_TRUE(video.has_value());
    EXPECT_EQ(video->codecName, "h264");
    EXPECT_EQ(video->framesDecoded, 10);
    EXPECT_FALSE(std::filesystem::exists(folder));
}

}  // namespace
