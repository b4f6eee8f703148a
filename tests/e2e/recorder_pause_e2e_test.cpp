// A recording paused three times, read back with ffprobe and ffmpeg: the file holds the host's
// twelve seconds less the paused ones, back to back, every flash that was not paused and its
// click in step with it, whether the host gives its own times or "right after the previous".
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "e2e/ffprobe.h"
#include "e2e/flash_and_click.h"
#include "support/media_tools.h"
#include "support/recorder_settings.h"
#include "support/test_support.h"
#include "tessivo/tessivo.h"

namespace {

constexpr std::int32_t kWidth = 320;
constexpr std::int32_t kHeight = 240;
constexpr std::int32_t kFrameRate = 30;
constexpr std::int32_t kSampleRate = 48000;
constexpr std::int32_t kChannels = 2;
constexpr std::int32_t kFrameSamples = kSampleRate / kFrameRate;
constexpr std::int64_t kMicrosecondsPerSecond = 1'000'000;
constexpr std::int32_t kLongestWaitMs = 240'000;
constexpr int kHostFrames = 12 * kFrameRate;

// The host's frames [first, end) come while paused: 2.4 s to 4.7 s (the marks at 3 and 4 s),
// 6.6 s to 7 s (resumed on the mark at 7 s, which comes 0.6 s after the one at 6 s: the clicks'
// reading takes sound closer than half a second for one click) and 8 s to 10.2 s (paused on the
// mark at 8 s, and those at 9 and 10 s).
struct PausedSpan {
    int first;
    int end;
};
constexpr PausedSpan kPauses[] = {{72, 141}, {198, 210}, {240, 306}};
// Where the marks the pauses leave fall in the file: the host's second less what was paused
// before it.
const std::vector<double> kFlashSeconds = {0, 1, 2, 5 - 2.3, 6 - 2.3, 7 - 2.7, 11 - 4.9};
constexpr int kRecordedFrames = kHostFrames - 69 - 12 - 66;

bool PausedAt(int frame) {
    for (const PausedSpan& span : kPauses) {
        if (frame >= span.first && frame < span.end) return true;
    }
    return false;
}

struct Feed {
    const char* name;
    bool frameTimes;  // else every frame "right after the previous"
    bool soundTimes;
};

void PrintTo(const Feed& feed, std::ostream* out) { *out << feed.name; }

// One thread: each frame, then its sound in two calls of 1000 and 600 sample frames, pausing and
// resuming between two frames. The number of calls refused.
int WriteHostsTwelveSeconds(void* recorder, const Feed& feed) {
    const std::vector<std::uint8_t> white = tessivo::test::MarkFrame(kWidth, kHeight, true);
    const std::vector<std::uint8_t> black = tessivo::test::MarkFrame(kWidth, kHeight, false);
    int refused = 0;
    for (int frame = 0; frame < kHostFrames; ++frame) {
        const bool paused = PausedAt(frame);
        if (paused != (frame > 0 && PausedAt(frame - 1))) {
            refused += Tessivo_PauseRecorder(recorder, paused ? 1 : 0) != 1;
        }
        const auto& picture = tessivo::test::IsFlashFrame(frame, kFrameRate) ? white : black;
        const std::int64_t frameUs = std::int64_t{frame} * kMicrosecondsPerSecond / kFrameRate;
        refused +=
            Tessivo_RecordVideoFrame(recorder, picture.data(), feed.frameTimes ? frameUs : -1) != 1;
        std::int64_t first = std::int64_t{frame} * kFrameSamples;
        for (const std::int32_t count : {1000, kFrameSamples - 1000}) {
            const std::vector<float> samples =
                tessivo::test::ClickSamples(first, count, kSampleRate, kChannels);
            const std::int64_t us = first * kMicrosecondsPerSecond / kSampleRate;
            refused += Tessivo_RecordAudio(recorder, samples.data(), count,
                                           feed.soundTimes ? us : -1) != 1;
            first += count;
        }
    }
    return refused;
}

class RecorderPauseE2e : public ::testing::TestWithParam<Feed> {};

TEST_P(RecorderPauseE2e, TheFileIsTheRecordedSpansBackToBackInStep) {
    tessivo::test::ScratchDir scratch;
    const std::string output = scratch.File("paused.mp4");
    const TessivoRecorderSettings settings = tessivo::test::WithSound(
        tessivo::test::WithRate(tessivo::test::RecorderSettings(tessivo::test::LibraryFfmpeg(),
                                                                output.c_str(), kWidth, kHeight),
                                kFrameRate, 1),
        kSampleRate, kChannels);
    void* recorder = Tessivo_StartRecorder(&settings);
    ASSERT_NE(recorder, nullptr);
    EXPECT_EQ(WriteHostsTwelveSeconds(recorder, GetParam()), 0);
    const TessivoRecorderStats stats = tessivo::test::StatsOf(recorder);
    EXPECT_EQ(stats.videoFramesAccepted, kRecordedFrames);
    EXPECT_EQ(stats.videoFramesDropped, kHostFrames - kRecordedFrames);
    EXPECT_EQ(stats.audioSampleFramesAccepted, std::int64_t{kRecordedFrames} * kFrameSamples);
    EXPECT_EQ(Tessivo_StopRecorder(recorder), 1);
    EXPECT_EQ(Tessivo_WaitForExit(recorder, kLongestWaitMs), 1);
    Tessivo_CleanRecorder(recorder);

    const auto video = tessivo::test::ProbeVideo(output);
    ASSERT_TRUE(video);
    EXPECT_EQ(video->framesDecoded, kRecordedFrames);
    const auto sound = tessivo::test::ProbeAudio(output);
    ASSERT_TRUE(sound);
    // The recorded seven seconds, and AAC's last packet at most.
    EXPECT_NEAR(sound->durationSeconds, double(kRecordedFrames) / kFrameRate, 0.025);
    const tessivo::test::Marks marks = tessivo::test::ReadMarks(output);
    EXPECT_EQ(marks.whiteFrames, int(kFlashSeconds.size())) << "a flash was repeated or lost";
    EXPECT_TRUE(tessivo::test::ClicksOnFlashes(marks, int(kFlashSeconds.size()), kFrameRate));
    ASSERT_EQ(marks.flashes.size(), kFlashSeconds.size());
    for (std::size_t i = 0; i < kFlashSeconds.size(); ++i) {
        EXPECT_NEAR(marks.flashes[i], kFlashSeconds[i], 0.5 / kFrameRate) << "flash " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Feeds, RecorderPauseE2e,
                         ::testing::Values(Feed{"HostsClock", true, true},
                                           Feed{"RightAfterThePrevious", false, false},
                                           Feed{"TimedFramesFollowingSound", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
