// The recorder streaming live through nginx's RTMP module, as a streaming service relays it: a
// viewer that joins a running stream gets a picture it can decode and the sound, which it can
// only once a keyframe follows its joining soon. Built where nginx runs beside the tests: a
// Windows build under Wine gets no handle of a Linux program it starts, so it could not end one.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e/ffprobe.h"
#include "e2e/nginx_rtmp.h"
#include "support/child_program.h"
#include "support/media_tools.h"
#include "support/recorder_settings.h"
#include "support/test_support.h"
#include "tessivo/tessivo.h"

namespace {

using tessivo::test::ChildProgram;

constexpr std::int32_t kWidth = 160;
constexpr std::int32_t kHeight = 96;
constexpr std::int32_t kRate = 25;
constexpr std::int32_t kSampleRate = 48000;
constexpr std::int32_t kChunkFrames = kSampleRate / kRate;
// The viewer joins once FFmpeg has encoded this many frames: past the first keyframe.
constexpr std::int64_t kFramesBeforeTheViewer = kRate;
constexpr int kViewerSeconds = 3;
// A bound against a hang: the host streams until the viewer is done, at most this long.
constexpr auto kLongestStream = std::chrono::seconds(120);
constexpr std::int32_t kLongestWaitMs = 240'000;

std::int64_t EncodedFrames(void* recorder) {
    TessivoRecorderStats stats{};
    stats.structSize = sizeof stats;
    return Tessivo_GetRecorderStats(recorder, &stats) == 1 ? stats.encodedFrames : -1;
}

std::vector<std::uint8_t> MovingFrame(int index) {
    std::vector<std::uint8_t> frame(std::size_t(kWidth) * kHeight * 4);
    for (std::size_t i = 0; i < frame.size(); ++i) {
        frame[i] = static_cast<std::uint8_t>(i % 4 == 3 ? 255 : (i / 4 + index * 5) % 253);
    }
    return frame;
}

// FFmpeg playing the stream for a few seconds, copying what it receives into a file.
std::unique_ptr<ChildProgram> StartViewer(const std::string& url, const std::string& received) {
    return std::make_unique<ChildProgram>(
        std::vector<std::string>{tessivo::test::LibraryFfmpegPath(), "-nostdin", "-v", "error",
                                 "-i", url, "-t", std::to_string(kViewerSeconds), "-c", "copy",
                                 "-y", received},
        "", received + ".log");
}

TEST(RecorderLiveE2e, AViewerWhoJoinsLateGetsADecodablePictureAndTheSound) {
    if (!tessivo::test::NginxRtmp::Installed()) {
        GTEST_SKIP() << "nginx and its RTMP module are not installed (scripts/install-deps.sh)";
    }
    tessivo::test::ScratchDir scratch;
    tessivo::test::NginxRtmp server(tessivo::test::Utf8Of(scratch.path()));
    ASSERT_TRUE(server.listening()) << "nginx with its RTMP module (libnginx-mod-rtmp) did not "
                                       "start:\n"
                                    << server.Log();
    const std::string url = server.Url("late");
    const std::string received = scratch.File("viewer.flv");
    const TessivoRecorderSettings settings = tessivo::test::WithSound(
        tessivo::test::WithRate(tessivo::test::RecorderSettings(tessivo::test::LibraryFfmpeg(),
                                                                url.c_str(), kWidth, kHeight),
                                kRate, 1),
        kSampleRate, 2);
    void* recorder = Tessivo_StartRecorder(&settings);
    ASSERT_NE(recorder, nullptr);

    // A live host: each frame and its sound when the clock reaches it, stamped with that time.
    const std::vector<float> tone(std::size_t(kChunkFrames) * 2, 0.25f);
    std::unique_ptr<ChildProgram> viewer;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; !(viewer && viewer->AwaitExit(0)); ++i) {
        const auto due = start + std::chrono::microseconds(std::int64_t{i} * 1'000'000 / kRate);
        ASSERT_LT(due - start, kLongestStream) << "the viewer did not finish";
        std::this_thread::sleep_until(due);
        const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now() - start);
        ASSERT_EQ(Tessivo_RecordVideoFrame(recorder, MovingFrame(i).data(), now.count()), 1);
        ASSERT_EQ(Tessivo_RecordAudio(recorder, tone.data(), kChunkFrames, -1), 1);
        if (!viewer && EncodedFrames(recorder) >= kFramesBeforeTheViewer) {
            viewer = StartViewer(url, received);
            ASSERT_TRUE(viewer->started());
        }
    }
    EXPECT_EQ(viewer->exitCode(), 0) << tessivo::test::ReadWholeFile(received + ".log");
    EXPECT_EQ(Tessivo_StopRecorder(recorder), 1);
    EXPECT_EQ(Tessivo_WaitForExit(recorder, kLongestWaitMs), 1);
    Tessivo_CleanRecorder(recorder);

    const auto picture = tessivo::test::ProbeVideo(received);
    ASSERT_TRUE(picture) << "the viewer received no picture";
    EXPECT_EQ(picture->codecName, "h264");
    EXPECT_GT(picture->framesDecoded, 0) << "no picture the viewer could decode";
    const auto sound = tessivo::test::ProbeAudio(received);
    ASSERT_TRUE(sound) << "the viewer received no sound";
    EXPECT_EQ(sound->codecName, "aac");
    EXPECT_FALSE(tessivo::test::DecodeAudioFloats(received).empty());
}

}  // namespace
