// The recorder's instant replay with the real FFmpeg: files saved while the recording goes on hold
// the last seconds from the keyframe before them, their flashes and clicks in step, and nothing
// older; a recorder that keeps only the replay writes no output; the clean removes the private
// folder. The host feeds frames "right after the previous" as fast as FFmpeg takes them, and a
// save is repeated until it holds the frame before the last one sent: FFmpeg's tee lets a frame
// go to its outputs once the next one has come (and with it the sound after the frame), and
// writes the frames before it a moment after their calls.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/ffprobe.h"
#include "e2e/flash_and_click.h"
#include "support/media_tools.h"
#include "support/recorder_settings.h"
#include "support/test_support.h"
#include "tessivo/tessivo.h"

namespace {

using tessivo::test::ScratchDir;

constexpr std::int32_t kWidth = 64;
constexpr std::int32_t kHeight = 48;
constexpr std::int32_t kRate = 25;
constexpr std::int32_t kSampleRate = 48000;
constexpr std::int32_t kChannels = 2;
constexpr std::int32_t kChunkFrames = kSampleRate / kRate;
// Keyframes every 18 frames (0.72 s), so that no span starts on a flash, whose click would then
// begin in the sound packet before the cut.
constexpr std::int32_t kKeyframeIntervalMs = 700;
constexpr int kFramesPerKeyframe = 18;
constexpr std::int32_t kReplaySeconds = 2;
constexpr std::int32_t kLongestWaitMs = 240'000;
constexpr auto kLongestSave = std::chrono::seconds(120);

// The system's temporary folder, where the library makes its private one, is a scratch folder
// of the test's own for as long as the object lives.
class ScopedTemporaryFolder {
public:
    explicit ScopedTemporaryFolder(const std::string& folder)
        : savedTmpdir_(tessivo::test::GetEnvironment("TMPDIR")),
          savedTmp_(tessivo::test::GetEnvironment("TMP")) {
        tessivo::test::SetEnvironment("TMPDIR", folder);
        tessivo::test::SetEnvironment("TMP", folder);
    }
    ~ScopedTemporaryFolder() {
        Restore("TMPDIR", savedTmpdir_);
        Restore("TMP", savedTmp_);
    }
    ScopedTemporaryFolder(const ScopedTemporaryFolder&) = delete;
    ScopedTemporaryFolder& operator=(const ScopedTemporaryFolder&) = delete;

private:
    // An empty variable reads as none, to the library as to the test.
    static void Restore(const std::string& name, const std::string& value) {
        if (value.empty()) {
            tessivo::test::UnsetEnvironment(name);
        } else {
            tessivo::test::SetEnvironment(name, value);
        }
    }

    std::string savedTmpdir_;
    std::string savedTmp_;
};

int FoldersIn(const std::filesystem::path& folder) {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        count += entry.is_directory() ? 1 : 0;
    }
    return count;
}

// A host feeding flashes and clicks: frame i and its sound, each right after the previous.
class MarkedHost {
public:
    explicit MarkedHost(void* recorder) : recorder_(recorder) {}

    // Frames and sound up to frame `end`, not included.
    void FeedTo(int end) {
        for (; frame_ < end; ++frame_) {
            const bool flash = tessivo::test::IsFlashFrame(frame_, kRate);
            ASSERT_EQ(Tessivo_RecordVideoFrame(recorder_, Frame(flash).data(), -1), 1);
            FeedSound(1);
        }
    }

    // Sound alone, ahead of the picture: FFmpeg lets a frame go to its outputs once the sound
    // after it has come.
    void FeedSound(int chunks) {
        for (int i = 0; i < chunks; ++i, sample_ += kChunkFrames) {
            const std::vector<float> sound =
                tessivo::test::ClickSamples(sample_, kChunkFrames, kSampleRate, kChannels);
            ASSERT_EQ(Tessivo_RecordAudio(recorder_, sound.data(), kChunkFrames, -1), 1);
        }
    }

private:
    const std::vector<std::uint8_t>& Frame(bool flash) { return flash ? white_ : black_; }

    void* recorder_;
    int frame_ = 0;
    std::int64_t sample_ = 0;
    const std::vector<std::uint8_t> white_ = tessivo::test::MarkFrame(kWidth, kHeight, true);
    const std::vector<std::uint8_t> black_ = tessivo::test::MarkFrame(kWidth, kHeight, false);
};

int DecodedFrames(const std::string& path) {
    const auto probe = tessivo::test::ProbeVideo(path);
    return probe ? probe->framesDecoded : 0;
}

// Saves until the file ends on the flash sent last but one (the last frame, which FFmpeg holds,
// follows it) with the frames of the expected span: a save made while FFmpeg is still behind ends
// earlier, on a black frame or on an earlier flash with a span of another length. FFmpeg's own
// count of its frames cannot tell, as FFmpeg renews it only while frames come. Gives the frames of
// the last save and its marks.
int SaveUntilItEndsOnAFlash(void* recorder, const std::string& path, int expectedFrames,
                            tessivo::test::Marks& marks) {
    int held = 0;
    tessivo::test::WaitUntil(
        [&] {
            if (Tessivo_SaveReplay(recorder, path.c_str()) != 1) return false;
            held = DecodedFrames(path);
            marks = tessivo::test::ReadMarks(path);
            return held == expectedFrames && !marks.flashes.empty() &&
                   std::abs(marks.flashes.back() - double(held - 1) / kRate) < 0.5 / kRate;
        },
        kLongestSave);
    return held;
}

TessivoRecorderSettings ReplaySettings(const char* output) {
    TessivoRecorderSettings settings = tessivo::test::WithSound(
        tessivo::test::WithRate(tessivo::test::RecorderSettings(tessivo::test::LibraryFfmpeg(),
                                                                output, kWidth, kHeight),
                                kRate, 1),
        kSampleRate, kChannels);
    settings.keyframeIntervalMs = kKeyframeIntervalMs;
    settings.replaySeconds = kReplaySeconds;
    return settings;
}

// Each save holds the frames from the keyframe at or before two seconds ahead of the last one
// written: frames 18 to 75 (0.72 s to 3 s) with the flashes of 1, 2 and 3 s, then frames 90 to
// 150 (3.6 s to 6 s) with those of 4, 5 and 6 s. The flash of 0 s is in neither.
TEST(RecorderReplayE2e, ReplaysSavedAtTwoMomentsHoldTheirOwnLastSecondsInStep) {
    ScratchDir scratch;
    const std::string output = scratch.File("recording.mkv");
    const TessivoRecorderSettings settings = ReplaySettings(output.c_str());
    void* recorder = Tessivo_StartRecorder(&settings);
    ASSERT_NE(recorder, nullptr);
    MarkedHost host(recorder);

    struct Moment {
        int lastFrame;
        int firstFrame;
        std::vector<double> flashes;  // in the saved file's seconds
    };
    const Moment moments[] = {{3 * kRate, kFramesPerKeyframe, {0.28, 1.28, 2.28}},
                              {6 * kRate, 5 * kFramesPerKeyframe, {0.4, 1.4, 2.4}}};
    host.FeedSound(5);
    for (const Moment& moment : moments) {
        SCOPED_TRACE(moment.lastFrame);
        host.FeedTo(moment.lastFrame + 2);
        const std::string saved =
            scratch.File("replay" + std::to_string(moment.lastFrame) + ".mp4");
        tessivo::test::Marks marks;
        ASSERT_EQ(SaveUntilItEndsOnAFlash(recorder, saved, moment.lastFrame - moment.firstFrame + 1,
                                          marks),
                  moment.lastFrame - moment.firstFrame + 1);
        EXPECT_EQ(tessivo::test::FormatName(saved), "mov,mp4,m4a,3gp,3g2,mj2");
        EXPECT_TRUE(tessivo::test::ClicksOnFlashes(marks, 3, kRate));
        ASSERT_EQ(marks.flashes.size(), moment.flashes.size());
        for (std::size_t i = 0; i < marks.flashes.size(); ++i) {
            EXPECT_NEAR(marks.flashes[i], moment.flashes[i], 0.5 / kRate);
        }
    }
    EXPECT_EQ(Tessivo_StopRecorder(recorder), 1);
    EXPECT_EQ(Tessivo_WaitForExit(recorder, kLongestWaitMs), 1);
    // After the stop, until the clean, a save holds the recording's last seconds, its last frame
    // (151) included.
    const std::string last = scratch.File("last.mkv");
    EXPECT_EQ(Tessivo_SaveReplay(recorder, last.c_str()), 1);
    EXPECT_EQ(DecodedFrames(last), 6 * kRate + 1 - 5 * kFramesPerKeyframe + 1);
    Tessivo_CleanRecorder(recorder);

    // The recording itself holds every frame, its marks in step too.
    EXPECT_EQ(DecodedFrames(output), 6 * kRate + 2);
    EXPECT_TRUE(tessivo::test::ClicksOnFlashes(tessivo::test::ReadMarks(output), 7, kRate));
}

// Without an output the recorder keeps the replay alone; its folder lives in the system's
// temporary folder from the start to the clean.
TEST(RecorderReplayE2e, AReplayOnlyRecorderWritesNoOutputAndItsFolderGoesAtTheClean) {
    ScratchDir scratch;
    const std::filesystem::path temporary = scratch.path() / "temporary";
    std::filesystem::create_directory(temporary);
    const std::filesystem::path outputs = scratch.path() / "outputs";
    std::filesystem::create_directory(outputs);
    void* recorder = nullptr;
    {
        ScopedTemporaryFolder scoped(tessivo::test::Utf8Of(temporary));
        TessivoRecorderSettings settings = ReplaySettings(nullptr);
        settings.replaySeconds = 1;
        recorder = Tessivo_StartRecorder(&settings);
    }
    ASSERT_NE(recorder, nullptr);
    EXPECT_EQ(FoldersIn(temporary), 1) << "the private folder, made at the start";
    MarkedHost host(recorder);
    host.FeedSound(5);
    host.FeedTo(2 * kRate + 2);
    // The keyframe at or before 1 s ahead of 2 s: frame 18, at 0.72 s.
    const std::string saved = tessivo::test::Utf8Of(outputs / "only.mkv");
    tessivo::test::Marks marks;
    EXPECT_EQ(SaveUntilItEndsOnAFlash(recorder, saved, 2 * kRate - kFramesPerKeyframe + 1, marks),
              2 * kRate - kFramesPerKeyframe + 1);
    EXPECT_TRUE(tessivo::test::ClicksOnFlashes(marks, 2, kRate));
    EXPECT_EQ(Tessivo_StopRecorder(recorder), 1);
    EXPECT_EQ(Tessivo_WaitForExit(recorder, kLongestWaitMs), 1);
    Tessivo_CleanRecorder(recorder);
    // The messages' temporary files may outlive the clean a moment under Wine; no folder does.
    EXPECT_EQ(FoldersIn(temporary), 0) << "the folder outlived the clean";
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(outputs),
                            std::filesystem::directory_iterator()),
              1)
        << "only the saved replay";
}

}  // namespace
