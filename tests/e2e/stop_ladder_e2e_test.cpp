// The stop ladder with the real FFmpeg: one that waits on a server which took its connection and
// never answers stays on after its input has ended, until the ladder reaches it at the deadline.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "e2e/loopback.h"
#include "support/media_tools.h"
#include "support/recorder_settings.h"
#include "support/stop_ladder.h"
#include "support/test_support.h"
#include "tessivo/tessivo.h"

namespace {

constexpr std::int32_t kWidth = 64;
constexpr std::int32_t kHeight = 36;
// A bound against a hang only: a Wine server that has just started may hold a new process a while.
constexpr auto kLongestConnecting = std::chrono::seconds(120);

// FFmpeg reads some twenty frames before it opens its output, and then waits in the stream's
// handshake: on POSIX the ask stops it; on Windows force ends it.
TEST(StopLadderE2e, AnFfmpegHeldByASilentServerIsEndedAtTheDeadline) {
    tessivo::test::SilentServer server;
    ASSERT_GT(server.port(), 0);
    const std::string address = "rtmp://127.0.0.1:" + std::to_string(server.port()) + "/live/x";
    const TessivoRecorderSettings settings = tessivo::test::WithRate(
        tessivo::test::RecorderSettings(tessivo::test::LibraryFfmpeg(), address.c_str(), kWidth,
                                        kHeight),
        30, 1);
    void* recorder = Tessivo_StartRecorder(&settings);
    ASSERT_NE(recorder, nullptr);
    const std::vector<std::uint8_t> frame(kWidth * kHeight * 4, 0x80);
    const auto connecting = std::chrono::steady_clock::now() + kLongestConnecting;
    while (!server.AwaitConnection(10) && std::chrono::steady_clock::now() < connecting) {
        ASSERT_EQ(Tessivo_RecordVideoFrame(recorder, frame.data(), -1), 1);
    }
    ASSERT_TRUE(server.AwaitConnection(0)) << "FFmpeg never connected";

    EXPECT_EQ(Tessivo_FinishSession(recorder, 200), tessivo::test::FinishWhereAsked());
    EXPECT_TRUE(tessivo::test::ChildrenOfThisProcess().empty() ||
                tessivo::test::AwaitChildrenExited());
    EXPECT_EQ(Tessivo_RecordVideoFrame(recorder, frame.data(), -1), 0);
    EXPECT_EQ(Tessivo_WaitForExit(recorder, 0), 0);
    Tessivo_CleanRecorder(recorder);
}

}  // namespace
