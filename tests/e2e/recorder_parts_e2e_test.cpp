// A recording cut into parts as it grows (splitSeconds, splitBytes): each part is a file of its
// own that starts on a keyframe at time 0 with its sound in step, and the parts together hold
// every frame sent, once. Read back with ffprobe and ffmpeg.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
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
// each second (and `eachSecond` called then with the recorder and the seconds sent); then
// stopped and waited for. `frameAt`: the picture of each frame instead of the marks, or none.
Recorded Record(const TessivoRecorderSettings& settings, int seconds,
                std::vector<std::uint8_t> (*frameAt)(int) = nullptr,
                const std::function<void(void*, int)>& eachSecond = {}) {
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
        if (settings.width > 0) {
            EXPECT_EQ(Tessivo_RecordVideoFrame(recorder, picture,
                                               std::int64_t{frame} * 1'000'000 / kFrameRate),
                      1);
        }
        const std::vector<float> sound = tessivo::test::ClickSamples(
            std::int64_t{frame} * kSamplesPerFrame, kSamplesPerFrame, kSampleRate, kChannels);
        EXPECT_EQ(Tessivo_RecordAudio(recorder, sound.data(), kSamplesPerFrame, -1), 1);
        if (frame % kFrameRate == kFrameRate - 1) {
            recorded.partIndexSeen.push_back(tessivo::test::StatsOf(recorder).partIndex);
            if (eachSecond) eachSecond(recorder, frame / kFrameRate + 1);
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

// A duration as ffprobe reads it: the first video stream's, or the file's.
double ProbedSeconds(const std::string& path, bool video) {
    std::vector<std::string> arguments{"ffprobe", "-v", "error"};
    if (video) arguments.insert(arguments.end(), {"-select_streams", "v:0"});
    arguments.insert(arguments.end(),
                     {"-show_entries", video ? "stream=duration" : "format=duration", "-of",
                      "default=noprint_wrappers=1:nokey=1", tessivo::test::ToolPath(path)});
    try {
        return std::stod(tessivo::test::RunTool(arguments));
    } catch (const std::exception&) {
        return -1;
    }
}

double VideoSeconds(const std::string& path) { return ProbedSeconds(path, true); }
double FormatSeconds(const std::string& path) { return ProbedSeconds(path, false); }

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
    // Keyframes every 1.7 s, so that no cut falls on a whole second's flash and click: a part
    // from the first keyframe at least 3 s after its start, at 0, 3.4, 6.8 and 10.2 s.
    settings.keyframeIntervalMs = 1700;
    const Recorded recorded = Record(settings, kSeconds);
    ASSERT_TRUE(recorded.finished) << recorded.messages;
    EXPECT_FALSE(std::filesystem::exists(scratch.File("take.mp4")));
    const std::vector<std::string> parts = PartsOf(scratch, "take", ".mp4");
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_EQ(recorded.last.partIndex, 4);
    EXPECT_EQ(recorded.partIndexSeen.front(), 1);
    EXPECT_TRUE(std::is_sorted(recorded.partIndexSeen.begin(), recorded.partIndexSeen.end()));
    int frames = 0;
    int flashes = 0;
    std::int64_t soundFrames = 0;
    double seconds = 0;
    std::int64_t bytes = 0;
    for (const std::string& part : parts) {
        frames += ExpectStandalonePart(part);
        flashes += tessivo::test::ReadMarks(part).whiteFrames;
        soundFrames +=
            static_cast<std::int64_t>(tessivo::test::DecodeAudioFloats(part).size()) / kChannels;
        seconds += FormatSeconds(part);
        bytes += static_cast<std::int64_t>(std::filesystem::file_size(part));
    }
    EXPECT_EQ(frames, kSeconds * kFrameRate);
    EXPECT_EQ(flashes, kSeconds);
    // Every sample once: the encoder's padding at the end adds less than two packets.
    EXPECT_GE(soundFrames, std::int64_t{kSeconds} * kSampleRate);
    EXPECT_LT(soundFrames, std::int64_t{kSeconds} * kSampleRate + 2 * kAacPacketFrames);
    // Each part ends where the next one's picture begins, give or take a sound packet, and the
    // first shows the encoder's priming.
    EXPECT_NEAR(seconds, kSeconds, 0.03 * double(parts.size()));
    EXPECT_NEAR(VideoSeconds(parts[0]), 3.4, 0.01);
    // FFmpeg's fragments in every part; each part's index, written at its finish, comes on top.
    EXPECT_GT(recorded.last.outputBytes, bytes / 2);
    EXPECT_LE(recorded.last.outputBytes, bytes);
    EXPECT_EQ(recorded.last.encodedFrames, kSeconds * kFrameRate);
}

// A pause across a cut: the host's clock runs on through it, the parts go on where it paused,
// each standalone and in step, and together hold the frames the pause did not leave out.
TEST(RecorderPartsE2e, APauseAcrossACutLeavesNoGapInTheParts) {
    constexpr int kSeconds = 11;
    constexpr int kPausedSeconds = 3;
    ScratchDir scratch;
    const std::string output = scratch.File("paused.mp4");
    TessivoRecorderSettings settings = MarkedRecording(output);
    settings.splitSeconds = 3;
    settings.keyframeIntervalMs = 1700;
    // Paused from 2 s to 5 s on the host's clock, across the cut the host's 3.4 s would have made.
    const Recorded recorded = Record(settings, kSeconds, nullptr, [](void* recorder, int sent) {
        if (sent == 2 || sent == 2 + kPausedSeconds) {
            EXPECT_EQ(Tessivo_PauseRecorder(recorder, sent == 2 ? 1 : 0), 1);
        }
    });
    ASSERT_TRUE(recorded.finished) << recorded.messages;
    const std::vector<std::string> parts = PartsOf(scratch, "paused", ".mp4");
    ASSERT_EQ(parts.size(), 3u);
    int frames = 0;
    double seconds = 0;
    for (const std::string& part : parts) {
        frames += ExpectStandalonePart(part);
        seconds += FormatSeconds(part);
    }
    EXPECT_EQ(frames, (kSeconds - kPausedSeconds) * kFrameRate);
    EXPECT_EQ(recorded.last.videoFramesAccepted, frames);
    EXPECT_EQ(recorded.last.videoFramesDropped, kPausedSeconds * kFrameRate);
    EXPECT_NEAR(seconds, kSeconds - kPausedSeconds, 0.03 * double(parts.size()));
}

// Noise that the encoder cannot squeeze below its bit rate, the same on every run.
std::vector<std::uint8_t> NoiseFrame(int frame) {
    std::vector<std::uint8_t> pixels(std::size_t(kWidth) * kHeight * 4);
    std::uint32_t state = 2654435761u * std::uint32_t(frame + 1);
    for (std::uint8_t& byte : pixels) {
        state = state * 1664525u + 1013904223u;
        byte = std::uint8_t(state >> 24);
    }
    return pixels;
}

TEST(RecorderPartsE2e, PartsBySizeStayBelowTheLimitAndHoldEveryFrame) {
    constexpr int kSeconds = 24;
    constexpr std::int64_t kLimit = 1'500'000;
    ScratchDir scratch;
    const std::string output = scratch.File("sized.mp4");
    TessivoRecorderSettings settings = MarkedRecording(output);
    settings.videoBitrateKbps = 1500;
    settings.keyframeIntervalMs = 1000;
    settings.splitBytes = kLimit;
    const Recorded recorded = Record(settings, kSeconds, NoiseFrame);
    ASSERT_TRUE(recorded.finished) << recorded.messages;
    const std::vector<std::string> parts = PartsOf(scratch, "sized", ".mp4");
    // Some 4.5 MB in all, in parts below 1.5 MB.
    ASSERT_GE(parts.size(), 3u);
    EXPECT_EQ(recorded.last.partIndex, std::int32_t(parts.size()));
    int frames = 0;
    for (std::size_t part = 0; part < parts.size(); ++part) {
        SCOPED_TRACE(parts[part]);
        const auto size = static_cast<std::int64_t>(std::filesystem::file_size(parts[part]));
        EXPECT_LT(size, kLimit);
        // Cut in time, not long before: a part but the last holds more than half the limit.
        if (part + 1 < parts.size()) {
            EXPECT_GT(size, kLimit / 2);
        }
        const std::vector<tessivo::test::VideoPacket> packets =
            tessivo::test::VideoPackets(parts[part]);
        ASSERT_FALSE(packets.empty());
        EXPECT_TRUE(packets.front().keyframe);
        frames += int(packets.size());
    }
    EXPECT_EQ(frames, kSeconds * kFrameRate);
}

// MOV with picture and sound, and M4A with sound alone, whose every fragment may begin a part.
TEST(RecorderPartsE2e, MovAndSoundOnlyM4aAreCutToo) {
    constexpr int kSeconds = 5;
    for (const char* extension : {".mov", ".m4a"}) {
        SCOPED_TRACE(extension);
        ScratchDir scratch;
        const std::string output = scratch.File(std::string("take") + extension);
        TessivoRecorderSettings settings = MarkedRecording(output);
        const bool soundOnly = std::string(extension) == ".m4a";
        if (soundOnly) settings.width = settings.height = 0;
        settings.splitSeconds = 2;
        const Recorded recorded = Record(settings, kSeconds);
        ASSERT_TRUE(recorded.finished) << recorded.messages;
        const std::vector<std::string> parts = PartsOf(scratch, "take", extension);
        ASSERT_GE(parts.size(), 2u);
        EXPECT_EQ(recorded.last.partIndex, std::int32_t(parts.size()));
        int frames = 0;
        std::int64_t soundFrames = 0;
        for (const std::string& part : parts) {
            if (!soundOnly) frames += ExpectStandalonePart(part);
            soundFrames +=
                static_cast<std::int64_t>(tessivo::test::DecodeAudioFloats(part).size()) /
                kChannels;
        }
        if (!soundOnly) {
            EXPECT_EQ(frames, kSeconds * kFrameRate);
        }
        EXPECT_GE(soundFrames, std::int64_t{kSeconds} * kSampleRate);
        EXPECT_LT(soundFrames, std::int64_t{kSeconds} * kSampleRate + 2 * kAacPacketFrames);
    }
}

// Sends `seconds` of black frames with their silence; false when a call was refused.
bool SendPlain(void* recorder, int seconds) {
    const std::vector<std::uint8_t> black = tessivo::test::MarkFrame(kWidth, kHeight, false);
    const std::vector<float> silence(std::size_t(kSampleRate / kFrameRate) * kChannels);
    bool taken = true;
    for (int frame = 0; frame < seconds * kFrameRate; ++frame) {
        taken =
            taken && Tessivo_RecordVideoFrame(recorder, black.data(),
                                              std::int64_t{frame} * 1'000'000 / kFrameRate) == 1;
        taken = taken &&
                Tessivo_RecordAudio(recorder, silence.data(), kSampleRate / kFrameRate, -1) == 1;
    }
    return taken;
}

int FramesInParts(const std::vector<std::string>& parts) {
    int frames = 0;
    for (const std::string& part : parts) frames += int(tessivo::test::VideoPackets(part).size());
    return frames;
}

// FFmpeg killed in the middle: the parts written so far stay, the one under way ending on a
// whole fragment, and each plays from its keyframe.
TEST(RecorderPartsE2e, PartsLeftByAKilledFfmpegEachPlay) {
    ScratchDir scratch;
    const std::string output = scratch.File("killed.mp4");
    TessivoRecorderSettings settings = MarkedRecording(output);
    settings.splitSeconds = 1;
    void* recorder = Tessivo_StartRecorder(&settings);
    ASSERT_NE(recorder, nullptr);
    EXPECT_TRUE(SendPlain(recorder, 8));
    // Keyframes every 2 s: the third part begins at 4 s.
    EXPECT_TRUE(
        tessivo::test::WaitUntil([&] { return tessivo::test::StatsOf(recorder).partIndex >= 3; },
                                 std::chrono::milliseconds(kLongestWaitMs)));
    for (const auto& child : tessivo::test::ChildrenOfThisProcess()) {
        tessivo::test::KillChild(child.pid);
    }
    Tessivo_StopRecorder(recorder);
    EXPECT_EQ(Tessivo_WaitForExit(recorder, kLongestWaitMs), 0) << "FFmpeg was killed";
    Tessivo_CleanRecorder(recorder);
    const std::vector<std::string> parts = PartsOf(scratch, "killed", ".mp4");
    ASSERT_GE(parts.size(), 3u);
    for (const std::string& part : parts) {
        SCOPED_TRACE(part);
        const std::vector<tessivo::test::VideoPacket> packets = tessivo::test::VideoPackets(part);
        ASSERT_FALSE(packets.empty());
        EXPECT_TRUE(packets.front().keyframe);
        const auto video = tessivo::test::ProbeVideo(part);
        ASSERT_TRUE(video);
        EXPECT_EQ(video->framesDecoded, int(packets.size()));
    }
}

// A clean without a wait: the library's finisher reads the rest of FFmpeg's output into the
// parts and finishes the last.
TEST(RecorderPartsE2e, ACleanWithoutAWaitLeavesTheRestToTheFinisher) {
    constexpr int kSeconds = 6;
    ScratchDir scratch;
    const std::string output = scratch.File("left.mp4");
    TessivoRecorderSettings settings = MarkedRecording(output);
    settings.splitSeconds = 2;
    void* recorder = Tessivo_StartRecorder(&settings);
    ASSERT_NE(recorder, nullptr);
    EXPECT_TRUE(SendPlain(recorder, kSeconds));
    Tessivo_StopRecorder(recorder);
    Tessivo_CleanRecorder(recorder);
    EXPECT_TRUE(tessivo::test::AwaitChildrenExited(kLongestWaitMs / 1000));
    EXPECT_TRUE(tessivo::test::WaitUntil(
        [&] { return FramesInParts(PartsOf(scratch, "left", ".mp4")) == kSeconds * kFrameRate; },
        std::chrono::milliseconds(kLongestWaitMs)));
    EXPECT_EQ(PartsOf(scratch, "left", ".mp4").size(), 3u);
}

// A second output and a replay are the tee's others: both go on across the cuts.
TEST(RecorderPartsE2e, SecondOutputAndReplayGoOnAcrossTheCuts) {
    constexpr int kSeconds = 9;
    ScratchDir scratch;
    const std::string output = scratch.File("with.mp4");
    const std::string second = scratch.File("whole.flv");
    const std::string saved = scratch.File("replay.mp4");
    TessivoRecorderSettings settings = MarkedRecording(output);
    settings.splitSeconds = 2;
    settings.alsoStreamTo = second.c_str();
    settings.replaySeconds = 3;
    bool savedAfterCut = false;
    const Recorded recorded =
        Record(settings, kSeconds, nullptr, [&](void* recorder, int secondsSent) {
            if (secondsSent != 7) return;
            // The save waits for its seconds to be written: after a cut or two by now.
            savedAfterCut = Tessivo_SaveReplay(recorder, saved.c_str()) == 1 &&
                            tessivo::test::StatsOf(recorder).partIndex >= 2;
        });
    ASSERT_TRUE(recorded.finished) << recorded.messages;
    EXPECT_TRUE(savedAfterCut);
    const std::vector<std::string> parts = PartsOf(scratch, "with", ".mp4");
    EXPECT_GE(parts.size(), 3u);
    int frames = 0;
    for (const std::string& part : parts) frames += ExpectStandalonePart(part);
    EXPECT_EQ(frames, kSeconds * kFrameRate);
    const auto whole = tessivo::test::ProbeVideo(second);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->framesDecoded, kSeconds * kFrameRate);
    EXPECT_TRUE(
        tessivo::test::ClicksOnFlashes(tessivo::test::ReadMarks(second), kSeconds, kFrameRate));
    const auto replay = tessivo::test::ProbeVideo(saved);
    ASSERT_TRUE(replay);
    EXPECT_GE(replay->framesDecoded, 3 * kFrameRate);
}

}  // namespace
