// A recording longer than an hour, fed faster than real time: past 2^32 microseconds (71.6
// minutes) the times still fit, the file is finished in place, and at its end the sound is still
// on its flashes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "e2e/flash_and_click.h"
#include "support/media_tools.h"
#include "support/recorder_settings.h"
#include "support/test_support.h"
#include "tessivo/tessivo.h"

namespace {

constexpr std::int32_t kWidth = 64;
constexpr std::int32_t kHeight = 48;
constexpr std::int32_t kFrameRate = 30;
constexpr std::int32_t kSampleRate = 12000;  // a whole number of sample frames a frame
constexpr std::int32_t kChannels = 1;
constexpr std::int32_t kMinutes = 75;
constexpr std::int32_t kLongestWaitMs = 600'000;

std::string Probe(const std::string& path, const char* entries, const char* stream) {
    return tessivo::test::RunTool({"ffprobe", "-v", "error", "-select_streams", stream,
                                   "-show_entries", entries, "-of",
                                   "default=noprint_wrappers=1:nokey=1",
                                   tessivo::test::ToolPath(path)});
}

TEST(RecorderLongE2e, SeventyFiveMinutesKeepEveryFrameAndTheSoundInStepAtTheEnd) {
    tessivo::test::ScratchDir scratch;
    const std::string output = scratch.File("long.mp4");
    TessivoRecorderSettings settings = tessivo::test::WithSound(
        tessivo::test::WithRate(tessivo::test::RecorderSettings(tessivo::test::LibraryFfmpeg(),
                                                                output.c_str(), kWidth, kHeight),
                                kFrameRate, 1),
        kSampleRate, kChannels);
    settings.speed = 10;
    void* recorder = Tessivo_StartRecorder(&settings);
    ASSERT_NE(recorder, nullptr);
    const std::vector<std::uint8_t> white = tessivo::test::MarkFrame(kWidth, kHeight, true);
    const std::vector<std::uint8_t> black = tessivo::test::MarkFrame(kWidth, kHeight, false);
    constexpr std::int32_t kSamplesPerFrame = kSampleRate / kFrameRate;
    constexpr std::int32_t kFrames = kMinutes * 60 * kFrameRate;
    for (std::int32_t frame = 0; frame < kFrames; ++frame) {
        const bool flash = tessivo::test::IsFlashFrame(frame, kFrameRate);
        // The host's clock, in microseconds: past 2^32 in the last few minutes.
        const std::int64_t timeUs = std::int64_t{frame} * 1'000'000 / kFrameRate;
        ASSERT_EQ(Tessivo_RecordVideoFrame(recorder, (flash ? white : black).data(), timeUs), 1);
        const std::vector<float> sound = tessivo::test::ClickSamples(
            std::int64_t{frame} * kSamplesPerFrame, kSamplesPerFrame, kSampleRate, kChannels);
        ASSERT_EQ(Tessivo_RecordAudio(recorder, sound.data(), kSamplesPerFrame, timeUs), 1);
    }
    ASSERT_EQ(Tessivo_StopRecorder(recorder), 1);
    ASSERT_EQ(Tessivo_WaitForExit(recorder, kLongestWaitMs), 1);
    Tessivo_CleanRecorder(recorder);

    EXPECT_EQ(Probe(output, "stream=nb_frames", "v:0"), std::to_string(kFrames) + "\n");
    EXPECT_NEAR(std::stod(Probe(output, "stream=duration", "a:0")), kMinutes * 60.0, 0.2);
    // The last twenty seconds, copied out as they are: each click within a frame of its flash.
    const std::string tail = scratch.File("tail.mkv");
    tessivo::test::RunTool({"ffmpeg", "-v", "error", "-y", "-sseof", "-20", "-i",
                            tessivo::test::ToolPath(output), "-c", "copy",
                            tessivo::test::ToolPath(tail)});
    tessivo::test::Marks marks = tessivo::test::ReadMarks(tail);
    // The copy starts the picture at the keyframe before the sound's first packet: a flash
    // before the first click has its click before the tail.
    while (!marks.clicks.empty() && !marks.flashes.empty() &&
           marks.flashes.front() < marks.clicks.front() - 0.5) {
        marks.flashes.erase(marks.flashes.begin());
    }
    EXPECT_GE(marks.flashes.size(), 19u);
    EXPECT_TRUE(tessivo::test::ClicksOnFlashes(marks, int(marks.flashes.size()), kFrameRate));
}

}  // namespace
