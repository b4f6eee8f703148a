// The recorder against the real FFmpeg: the host's own frame times and a constant rate, containers
// with one stream only, a live address, an FFmpeg killed under two writers, refused writes that
// leave the recording going, and times past 32 bits of microseconds. ffprobe reads back what
// FFmpeg wrote.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <numbers>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/ffprobe.h"
#include "e2e/rtmp_endpoint.h"
#include "support/media_tools.h"
#include "support/recorder_settings.h"
#include "support/test_support.h"
#include "tessivo/tessivo.h"

namespace {

using tessivo::test::ScratchDir;

const char* const kFfmpeg = tessivo::test::LibraryFfmpeg();
constexpr std::int32_t kWidth = 160;
constexpr std::int32_t kHeight = 96;
constexpr std::int32_t kSampleRate = 48000;
// Bounds against a hang only: a Wine server that has just started may hold a new process a while.
constexpr std::int32_t kLongestWaitMs = 240'000;
constexpr auto kLongestWait = std::chrono::milliseconds(kLongestWaitMs);

// Picture only, H.264 at the frames' own times; a test adds what it needs.
TessivoRecorderSettings Recording(const char* output) {
    return tessivo::test::RecorderSettings(kFfmpeg, output, kWidth, kHeight);
}

TessivoRecorderSettings WithSound(TessivoRecorderSettings settings, std::int32_t channels) {
    return tessivo::test::WithSound(settings, kSampleRate, channels);
}

using tessivo::test::WithRate;

std::vector<std::uint8_t> GreyFrame(int index, std::int32_t width = kWidth,
                                    std::int32_t height = kHeight) {
    std::vector<std::uint8_t> frame(static_cast<std::size_t>(width) * height * 4,
                                    static_cast<std::uint8_t>(index * 37));
    for (std::size_t i = 3; i < frame.size(); i += 4) frame[i] = 255;
    return frame;
}

// A 440 Hz tone of `sampleFrames` frames, the same in every channel.
std::vector<float> Tone(int sampleFrames, int channels) {
    std::vector<float> samples;
    for (int i = 0; i < sampleFrames; ++i) {
        const auto value =
            0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * 440 * i / kSampleRate));
        samples.insert(samples.end(), static_cast<std::size_t>(channels), value);
    }
    return samples;
}

std::string Messages(void* recorder) {
    char messages[4096] = "";
    Tessivo_GetMessages(recorder, messages, sizeof messages);
    return messages;
}

// Ends the input, waits until FFmpeg has finished the file and frees the recorder.
::testing::AssertionResult Finish(void* recorder) {
    if (Tessivo_StopRecorder(recorder) != 1) {
        Tessivo_CleanRecorder(recorder);
        return ::testing::AssertionFailure() << "the input had already ended";
    }
    const bool completed = Tessivo_WaitForExit(recorder, kLongestWaitMs) == 1;
    const std::string messages = Messages(recorder);
    Tessivo_CleanRecorder(recorder);
    if (completed) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "FFmpeg did not finish the file:\n" << messages;
}

// A stream's fields as ffprobe gives them, its frames counted by decoding them.
std::map<std::string, std::string> StreamFields(const std::string& path, const std::string& stream,
                                                const std::string& fields) {
    std::istringstream lines(tessivo::test::RunTool(
        {"ffprobe", "-v", "error", "-count_frames", "-select_streams", stream, "-show_entries",
         "stream=" + fields, "-of", "default=noprint_wrappers=1", tessivo::test::ToolPath(path)}));
    std::map<std::string, std::string> values;
    std::string line;
    while (std::getline(lines, line)) {
        const std::size_t equals = line.find('=');
        if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return values;
}

// The presentation times of the first video stream's packets in milliseconds, in their order.
std::vector<std::int64_t> VideoPacketMilliseconds(const std::string& path) {
    std::istringstream lines(tessivo::test::RunTool(
        {"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pts_time",
         "-of", "csv=p=0", tessivo::test::ToolPath(path)}));
    std::vector<std::int64_t> times;
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty()) times.push_back(std::llround(std::stod(line) * 1000));
    }
    std::sort(times.begin(), times.end());
    return times;
}

double DecodedSeconds(const std::string& path, int channels) {
    return tessivo::test::DecodeAudioFloats(path).size() / double(channels) / kSampleRate;
}

// AAC starts with a frame of its encoder's priming and ends on a whole frame of 1024 samples,
// which containers do not all trim.
constexpr double kAacSlackSeconds = 2 * 1024.0 / kSampleRate;

// Irregular gaps of 20 to 60 ms, as a host whose frames take uneven times gives them. The file is
// video only: with AAC beside it, Matroska shifts every stream by the encoder's priming.
TEST(RecorderE2e, FramesKeepTheHostsOwnTimesInMatroska) {
    ScratchDir scratch;
    const std::string output = scratch.File("own-times.mkv");
    std::vector<std::int64_t> hostMs;
    for (std::int64_t ms = 0; hostMs.size() < 30; ms += 20 + (hostMs.size() * 17) % 41) {
        hostMs.push_back(ms);
    }
    const TessivoRecorderSettings settings = Recording(output.c_str());
    void* recorder = Tessivo_StartRecorder(&settings);
    ASSERT_NE(recorder, nullptr);
    for (std::size_t i = 0; i < hostMs.size(); ++i) {
        ASSERT_EQ(Tessivo_RecordVideoFrame(recorder, GreyFrame(int(i)).data(), hostMs[i] * 1000),
                  1);
    }
    ASSERT_TRUE(Finish(recorder));
    EXPECT_EQ(VideoPacketMilliseconds(output), hostMs);
}

TEST(RecorderE2e, NextFrameTimesAtANtscRateGiveExactlyThatRate) {
    constexpr int kFrames = 300;
    ScratchDir scratch;
    const std::string output = scratch.File("ntsc.mp4");
    const TessivoRecorderSettings settings = WithRate(Recording(output.c_str()), 30000, 1001);
    void* recorder = Tessivo_StartRecorder(&settings);
    ASSERT_NE(recorder, nullptr);
    const std::vector<std::uint8_t> frame = GreyFrame(1);
    for (int i = 0; i < kFrames; ++i) {
        ASSERT_EQ(Tessivo_RecordVideoFrame(recorder, frame.data(), -1), 1) << "frame " << i;
    }
    ASSERT_TRUE(Finish(recorder));
    auto fields = StreamFields(output, "v:0", "r_frame_rate,duration,nb_read_frames");
    EXPECT_EQ(fields["nb_read_frames"], std::to_string(kFrames));
    EXPECT_EQ(fields["r_frame_rate"], "30000/1001");
    EXPECT_NEAR(std::stod(fields["duration"]), kFrames * 1001 / 30000.0, 0.001);
}

TEST(RecorderE2e, SoundOnlyM4aHoldsOneMonoAacStreamOfTheWrittenLength) {
    constexpr int kChunkFrames = 1000;
    constexpr int kChunks = 72;  // 1.5 s
    ScratchDir scratch;
    const std::string output = scratch.File("sound.m4a");
    TessivoRecorderSettings settings = WithSound(Recording(output.c_str()), 1);
    settings.width = 0;
    settings.height = 0;
    void* recorder = Tessivo_StartRecorder(&settings);
    ASSERT_NE(recorder, nullptr);
    const std::vector<float> tone = Tone(kChunks * kChunkFrames, 1);
    EXPECT_EQ(Tessivo_RecordVideoFrame(recorder, GreyFrame(0).data(), 0), 0);
    for (int chunk = 0; chunk < kChunks; ++chunk) {
        ASSERT_EQ(Tessivo_RecordAudio(recorder, &tone[chunk * kChunkFrames], kChunkFrames, -1), 1);
    }
    ASSERT_TRUE(Finish(recorder));
    EXPECT_EQ(tessivo::test::StreamTypes(output), std::vector<std::string>{"audio"});
    auto probe = tessivo::test::ProbeAudio(output);
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->codecName, "aac");
    EXPECT_EQ(probe->channels, 1);
    const double writtenSeconds = kChunks * kChunkFrames / double{kSampleRate};
    // Fragments keep the last AAC frame whole, and so does the standard file made from them.
    EXPECT_NEAR(probe->durationSeconds, writtenSeconds, 1024.0 / kSampleRate);
    EXPECT_NEAR(DecodedSeconds(output, 1), writtenSeconds, kAacSlackSeconds);
}

TEST(RecorderE2e, PictureOnlyWebmHoldsOneVp8StreamWithEveryFrame) {
    if (!tessivo::test::FfmpegOffers("libvpx")) GTEST_SKIP() << "this FFmpeg has no libvpx";
    constexpr int kFrames = 25;
    ScratchDir scratch;
    const std::string output = scratch.File("picture.webm");
    TessivoRecorderSettings settings = Recording(output.c_str());
    settings.encoderKind = TESSIVO_ENCODER_VP8;
    void* recorder = Tessivo_StartRecorder(&settings);
    ASSERT_NE(recorder, nullptr);
    const float silence[2] = {};
    EXPECT_EQ(Tessivo_RecordAudio(recorder, silence, 1, 0), 0);
    for (int i = 0; i < kFrames; ++i) {
        ASSERT_EQ(Tessivo_RecordVideoFrame(recorder, GreyFrame(i).data(), i * 40'000), 1);
    }
    ASSERT_TRUE(Finish(recorder));
    EXPECT_EQ(tessivo::test::StreamTypes(output), std::vector<std::string>{"video"});
    auto probe = tessivo::test::ProbeVideo(output);
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->codecName, "vp8");
    EXPECT_EQ(probe->framesDecoded, kFrames);
}

// A live host: each frame and its sound when the clock reaches it, for a few seconds.
TEST(RecorderE2e, LiveAddressReceivesH264AndAac) {
    constexpr int kRate = 25;
    constexpr int kFrames = 3 * kRate;
    constexpr int kChunkFrames = kSampleRate / kRate;
    ScratchDir scratch;
    tessivo::test::RtmpEndpoint server(scratch.File("received.flv"));
    ASSERT_TRUE(server.listening());
    const TessivoRecorderSettings settings =
        WithSound(WithRate(Recording(server.url().c_str()), kRate, 1), 2);
    void* recorder = Tessivo_StartRecorder(&settings);
    ASSERT_NE(recorder, nullptr);
    const std::vector<float> tone = Tone(kChunkFrames, 2);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kFrames; ++i) {
        std::this_thread::sleep_until(start + std::chrono::microseconds(i * 1'000'000 / kRate));
        const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now() - start);
        ASSERT_EQ(Tessivo_RecordVideoFrame(recorder, GreyFrame(i).data(), elapsed.count()), 1);
        ASSERT_EQ(Tessivo_RecordAudio(recorder, tone.data(), kChunkFrames, -1), 1);
    }
    ASSERT_TRUE(Finish(recorder));
    ASSERT_TRUE(server.AwaitFinished());

    const std::string& received = server.receivedPath();
    EXPECT_EQ(tessivo::test::StreamTypes(received), (std::vector<std::string>{"video", "audio"}));
    auto video = tessivo::test::ProbeVideo(received);
    ASSERT_TRUE(video);
    EXPECT_EQ(video->codecName, "h264");
    EXPECT_GT(video->framesDecoded, 0);
    auto audio = tessivo::test::ProbeAudio(received);
    ASSERT_TRUE(audio);
    EXPECT_EQ(audio->codecName, "aac");
    EXPECT_EQ(audio->channels, 2);
}

// Writes until one is refused or `most` were taken; counts them in `accepted`.
struct Writer {
    std::atomic<int> accepted{0};
    std::atomic<bool> done{false};
    bool brokenPipeSignal = false;
    std::thread thread;

    void Start(int most, std::function<std::uint8_t()> write) {
        thread = std::thread([this, most, write] {
            while (accepted < most && write() == 1) ++accepted;
            brokenPipeSignal = tessivo::test::BrokenPipeSignalPending();
            done = true;
        });
    }
};

bool AwaitBoth(const Writer& a, const Writer& b, std::chrono::milliseconds bound,
               const std::function<bool(const Writer&)>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!(condition(a) && condition(b))) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Without a queue, waiting for room in a queue, or dropping when it is full.
struct QueueMode {
    const char* name;
    std::int32_t frames;
    bool drop;
};

// By name: the default printer would read the struct's padding.
void PrintTo(const QueueMode& mode, std::ostream* out) { *out << mode.name; }

class RecorderKillTest : public ::testing::TestWithParam<QueueMode> {};

// Unpaced writers fill the pipe (and the queue) faster than FFmpeg encodes: once more frames
// than the pipe holds were taken, the video writer is mostly blocked, waiting for room or in the
// middle of a frame, and the audio writer waits for its turn, when the kill comes. A dropping
// queue never blocks either writer (sound it has no room for is dropped): both are paced
// instead, so that they last until the recorder's thread has seen the end.
TEST_P(RecorderKillTest, KilledFfmpegTurnsBothWritersFalse) {
    const QueueMode mode = GetParam();
    constexpr std::int32_t kBigWidth = 320;
    constexpr std::int32_t kBigHeight = 240;
    constexpr int kFramesPastThePipe = 6;  // frames of 300 kB, the pipe 1 MiB
    constexpr int kMostWrites = 100'000;
    ScratchDir scratch;
    const std::string output = scratch.File("killed.mp4");
    TessivoRecorderSettings settings = WithSound(WithRate(Recording(output.c_str()), 25, 1), 2);
    settings.width = kBigWidth;
    settings.height = kBigHeight;
    settings.queueFrames = mode.frames;
    settings.dropWhenFull = mode.drop ? 1 : 0;
    void* recorder = Tessivo_StartRecorder(&settings);
    ASSERT_NE(recorder, nullptr);
    const std::vector<std::uint8_t> frame = GreyFrame(1, kBigWidth, kBigHeight);
    const std::vector<float> tone = Tone(1024, 2);

    Writer video, audio;
    video.Start(kMostWrites, [&] {
        if (mode.drop) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return Tessivo_RecordVideoFrame(recorder, frame.data(), -1);
    });
    audio.Start(kMostWrites, [&] {
        if (mode.drop) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return Tessivo_RecordAudio(recorder, tone.data(), 1024, -1);
    });
    const int framesBeforeTheKill = kFramesPastThePipe + mode.frames;
    AwaitBoth(video, audio, kLongestWait,
              [&](const Writer& w) { return w.accepted >= framesBeforeTheKill || w.done; });
    const bool bothWriting = !video.done && !audio.done;
    int killed = 0;
    for (const auto& child : tessivo::test::ChildrenOfThisProcess()) {
        if (child.state == 'Z') continue;
        tessivo::test::KillChild(child.pid);
        ++killed;
    }

    if (!AwaitBoth(video, audio, kLongestWait, [](const Writer& w) { return bool(w.done); })) {
        // A writer that hangs holds this test's frames and recorder: it can be neither joined
        // nor left behind.
        ADD_FAILURE() << "a writer still blocks after FFmpeg was killed";
        std::abort();
    }
    video.thread.join();
    audio.thread.join();

    EXPECT_TRUE(bothWriting) << "FFmpeg ended the recording before it was killed:\n"
                             << Messages(recorder);
    EXPECT_EQ(killed, 1);
    EXPECT_LT(video.accepted, kMostWrites) << "the video writes went on after the kill";
    EXPECT_LT(audio.accepted, kMostWrites) << "the audio writes went on after the kill";
    EXPECT_FALSE(video.brokenPipeSignal);
    EXPECT_FALSE(audio.brokenPipeSignal);
    EXPECT_EQ(Tessivo_WaitForExit(recorder, kLongestWaitMs), 0) << "a killed FFmpeg succeeded";
    EXPECT_EQ(Tessivo_RecordVideoFrame(recorder, frame.data(), -1), 0);
    EXPECT_EQ(Tessivo_RecordAudio(recorder, tone.data(), 1024, -1), 0);
    EXPECT_EQ(Tessivo_StopRecorder(recorder), 1);
    Tessivo_CleanRecorder(recorder);
}

INSTANTIATE_TEST_SUITE_P(Queues, RecorderKillTest,
                         ::testing::Values(QueueMode{"NoQueue", 0, false},
                                           QueueMode{"WaitingQueue", 4, false},
                                           QueueMode{"DroppingQueue", 4, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// What has been accepted so far, for the refused writes to aim just at it.
struct Accepted {
    std::int64_t lastFrameUs = 0;
    std::int64_t lastSoundUs = 0;
};

struct RefusedWrite {
    const char* name;
    std::function<std::uint8_t(void* recorder, const Accepted& accepted)> write;
};

// Refused sound is a second long, so that a chunk taken by mistake shows in the file's length.
const std::vector<float> kSecondOfTone = Tone(kSampleRate, 1);

std::uint8_t Frame(void* recorder, std::int64_t timestampUs) {
    return Tessivo_RecordVideoFrame(recorder, GreyFrame(0).data(), timestampUs);
}

// One after each accepted frame but the last, in this order: only the first comes while the
// previous times are 0, so that every time aimed before them is still positive.
const RefusedWrite kRefusedWrites[] = {
    {"NullFrame",
     [](void* r, const Accepted& a) {
         return Tessivo_RecordVideoFrame(r, nullptr, a.lastFrameUs + 1000);
     }},
    {"FrameAtThePreviousTime", [](void* r, const Accepted& a) { return Frame(r, a.lastFrameUs); }},
    {"FrameBeforeThePrevious",
     [](void* r, const Accepted& a) { return Frame(r, a.lastFrameUs - 1000); }},
    {"NextFrameWithoutARate", [](void* r, const Accepted&) { return Frame(r, -1); }},
    {"NullSamples",
     [](void* r, const Accepted&) { return Tessivo_RecordAudio(r, nullptr, kSampleRate, -1); }},
    {"NegativeSampleCount",
     [](void* r, const Accepted&) { return Tessivo_RecordAudio(r, kSecondOfTone.data(), -1, -1); }},
    {"SoundAtThePreviousStart",
     [](void* r, const Accepted& a) {
         return Tessivo_RecordAudio(r, kSecondOfTone.data(), kSampleRate, a.lastSoundUs);
     }},
    {"SoundBeforeThePreviousStart",
     [](void* r, const Accepted& a) {
         return Tessivo_RecordAudio(r, kSecondOfTone.data(), kSampleRate, a.lastSoundUs - 1000);
     }},
};

// Between every two accepted frames (each with its 40 ms of sound) one write that is refused.
TEST(RecorderE2e, RefusedWritesLeaveTheRecordingGoingWithTheAcceptedFrames) {
    constexpr std::int64_t kFrameUs = 40'000;
    constexpr int kChunkFrames = kSampleRate * kFrameUs / 1'000'000;
    constexpr int kFrames = std::size(kRefusedWrites) + 1;
    ScratchDir scratch;
    const std::string output = scratch.File("refusals.mkv");
    const TessivoRecorderSettings settings = WithSound(Recording(output.c_str()), 1);
    void* recorder = Tessivo_StartRecorder(&settings);
    ASSERT_NE(recorder, nullptr);
    Accepted accepted;
    for (int i = 0; i < kFrames; ++i) {
        accepted.lastFrameUs = accepted.lastSoundUs = i * kFrameUs;
        ASSERT_EQ(Frame(recorder, accepted.lastFrameUs), 1) << "frame " << i;
        ASSERT_EQ(
            Tessivo_RecordAudio(recorder, kSecondOfTone.data(), kChunkFrames, accepted.lastSoundUs),
            1);
        if (i + 1 < kFrames) {
            const RefusedWrite& refused = kRefusedWrites[i];
            EXPECT_EQ(refused.write(recorder, accepted), 0) << refused.name;
        }
    }
    ASSERT_TRUE(Finish(recorder));
    auto video = tessivo::test::ProbeVideo(output);
    ASSERT_TRUE(video);
    EXPECT_EQ(video->framesDecoded, kFrames);
    EXPECT_NEAR(DecodedSeconds(output, 1), kFrames * kFrameUs / 1e6, kAacSlackSeconds);
}

struct LateStartCase {
    const char* name;
    const char* file;
    std::int32_t rateNum;  // 0: the frames' own times
};

void PrintTo(const LateStartCase& c, std::ostream* out) { *out << c.name; }

class RecorderLateStartTest : public ::testing::TestWithParam<LateStartCase> {};

// Some 71 minutes into the host's clock the times pass what 32 bits of microseconds hold: a
// recording made across that point loses its second half where a time is cut to 32 bits.
TEST_P(RecorderLateStartTest, EveryFrameDecodes) {
    constexpr std::int64_t kFrameUs = 40'000;
    constexpr int kChunkFrames = kSampleRate * kFrameUs / 1'000'000;
    constexpr int kFrames = 20;
    constexpr std::int64_t kStartUs = (std::int64_t{1} << 32) - kFrames / 2 * kFrameUs;
    const LateStartCase& c = GetParam();
    ScratchDir scratch;
    const std::string output = scratch.File(c.file);
    const TessivoRecorderSettings settings =
        WithSound(WithRate(Recording(output.c_str()), c.rateNum, 1), 2);
    void* recorder = Tessivo_StartRecorder(&settings);
    ASSERT_NE(recorder, nullptr);
    const std::vector<float> tone = Tone(kChunkFrames, 2);
    for (int i = 0; i < kFrames; ++i) {
        const std::int64_t timestampUs = kStartUs + i * kFrameUs;
        ASSERT_EQ(Tessivo_RecordVideoFrame(recorder, GreyFrame(i).data(), timestampUs), 1);
        ASSERT_EQ(Tessivo_RecordAudio(recorder, tone.data(), kChunkFrames, timestampUs), 1);
    }
    ASSERT_TRUE(Finish(recorder));
    auto video = tessivo::test::ProbeVideo(output);
    ASSERT_TRUE(video);
    EXPECT_EQ(video->framesDecoded, kFrames);
    EXPECT_NEAR(DecodedSeconds(output, 2), kFrames * kFrameUs / 1e6, kAacSlackSeconds);
}

const LateStartCase kLateStarts[] = {
    {"OwnTimesInMatroska", "late.mkv", 0},
    {"ConstantRateInMp4", "late.mp4", 25},
};

INSTANTIATE_TEST_SUITE_P(Recordings, RecorderLateStartTest, ::testing::ValuesIn(kLateStarts),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
