// A recording into a file and a stream at once, with the real FFmpeg and FFmpeg's own RTMP
// listener on loopback, whose server is killed, or stopped (SIGSTOP) with its connection left
// open, in the middle: the stream ends, FFmpeg says so, and the file goes on to hold every frame
// sent, whole. Built where the tests can stop a Linux program (not under Wine).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "e2e/ffprobe.h"
#include "e2e/rtmp_endpoint.h"
#include "support/media_tools.h"
#include "support/recorder_settings.h"
#include "support/test_support.h"
#include "tessivo/tessivo.h"

namespace {

// Lossless noise, some hundred kilobytes a frame, so that a stopped server's connection is full
// within a few seconds and the timeout starts.
constexpr std::int32_t kWidth = 320;
constexpr std::int32_t kHeight = 240;
constexpr std::int32_t kRate = 25;
constexpr std::int32_t kSampleRate = 48000;
constexpr std::int32_t kChunkFrames = kSampleRate / kRate;
// The server is disturbed once it has received this much, and the file goes on this many frames
// after the stream has gone.
constexpr std::uint64_t kReceivedBeforeDisturbing = 256 * 1024;
constexpr int kFramesAfterTheStream = kRate;
// Bounds against a hang only.
constexpr auto kLongestRecording = std::chrono::seconds(120);
constexpr std::int32_t kLongestWaitMs = 240'000;

std::string Messages(void* recorder) {
    std::vector<char> messages(64 * 1024);
    return Tessivo_GetMessages(recorder, messages.data(), std::int32_t(messages.size())) == 1
               ? messages.data()
               : "";
}

std::int64_t OutputBytes(void* recorder) {
    TessivoRecorderStats stats{};
    stats.structSize = sizeof stats;
    Tessivo_GetRecorderStats(recorder, &stats);
    return stats.outputBytes;
}

std::uint64_t SizeOf(const std::string& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(tessivo::test::PathOf(path), error);
    return error ? 0 : size;
}

struct Disturbance {
    const char* name;
    int signal;
};

// Printed by its name: gtest would print the struct's bytes, its padding among them.
void PrintTo(const Disturbance& disturbance, std::ostream* out) { *out << disturbance.name; }

class StreamBesideTheFileE2e : public ::testing::TestWithParam<Disturbance> {};

TEST_P(StreamBesideTheFileE2e, AStreamWhoseServerGoesAwayEndsAloneAndTheFileHoldsEveryFrame) {
    tessivo::test::ScratchDir scratch;
    tessivo::test::RtmpEndpoint server(scratch.File("received.flv"));
    ASSERT_TRUE(server.listening());
    const std::string file = scratch.File("recording.mp4");
    TessivoRecorderSettings settings = tessivo::test::WithSound(
        tessivo::test::WithRate(tessivo::test::RecorderSettings(tessivo::test::LibraryFfmpeg(),
                                                                file.c_str(), kWidth, kHeight),
                                kRate, 1),
        kSampleRate, 2);
    settings.encoderKind = TESSIVO_ENCODER_H264_LOSSLESS;
    settings.alsoStreamTo = server.url().c_str();
    void* recorder = Tessivo_StartRecorder(&settings);
    ASSERT_NE(recorder, nullptr);

    std::vector<std::vector<std::uint8_t>> noise(4,
                                                 std::vector<std::uint8_t>(kWidth * kHeight * 4));
    std::mt19937 random(11);
    for (auto& frame : noise) {
        for (auto& byte : frame) byte = static_cast<std::uint8_t>(random());
    }
    const std::vector<float> tone(std::size_t(kChunkFrames) * 2, 0.25f);

    // A live host, each frame at its time, until the stream has gone and a second more.
    const pid_t serverId = static_cast<pid_t>(server.serverId());
    bool disturbed = false;
    std::int64_t receivedFrames = -1;
    int framesAfter = -1;
    int sent = 0;
    const auto start = std::chrono::steady_clock::now();
    while (framesAfter < kFramesAfterTheStream) {
        const auto due = start + std::chrono::microseconds(std::int64_t{sent} * 1'000'000 / kRate);
        ASSERT_LT(due - start, kLongestRecording) << "the stream never ended:\n"
                                                  << Messages(recorder);
        std::this_thread::sleep_until(due);
        ASSERT_EQ(Tessivo_RecordVideoFrame(recorder, noise[sent % 4].data(), -1), 1)
            << Messages(recorder);
        ASSERT_EQ(Tessivo_RecordAudio(recorder, tone.data(), kChunkFrames, -1), 1);
        ++sent;
        if (!disturbed && SizeOf(server.receivedPath()) >= kReceivedBeforeDisturbing) {
            const auto received = tessivo::test::ProbeVideo(server.receivedPath());
            receivedFrames = received ? received->framesDecoded : 0;
            kill(serverId, GetParam().signal);
            disturbed = true;
        }
        if (framesAfter < 0 &&
            Messages(recorder).find("Slave muxer #1 failed") != std::string::npos) {
            framesAfter = 0;
        }
        if (framesAfter >= 0) ++framesAfter;
    }
    EXPECT_GT(OutputBytes(recorder), 0) << "the file's size";
    EXPECT_EQ(Tessivo_StopRecorder(recorder), 1);
    EXPECT_EQ(Tessivo_WaitForExit(recorder, kLongestWaitMs), 1) << Messages(recorder);
    EXPECT_NE(Messages(recorder).find("continuing with 1/2 slaves"), std::string::npos)
        << Messages(recorder);
    Tessivo_CleanRecorder(recorder);
    kill(serverId, SIGCONT);
    server.AwaitFinished();

    const auto recorded = tessivo::test::ProbeVideo(file);
    ASSERT_TRUE(recorded);
    EXPECT_EQ(recorded->framesDecoded, sent) << "the file lost frames to the stream";
    EXPECT_EQ(tessivo::test::FormatName(file), "mov,mp4,m4a,3gp,3g2,mj2");
    const auto sound = tessivo::test::ProbeAudio(file);
    ASSERT_TRUE(sound);
    EXPECT_NEAR(sound->durationSeconds, double(sent) / kRate, 0.1);
    // What the server had received before it went is a stream it can play.
    const auto received = tessivo::test::ProbeVideo(server.receivedPath());
    ASSERT_TRUE(received);
    EXPECT_EQ(received->codecName, "h264");
    EXPECT_GE(received->framesDecoded, receivedFrames);
    EXPECT_GT(received->framesDecoded, 0);
    EXPECT_LT(received->framesDecoded, sent);
}

INSTANTIATE_TEST_SUITE_P(Servers, StreamBesideTheFileE2e,
                         ::testing::Values(Disturbance{"Killed", SIGKILL},
                                           Disturbance{"Stopped", SIGSTOP}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
