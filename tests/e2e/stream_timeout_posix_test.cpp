// A stream whose server stops reading: FFmpeg streaming the recorder to the loopback RTMP
// endpoint, which is then stopped (SIGSTOP) with its connection left open, as a server that hangs
// leaves it. FFmpeg's write times out and FFmpeg gives up and exits, instead of waiting for ever,
// and the recorder's writes turn 0.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "e2e/rtmp_endpoint.h"
#include "support/media_tools.h"
#include "support/recorder_settings.h"
#include "support/test_support.h"
#include "tessivo/tessivo.h"

namespace {

constexpr std::int32_t kWidth = 320;
constexpr std::int32_t kHeight = 240;
// Bounds against a hang only.
constexpr auto kLongestStreaming = std::chrono::seconds(60);
constexpr auto kLongestGivingUp = std::chrono::seconds(120);
constexpr std::int32_t kLongestFinishMs = 60'000;

std::int64_t OutputBytes(void* recorder) {
    TessivoRecorderStats stats{};
    stats.structSize = sizeof stats;
    Tessivo_GetRecorderStats(recorder, &stats);
    return stats.outputBytes;
}

std::string Messages(void* recorder) {
    char messages[4096];
    return Tessivo_GetMessages(recorder, messages, sizeof messages) == 1 ? messages : "";
}

// Stops the server for as long as it lives, and lets it go on before its end.
class StoppedServer {
public:
    explicit StoppedServer(std::int64_t id) : pid_(static_cast<pid_t>(id)) { kill(pid_, SIGSTOP); }
    ~StoppedServer() { kill(pid_, SIGCONT); }
    StoppedServer(const StoppedServer&) = delete;
    StoppedServer& operator=(const StoppedServer&) = delete;

private:
    pid_t pid_;
};

// Lossless noise: some hundred kilobytes a frame, so that the connection's buffers are full soon
// after the server stops. The recorder's thread feeds FFmpeg, and a queue that drops keeps the
// test's own writes from waiting, so that its bound holds even when FFmpeg never gives up; they
// turn 0 once the recorder's thread has seen FFmpeg's end.
TEST(StreamTimeoutE2e, AServerThatStopsReadingMakesFfmpegGiveUpAndTheWritesTurnZero) {
    tessivo::test::ScratchDir scratch;
    tessivo::test::RtmpEndpoint server(scratch.File("received.flv"));
    ASSERT_TRUE(server.listening());
    TessivoRecorderSettings settings = tessivo::test::WithRate(
        tessivo::test::RecorderSettings(tessivo::test::LibraryFfmpeg(), server.url().c_str(),
                                        kWidth, kHeight),
        30, 1);
    settings.encoderKind = TESSIVO_ENCODER_H264_LOSSLESS;
    settings.queueFrames = 4;
    settings.dropWhenFull = 1;
    void* recorder = Tessivo_StartRecorder(&settings);
    ASSERT_NE(recorder, nullptr);
    std::vector<std::vector<std::uint8_t>> noise(4,
                                                 std::vector<std::uint8_t>(kWidth * kHeight * 4));
    std::mt19937 random(7);
    for (auto& frame : noise) {
        for (auto& byte : frame) byte = static_cast<std::uint8_t>(random());
    }
    std::size_t next = 0;
    auto write = [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return Tessivo_RecordVideoFrame(recorder, noise[next++ % 4].data(), -1);
    };

    // Streaming: the server has taken the first of it.
    const auto streaming = std::chrono::steady_clock::now() + kLongestStreaming;
    while (OutputBytes(recorder) <= 0 && std::chrono::steady_clock::now() < streaming) {
        ASSERT_EQ(write(), 1) << Messages(recorder);
    }
    ASSERT_GT(OutputBytes(recorder), 0) << "FFmpeg never streamed";

    {
        StoppedServer stopped(server.serverId());
        const auto givingUp = std::chrono::steady_clock::now() + kLongestGivingUp;
        bool refused = false;
        while (!refused && std::chrono::steady_clock::now() < givingUp) refused = write() == 0;
        // FFmpeg has given up: it may still be closing its connection, which times out too, and
        // then ends by itself. The deadline only bounds the test.
        EXPECT_EQ(Tessivo_FinishSession(recorder, kLongestFinishMs), TESSIVO_FINISH_FAILED);
        EXPECT_TRUE(refused) << "the writes still went on into a server that stopped";
        EXPECT_NE(Messages(recorder).find("timed out"), std::string::npos) << Messages(recorder);
    }
    Tessivo_CleanRecorder(recorder);
}

}  // namespace
