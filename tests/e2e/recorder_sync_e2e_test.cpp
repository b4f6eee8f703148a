// The recorder keeps picture and sound in step: a host writes flashes and clicks at the same
// instants from two threads, and the finished file, read back with ffprobe and ffmpeg, shows
// each click within a frame of its flash.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "e2e/ffprobe.h"
#include "e2e/flash_and_click.h"
#include "support/media_tools.h"
#include "support/recorder_settings.h"
#include "support/test_support.h"
#include "tessivo/tessivo.h"

namespace {

using tessivo::test::ClicksOnFlashes;
using tessivo::test::Marks;
using tessivo::test::ReadMarks;
using tessivo::test::ScratchDir;

constexpr std::int32_t kWidth = 320;
constexpr std::int32_t kHeight = 240;
constexpr std::int32_t kFrameRate = 30;
constexpr std::int32_t kSampleRate = 48000;
constexpr std::int32_t kChannels = 2;
constexpr std::int64_t kMicrosecondsPerSecond = 1'000'000;
constexpr std::int32_t kLongestWaitMs = 240'000;

// The same numbers on every run and every system.
std::uint32_t Scrambled(std::uint32_t n) {
    n ^= n >> 16;
    n *= 0x7feb352du;
    n ^= n >> 15;
    n *= 0x846ca68bu;
    n ^= n >> 16;
    return n;
}

std::int64_t ExactFrameUs(int frame) {
    return std::int64_t{frame} * kMicrosecondsPerSecond / kFrameRate;
}

// Odd frames at their exact time, even ones (every flash among them) "right after the previous":
// each negative timestamp follows an exact one, rounded down to the microsecond, and the library
// must still give it the next frame of the output.
std::int64_t AlternatingFrameUs(int frame) { return frame % 2 == 1 ? ExactFrameUs(frame) : -1; }

// Up to a third of a frame early or late; the flashes on time, where the clicks are.
std::int64_t JitteredFrameUs(int frame) {
    if (tessivo::test::IsFlashFrame(frame, kFrameRate)) return ExactFrameUs(frame);
    constexpr std::int64_t kThird = kMicrosecondsPerSecond / kFrameRate / 3;
    const auto jitter =
        static_cast<std::int64_t>(Scrambled(static_cast<std::uint32_t>(frame)) % (2 * kThird + 1));
    return ExactFrameUs(frame) + jitter - kThird;
}

// Chunks of 10 to 20 ms, most of which start between two microseconds.
std::int32_t ChunkFrames(int chunk) {
    constexpr std::uint32_t kTenMs = kSampleRate / 100;
    const std::uint32_t extra = Scrambled(~static_cast<std::uint32_t>(chunk)) % (kTenMs + 1);
    return static_cast<std::int32_t>(kTenMs + extra);
}

struct Feed {
    int seconds;
    std::int64_t (*frameUs)(int frame);
    bool explicitSoundTimes;    // else every chunk follows the previous
    std::int64_t soundShiftUs;  // added to the explicit times
};

// The number of frames the recorder refused.
int WriteVideo(void* recorder, const Feed& feed) {
    const std::vector<std::uint8_t> white = tessivo::test::MarkFrame(kWidth, kHeight, true);
    const std::vector<std::uint8_t> black = tessivo::test::MarkFrame(kWidth, kHeight, false);
    int refused = 0;
    for (int frame = 0; frame < feed.seconds * kFrameRate; ++frame) {
        const auto& picture = tessivo::test::IsFlashFrame(frame, kFrameRate) ? white : black;
        refused += Tessivo_RecordVideoFrame(recorder, picture.data(), feed.frameUs(frame)) != 1;
    }
    return refused;
}

// The number of chunks the recorder refused.
int WriteAudio(void* recorder, const Feed& feed) {
    const std::int64_t total = std::int64_t{feed.seconds} * kSampleRate;
    int refused = 0;
    std::int64_t first = 0;
    for (int chunk = 0; first < total; ++chunk) {
        const auto frames =
            static_cast<std::int32_t>(std::min<std::int64_t>(ChunkFrames(chunk), total - first));
        const std::vector<float> samples =
            tessivo::test::ClickSamples(first, frames, kSampleRate, kChannels);
        const std::int64_t timestampUs =
            feed.explicitSoundTimes
                ? first * kMicrosecondsPerSecond / kSampleRate + feed.soundShiftUs
                : -1;
        refused += Tessivo_RecordAudio(recorder, samples.data(), frames, timestampUs) != 1;
        first += frames;
    }
    return refused;
}

TessivoRecorderSettings MarkedRecording(const std::string& output, std::int32_t encoderKind) {
    const TessivoRecorderSettings picture = tessivo::test::RecorderSettings(
        tessivo::test::LibraryFfmpeg(), output.c_str(), kWidth, kHeight);
    TessivoRecorderSettings settings = tessivo::test::WithSound(
        tessivo::test::WithRate(picture, kFrameRate, 1), kSampleRate, kChannels);
    settings.encoderKind = encoderKind;
    return settings;
}

std::string MessagesOf(void* recorder) {
    std::string messages(4096, '\0');
    if (Tessivo_GetMessages(recorder, messages.data(), 4096) != 1) return "";
    messages.resize(messages.find('\0'));
    return messages;
}

// Both streams written at once, each from its own thread, then the recording finished.
::testing::AssertionResult Record(const TessivoRecorderSettings& settings, const Feed& feed) {
    void* recorder = Tessivo_StartRecorder(&settings);
    if (recorder == nullptr) return ::testing::AssertionFailure() << "no recorder";
    int refusedFrames = 0;
    int refusedChunks = 0;
    std::thread video([&] { refusedFrames = WriteVideo(recorder, feed); });
    std::thread audio([&] { refusedChunks = WriteAudio(recorder, feed); });
    video.join();
    audio.join();
    const bool stopped = Tessivo_StopRecorder(recorder) == 1;
    const bool finished = Tessivo_WaitForExit(recorder, kLongestWaitMs) == 1;
    const std::string messages = MessagesOf(recorder);
    Tessivo_CleanRecorder(recorder);
    if (refusedFrames == 0 && refusedChunks == 0 && stopped && finished) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << refusedFrames << " frames and " << refusedChunks << " chunks refused, the stop "
           << (stopped ? "ended" : "found no") << " input, FFmpeg "
           << (finished ? "finished" : "did not finish") << "; it said:\n"
           << messages;
}

void ExpectVideo(const std::string& path, const char* codec, int frames) {
    const auto probe = tessivo::test::ProbeVideo(path);
    ASSERT_TRUE(probe) << path << " has no video";
    EXPECT_EQ(probe->codecName, codec);
    EXPECT_EQ(probe->framesDecoded, frames);
}

void ExpectAudioCodec(const std::string& path, const char* codec) {
    const auto probe = tessivo::test::ProbeAudio(path);
    ASSERT_TRUE(probe) << path << " has no sound";
    EXPECT_EQ(probe->codecName, codec);
}

// Every flash one frame long and once: a frame the library put into the wrong slot of the output
// makes two frames share one, of which one is left out (a flash lost, or the frame count short),
// and a repeated flash would last two frames.
void ExpectSyncedMarks(const std::string& path, int seconds) {
    const Marks marks = ReadMarks(path);
    EXPECT_EQ(marks.whiteFrames, seconds) << "a flash was repeated or lost";
    EXPECT_TRUE(ClicksOnFlashes(marks, seconds, kFrameRate));
}

TEST(RecorderSyncE2e, Mp4FedFromTwoThreadsHasEveryClickOnItsFlash) {
    constexpr int kSeconds = 20;
    ScratchDir scratch;
    const std::string output = scratch.File("marks.mp4");
    ASSERT_TRUE(Record(MarkedRecording(output, TESSIVO_ENCODER_H264),
                       {kSeconds, AlternatingFrameUs, false, 0}));
    ExpectVideo(output, "h264", kSeconds * kFrameRate);
    ExpectAudioCodec(output, "aac");
    ExpectSyncedMarks(output, kSeconds);
}

TEST(RecorderSyncE2e, JitteredFramesAndExplicitSoundTimesStayInStep) {
    constexpr int kSeconds = 20;
    ScratchDir scratch;
    const std::string output = scratch.File("jittered.mp4");
    ASSERT_TRUE(Record(MarkedRecording(output, TESSIVO_ENCODER_H264),
                       {kSeconds, JitteredFrameUs, true, 0}));
    ExpectVideo(output, "h264", kSeconds * kFrameRate);
    EXPECT_EQ(tessivo::test::VideoFrameRate(output), "30/1");
    ExpectSyncedMarks(output, kSeconds);
}

TEST(RecorderSyncE2e, WebmWithVp9AndOpusStaysInStep) {
    if (!tessivo::test::FfmpegOffers("libvpx-vp9") || !tessivo::test::FfmpegOffers("libopus")) {
        GTEST_SKIP() << "this FFmpeg has no libvpx-vp9 or no libopus encoder";
    }
    constexpr int kSeconds = 5;
    ScratchDir scratch;
    const std::string output = scratch.File("marks.webm");
    ASSERT_TRUE(Record(MarkedRecording(output, TESSIVO_ENCODER_VP9),
                       {kSeconds, AlternatingFrameUs, false, 0}));
    ExpectVideo(output, "vp9", kSeconds * kFrameRate);
    ExpectAudioCodec(output, "opus");
    ExpectSyncedMarks(output, kSeconds);
}

// A host's frames by their times, each a flash or not.
struct TimedFrame {
    std::int64_t us;
    bool flash;
};

// The frames written from one thread and the sound from another, both continuous, then the
// file finished; nothing may be refused.
void RecordTimedFrames(const std::string& output, const std::vector<TimedFrame>& frames,
                       int seconds) {
    const TessivoRecorderSettings settings = MarkedRecording(output, TESSIVO_ENCODER_H264);
    void* recorder = Tessivo_StartRecorder(&settings);
    ASSERT_NE(recorder, nullptr);
    int refusedFrames = 0;
    int refusedChunks = 0;
    std::thread video([&] {
        const std::vector<std::uint8_t> white = tessivo::test::MarkFrame(kWidth, kHeight, true);
        const std::vector<std::uint8_t> black = tessivo::test::MarkFrame(kWidth, kHeight, false);
        for (const TimedFrame& frame : frames) {
            const auto& picture = frame.flash ? white : black;
            refusedFrames += Tessivo_RecordVideoFrame(recorder, picture.data(), frame.us) != 1;
        }
    });
    std::thread audio([&] { refusedChunks = WriteAudio(recorder, {seconds, nullptr, false, 0}); });
    video.join();
    audio.join();
    EXPECT_EQ(refusedFrames, 0);
    EXPECT_EQ(refusedChunks, 0);
    EXPECT_EQ(Tessivo_StopRecorder(recorder), 1);
    EXPECT_EQ(Tessivo_WaitForExit(recorder, kLongestWaitMs), 1) << MessagesOf(recorder);
    Tessivo_CleanRecorder(recorder);
}

// The file holds one frame at each of these slots and no other, every click on its flash.
void ExpectFramesAtSlots(const std::string& path, const std::vector<int>& slots, int seconds) {
    std::vector<std::int64_t> expectedMs;
    for (int slot : slots) expectedMs.push_back(std::llround(slot * 1000.0 / kFrameRate));
    std::vector<std::int64_t> packetMs;
    for (const auto& packet : tessivo::test::VideoPackets(path)) {
        packetMs.push_back(std::llround(packet.seconds * 1000));
    }
    EXPECT_EQ(packetMs, expectedMs);
    ExpectVideo(path, "h264", static_cast<int>(slots.size()));
    ExpectSyncedMarks(path, seconds);
}

// A host that stalls after every flash: its frames come for five slots, then none for fifteen,
// then for the rest of the second, each stamped with the host's clock (up to a third of a frame
// off, the flashes on time). Each stall must stay a gap in the picture: a slot filled with a
// repeated frame is one more frame to encode, which makes a slow encoder's next wait longer.
TEST(RecorderSyncE2e, AStallingHostsGapsStayEmptyAndTheSoundInStep) {
    constexpr int kSeconds = 4;
    std::vector<TimedFrame> frames;
    std::vector<int> slots;
    for (int slot = 0; slot < kSeconds * kFrameRate; ++slot) {
        if (slot % kFrameRate >= 5 && slot % kFrameRate < 20) continue;
        frames.push_back({JitteredFrameUs(slot), tessivo::test::IsFlashFrame(slot, kFrameRate)});
        slots.push_back(slot);
    }
    ScratchDir scratch;
    const std::string output = scratch.File("stalls.mp4");
    RecordTimedFrames(output, frames, kSeconds);
    ExpectFramesAtSlots(output, slots, kSeconds);
}

// A host that renders at twice the output rate, each frame at its exact time: one frame a slot
// goes out, the one on the slot, every flash with them. Moved on to the next free slot, each
// frame would come late and those on the slots would be lost.
TEST(RecorderSyncE2e, AHostAtTwiceTheRateKeepsTheFramesOnTheSlots) {
    constexpr int kSeconds = 4;
    constexpr int kHostRate = 2 * kFrameRate;
    std::vector<TimedFrame> frames;
    std::vector<int> slots;
    for (int frame = 0; frame < kSeconds * kHostRate; ++frame) {
        frames.push_back({std::int64_t{frame} * kMicrosecondsPerSecond / kHostRate,
                          tessivo::test::IsFlashFrame(frame, kHostRate)});
        if (frame % 2 == 0) slots.push_back(frame / 2);
    }
    ScratchDir scratch;
    const std::string output = scratch.File("twice.mp4");
    RecordTimedFrames(output, frames, kSeconds);
    ExpectFramesAtSlots(output, slots, kSeconds);
}

// A check that passed whatever the file holds would hide every fault: sound 100 ms late must
// fail it, by the 100 ms it measures, whether the late sound starts after silence or its stream
// starts late.
constexpr int kShortSeconds = 5;
constexpr double kShiftSeconds = 0.1;

void ExpectTheCheckFailsBy(const std::string& path, double shiftSeconds) {
    const Marks marks = ReadMarks(path);
    EXPECT_FALSE(ClicksOnFlashes(marks, kShortSeconds, kFrameRate));
    const std::vector<double> offsets = tessivo::test::ClickOffsets(marks);
    ASSERT_EQ(offsets.size(), static_cast<std::size_t>(kShortSeconds));
    for (double offset : offsets) EXPECT_NEAR(offset, shiftSeconds, 0.005);
}

TEST(RecorderSyncCheck, FailsOnSoundTheHostTimesLate) {
    ScratchDir scratch;
    const std::string output = scratch.File("late.mp4");
    ASSERT_TRUE(Record(MarkedRecording(output, TESSIVO_ENCODER_H264),
                       {kShortSeconds, AlternatingFrameUs, true, 100'000}));
    ExpectTheCheckFailsBy(output, kShiftSeconds);
}

// The same packets, the sound's times moved by the container: only the streams' start times
// tell the shift.
TEST(RecorderSyncCheck, FailsOnASoundStreamThatStartsLate) {
    ScratchDir scratch;
    const std::string inStep = scratch.File("in_step.mp4");
    ASSERT_TRUE(Record(MarkedRecording(inStep, TESSIVO_ENCODER_H264),
                       {kShortSeconds, AlternatingFrameUs, false, 0}));
    ASSERT_TRUE(ClicksOnFlashes(ReadMarks(inStep), kShortSeconds, kFrameRate));

    const std::string shifted = scratch.File("shifted.mp4");
    const std::string from = tessivo::test::ToolPath(inStep);
    tessivo::test::RunTool({"ffmpeg", "-nostdin", "-v", "error", "-i", from, "-itsoffset",
                            std::to_string(kShiftSeconds), "-i", from, "-map", "0:v", "-map",
                            "1:a", "-c", "copy", tessivo::test::ToolPath(shifted)});
    ExpectTheCheckFailsBy(shifted, kShiftSeconds);
}

}  // namespace
