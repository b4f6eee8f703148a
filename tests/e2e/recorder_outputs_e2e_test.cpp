// A second output with the real FFmpeg: an address that nobody answers, written to add an output
// of its own to the tee, ends alone; the file is whole and nothing else is written.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/ffprobe.h"
#include "e2e/loopback.h"
#include "support/media_tools.h"
#include "support/recorder_settings.h"
#include "support/test_support.h"
#include "tessivo/tessivo.h"

namespace {

constexpr std::int32_t kLongestWaitMs = 240'000;

TEST(RecorderOutputsE2e, AnAddressThatTriesToAddAnOutputEndsAloneAndTheFileIsWhole) {
    tessivo::test::ScratchDir scratch;
    const std::string file = scratch.File("recording.mp4");
    const std::string stolen = scratch.File("stolen.mp4");
    const int port = tessivo::test::FreeLoopbackPort();
    ASSERT_GT(port, 0);
    // Nothing listens on the port: the connection is refused.
    const std::string address =
        "rtmp://127.0.0.1:" + std::to_string(port) + "/live/x|[f=mp4]" + stolen;
    TessivoRecorderSettings settings = tessivo::test::WithRate(
        tessivo::test::RecorderSettings(tessivo::test::LibraryFfmpeg(), file.c_str(), 64, 48), 25,
        1);
    settings.alsoStreamTo = address.c_str();
    void* recorder = Tessivo_StartRecorder(&settings);
    ASSERT_NE(recorder, nullptr);
    const std::vector<std::uint8_t> frame(64 * 48 * 4, 0x80);
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(Tessivo_RecordVideoFrame(recorder, frame.data(), -1), 1);
    }
    EXPECT_EQ(Tessivo_StopRecorder(recorder), 1);
    EXPECT_EQ(Tessivo_WaitForExit(recorder, kLongestWaitMs), 1);
    char messages[16384];
    ASSERT_EQ(Tessivo_GetMessages(recorder, messages, sizeof messages), 1);
    // FFmpeg 5.1's tee says so; 4.1's fifo, which opens the stream, says it alone, naming the
    // address whole.
    const std::string said = messages;
    EXPECT_TRUE(said.find("Slave muxer #1 failed") != std::string::npos ||
                said.find("Error opening " + address) != std::string::npos)
        << said;
    Tessivo_CleanRecorder(recorder);

    const auto recorded = tessivo::test::ProbeVideo(file);
    ASSERT_TRUE(recorded);
    EXPECT_EQ(recorded->framesDecoded, 50);
    EXPECT_FALSE(std::filesystem::exists(tessivo::test::PathOf(stolen)));
}

}  // namespace
