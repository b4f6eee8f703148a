// A recording cut into parts as it grows (splitSeconds, splitBytes): each part is a file of its
// own that starts on a keyframe at time 0 with its sound in step, and the parts together hold
// every frame sent, once. Read back with ffprobe and ffmpeg.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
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

constexpr std::int32_t kWidth = 320;
constexpr std::int32_t kHeight = 240;
constexpr std::int32_t kFrameRate = 30;
constexpr std::int32_t kSampleRate = 48000;
constexpr std::int32_t kChannels = 2;
constexpr std::int32_t kLongestWaitMs = 240'000;
constexpr double kFrameSeconds = 1.0 / kFrameRate;
constexpr std::int64_t kAacPacketFrames = 1024;

TessivoRecorderSettings MarkedRecording(const std::string& output) {
    const TessivoRecorderSettings picture = tessivo::test::RecorderSettings(
        tessivo::test::LibraryFfmpeg(), output.c_str(), kWidth, kHeight);
    return tessivo::test::WithSound(tessivo::test::WithRate(picture, kFrameRate, 1), kSampleRate,
                                    kChannels);
}

std::string MessagesOf(void* recorder) {
    std::string messages(4096, '\0');
    if (Tessivo_GetMessages(recorder, messages.data(), 4096) != 1) return "";
    messages.resize(messages.find('\0'));
    return messages;
}

struct Recorded {
    bool finished = false;
    std::string messages;
    std::vector<std::int32_t> partIndexSeen;  // the statistics' part at each whole second
    TessivoRecorderStats last{};
};

// `seconds` of flashes and clicks, each frame followed by its sound, the statistics read at
// each second; then stopped and waited for. `frames`: a picture of the frame to send instead of
// the marks (noise for a size limit to be reached soon), or none.
Recorded Record(const TessivoRecorderSettings& settings, int seconds,
                std::vector<std::uint8_t> (*frameAt)(int) = nullptr) {
    Recorded recorded;
    void* recorder = Tessivo_StartRecorder(&settings);
    if (recorder == nullptr) {
        char why[1024] = "";
        Tessivo_GetLastRefusal(why, sizeof why);
        ADD_FAILURE() << "refused: " << why;
        return recorded;
    }
    const std::vector<std::uint8_t> white = tessivo::test::MarkFrame(kWidth, kHeight, true);
    const std::vector<std::uint8_t> black = tessivo::test::MarkFrame(kWidth, kHeight, false);
    constexpr std::int32_t kSamplesPerFrame = kSampleRate / kFrameRate;
    for (int frame = 0; frame < seconds * kFrameRate; ++frame) {
        std::vector<std::uint8_t> own;
        if (frameAt != nullptr) own = frameAt(frame);
        const bool flash = tessivo::test::IsFlashFrame(frame, kFrameRate);
        const std::uint8_t* picture =
            frameAt != nullptr ? own.data() : (flash ? white : black).data();
        EXPECT_EQ(Tessivo_RecordVideoFrame(recorder, picture,
                                           std::int64_t{frame} * 1'000'000 / kFrameRate),
                  1);
        const std::vector<float> sound = tessivo::test::ClickSamples(
            std::int64_t{frame} * kSamplesPerFrame, kSamplesPerFrame, kSampleRate, kChannels);
        EXPECT_EQ(Tessivo_RecordAudio(recorder, sound.data(), kSamplesPerFrame, -1), 1);
        if (frame % kFrameRate == kFrameRate - 1) {
            recorded.partIndexSeen.push_back(tessivo::test::StatsOf(recorder).partIndex);
        }
    }
    Tessivo_StopRecorder(recorder);
    recorded.finished = Tessivo_WaitForExit(recorder, kLongestWaitMs) == 1;
    recorded.last = tessivo::test::StatsOf(recorder);
    recorded.messages = MessagesOf(recorder);
    Tessivo_CleanRecorder(recorder);
    return recorded;
}

// take-0001.mp4, take-0002.mp4, ... as long as they follow one another.
std::vector<std::string> PartsOf(ScratchDir& scratch, const std::string& stem,
                                 const std::string& extension) {
    std::vector<std::string> parts;
    for (int part = 1;; ++part) {
        char number[16];
        std::snprintf(number, sizeof number, "-%04d", part);
        const std::string path = scratch.File(stem + number + extension);
        if (!std::filesystem::exists(path)) break;
        parts.push_back(path);
    }
    return parts;
}

// The first video stream's duration as ffprobe reads it.
double VideoSeconds(const std::string& path) {
    const std::string text = tessivo::test::RunTool(
        {"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=duration",
         "-of", "default=noprint_wrappers=1:nokey=1", tessivo::test::ToolPath(path)});
    try {
        return std::stod(text);
    } catch (const std::exception&) {
        return -1;
    }
}

// A part as it must be: standalone, its first packet a keyframe near 0 (the picture may start a
// little after the sound, at one instant for both), every click within a frame of its flash.
// Returns its frames.
int ExpectStandalonePart(const std::string& path) {
    SCOPED_TRACE(path);
    const std::vector<tessivo::test::VideoPacket> packets = tessivo::test::VideoPackets(path);
    EXPECT_FALSE(packets.empty());
    if (packets.empty()) return 0;
    EXPECT_TRUE(packets.front().keyframe);
    EXPECT_GE(packets.front().seconds, -kFrameSeconds / 2);
    EXPECT_LT(packets.front().seconds, 0.1);
    const tessivo::test::Marks marks = tessivo::test::ReadMarks(path);
    EXPECT_EQ(marks.clicks.size(), marks.flashes.size());
    EXPECT_TRUE(tessivo::test::ClicksOnFlashes(marks, int(marks.flashes.size()), kFrameRate));
    const auto video = tessivo::test::ProbeVideo(path);
    EXPECT_TRUE(video);
    return video ? video->framesDecoded : 0;
}

TEST(RecorderPartsE2e, PartsByTimeEachStandaloneInStepAndTogetherTheWhole) {
    constexpr int kSeconds = 11;
    ScratchDir scratch;
    const std::string output = scratch.File("take.mp4");
    TessivoRecorderSettings settings = MarkedRecording(output);
    settings.splitSeconds = 3;
    const Recorded recorded = Record(settings, kSeconds);
    ASSERT_TRUE(recorded.finished) << recorded.messages;
    EXPECT_FALSE(std::filesystem::exists(scratch.File("take.mp4")));
    const std::vector<std::string> parts = PartsOf(scratch, "take", ".mp4");
    // Keyframes every 2 s: a part from the first at least 3 s after its start, at 0, 4 and 8 s.
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(recorded.last.partIndex, 3);
    EXPECT_EQ(recorded.partIndexSeen.front(), 1);
    EXPECT_TRUE(std::is_sorted(recorded.partIndexSeen.begin(), recorded.partIndexSeen.end()));
    int frames = 0;
    int flashes = 0;
    std::int64_t soundFrames = 0;
    std::int64_t bytes = 0;
    for (const std::string& part : parts) {
        frames += ExpectStandalonePart(part);
        flashes += tessivo::test::ReadMarks(part).whiteFrames;
        soundFrames += static_cast<std::int64_t>(tessivo::test::DecodeAudioFloats(part).size()) /
                       kChannels;
        bytes += static_cast<std::int64_t>(std::filesystem::file_size(part));
    }
    EXPECT_EQ(frames, kSeconds * kFrameRate);
    EXPECT_EQ(flashes, kSeconds);
    // Every sample once: the encoder's padding at the end adds less than two packets.
    EXPECT_GE(soundFrames, std::int64_t{kSeconds} * kSampleRate);
    EXPECT_LT(soundFrames, std::int64_t{kSeconds} * kSampleRate + 2 * kAacPacketFrames);
    EXPECT_NEAR(VideoSeconds(parts[0]), 4, 0.01);
    EXPECT_EQ(recorded.last.outputBytes, bytes);
    EXPECT_EQ(recorded.last.encodedFrames, kSeconds * kFrameRate);
}

}  // namespace
