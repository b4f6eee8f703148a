// The recorder's queue and its converted frames against the real FFmpeg: queued frames reach the
// file as they were at the call, dropped ones are left out (those dropped for the sound too), the
// statistics follow FFmpeg's own report, and the converted colours are FFmpeg's own conversion's.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/ffprobe.h"
#include "support/media_tools.h"
#include "support/recorder_settings.h"
#include "support/test_support.h"
#include "tessivo/tessivo.h"

namespace {

using tessivo::test::Queued;
using tessivo::test::StatsOf;

using tessivo::test::RunTool;
using tessivo::test::ScratchDir;
using tessivo::test::ToolPath;

const char* const kFfmpeg = tessivo::test::LibraryFfmpeg();
constexpr std::int32_t kLongestWaitMs = 240'000;
constexpr std::int64_t kFrameUs = 33'333;

// The settings point into `output`, which must outlive them.
TessivoRecorderSettings Recording(const std::string& output, std::int32_t kind, std::int32_t width,
                                  std::int32_t height) {
    TessivoRecorderSettings settings =
        tessivo::test::RecorderSettings(kFfmpeg, output.c_str(), width, height);
    settings.encoderKind = kind;
    return settings;
}

std::string Messages(void* recorder) {
    char messages[4096] = "";
    Tessivo_GetMessages(recorder, messages, sizeof messages);
    return messages;
}

// Ends the input and waits until FFmpeg has finished the file; the recorder stays for its
// statistics, and the caller frees it.
::testing::AssertionResult StopAndAwait(void* recorder) {
    if (Tessivo_StopRecorder(recorder) != 1) {
        return ::testing::AssertionFailure() << "the input had already ended";
    }
    if (Tessivo_WaitForExit(recorder, kLongestWaitMs) == 1) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "FFmpeg did not finish the file:\n"
                                         << Messages(recorder);
}

// A frame that differs from every other by index, opaque, as a renderer's would be.
std::vector<std::uint8_t> NumberedFrame(int index, std::int32_t width, std::int32_t height) {
    std::vector<std::uint8_t> frame(std::size_t(width) * height * 4);
    for (std::size_t i = 0; i < frame.size(); ++i) {
        frame[i] = (i % 4 == 3) ? 255 : static_cast<std::uint8_t>(i * 29 + std::size_t(index) * 71);
    }
    return frame;
}

// Smooth gradients across the frame with flat, hard-edged boxes of saturated colour on top: the
// kinds of picture a renderer gives, chroma edges included.
std::vector<std::uint8_t> ColourChart(std::int32_t width, std::int32_t height) {
    std::vector<std::uint8_t> frame(std::size_t(width) * height * 4);
    const std::uint8_t boxes[][3] = {{230, 20, 30}, {20, 200, 40}, {30, 40, 220}, {250, 240, 20}};
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x) {
            std::uint8_t* pixel = &frame[(std::size_t(y) * width + x) * 4];
            pixel[0] = static_cast<std::uint8_t>(255 * x / width);
            pixel[1] = static_cast<std::uint8_t>(255 * y / height);
            pixel[2] = static_cast<std::uint8_t>(255 - 255 * (x + y) / (width + height));
            pixel[3] = 255;
            const int box = (x / 40) % 4;
            if ((y / 30) % 3 == 1 && (x / 20) % 2 == 1) {
                for (int c = 0; c < 3; ++c) pixel[c] = boxes[box][c];
            }
        }
    }
    return frame;
}

// Every frame of the file's first video stream as raw bytes in `pixelFormat`.
std::string DecodedFrames(const std::string& path, const std::string& pixelFormat) {
    return RunTool({"ffmpeg", "-nostdin", "-v", "error", "-i", ToolPath(path), "-f", "rawvideo",
                    "-pix_fmt", pixelFormat, "-"});
}

std::string StreamEntry(const std::string& path, const std::string& entry,
                        bool countFrames = false) {
    std::vector<std::string> probe = {"ffprobe", "-v", "error", "-select_streams", "v:0"};
    if (countFrames) probe.push_back("-count_frames");
    probe.insert(probe.end(),
                 {"-show_entries", "stream=" + entry, "-of", "csv=p=0", ToolPath(path)});
    std::string value = RunTool(probe);
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
    return value;
}

int CountedFrames(const std::string& path) {
    const std::string count = StreamEntry(path, "nb_read_frames", true);
    return count.empty() ? -1 : std::stoi(count);
}

// Records `count` frames at the host's own times, the host's buffer scribbled over right after
// each call, and returns the decoded file.
std::string RecordNumberedFrames(const TessivoRecorderSettings& settings, int count,
                                 const std::string& decodedFormat) {
    void* recorder = Tessivo_StartRecorder(&settings);
    EXPECT_NE(recorder, nullptr);
    if (recorder == nullptr) return {};
    for (int i = 0; i < count; ++i) {
        std::vector<std::uint8_t> frame = NumberedFrame(i, settings.width, settings.height);
        EXPECT_EQ(Tessivo_RecordVideoFrame(recorder, frame.data(), i * kFrameUs), 1);
        std::fill(frame.begin(), frame.end(), std::uint8_t{0});
    }
    EXPECT_TRUE(StopAndAwait(recorder));
    Tessivo_CleanRecorder(recorder);
    return DecodedFrames(settings.outputPath, decodedFormat);
}

// FFV1 keeps the host's RGBA, so the file must hold every frame exactly as it was at its call.
TEST(RecorderQueueE2e, QueuedFramesReachTheFileAsTheyWereAtTheCall) {
    ScratchDir scratch;
    constexpr int kFrames = 30;
    const std::string output = scratch.File("queued.mkv");
    const TessivoRecorderSettings settings =
        Queued(Recording(output, TESSIVO_ENCODER_FFV1, 64, 48), 4, false);
    std::string expected;
    for (int i = 0; i < kFrames; ++i) {
        const std::vector<std::uint8_t> frame = NumberedFrame(i, 64, 48);
        expected.append(frame.begin(), frame.end());
    }
    const std::string decoded = RecordNumberedFrames(settings, kFrames, "rgba");
    ASSERT_EQ(decoded.size(), expected.size());
    EXPECT_TRUE(decoded == expected) << "a frame differs from the host's";
}

// Lossless H.264 keeps the converted I420: a queued recording and a blocking one of the same
// frames decode to the same bytes, whichever thread converted them.
TEST(RecorderQueueE2e, QueuedAndBlockingConvertedRecordingsDecodeAlike) {
    ScratchDir scratch;
    constexpr int kFrames = 20;
    const std::string blockingOutput = scratch.File("blocking.mkv");
    const TessivoRecorderSettings blocking =
        Recording(blockingOutput, TESSIVO_ENCODER_H264_LOSSLESS, 66, 50);
    TessivoRecorderSettings queued = Queued(blocking, 3, false);
    const std::string queuedOutput = scratch.File("queued.mkv");
    queued.outputPath = queuedOutput.c_str();
    const std::string fromBlocking = RecordNumberedFrames(blocking, kFrames, "yuv420p");
    const std::string fromQueue = RecordNumberedFrames(queued, kFrames, "yuv420p");
    EXPECT_EQ(fromBlocking.size(), std::size_t(66 * 50 + 2 * 33 * 25) * kFrames);
    EXPECT_TRUE(fromQueue == fromBlocking) << "the queued frames decode differently";
}

// The host's frames from one buffer that it scribbles over after each call. The clean either
// follows an awaited stop or comes at once, ending the input itself; then FFmpeg's exit is awaited.
std::string RecordFromOneBuffer(const TessivoRecorderSettings& settings, int count,
                                bool cleanAtOnce, const std::string& decodedFormat) {
    void* recorder = Tessivo_StartRecorder(&settings);
    EXPECT_NE(recorder, nullptr);
    if (recorder == nullptr) return {};
    std::vector<std::uint8_t> buffer;
    for (int i = 0; i < count; ++i) {
        buffer = NumberedFrame(i, settings.width, settings.height);
        EXPECT_EQ(Tessivo_RecordVideoFrame(recorder, buffer.data(), i * kFrameUs), 1);
        std::fill(buffer.begin(), buffer.end(), std::uint8_t{0xEE});
    }
    if (cleanAtOnce) {
        Tessivo_CleanRecorder(recorder);
        EXPECT_TRUE(tessivo::test::AwaitChildrenExited());
    } else {
        EXPECT_TRUE(StopAndAwait(recorder));
        Tessivo_CleanRecorder(recorder);
    }
    return DecodedFrames(settings.outputPath, decodedFormat);
}

// Frames of at least the pipe's size go into it as the recorder's own pages (on Linux), each
// written again only once FFmpeg has read it. With every queue and either ending, the file holds
// exactly the host's frames: FFV1 their RGB, lossless H.264 the I420 that the recorder sends when
// it copies its frames into the pipe (TESSIVO_PIPE_COPY=1), compared frame by frame.
TEST(RecorderQueueE2e, LentFramesDecodeToExactlyTheHostsFrames) {
    struct Kind {
        const char* name;
        std::int32_t kind;
        std::int32_t width;
        std::int32_t height;
        const char* decodedFormat;
        std::size_t decodedFrameBytes;
    };
    const Kind kinds[] = {
        {"H.264 lossless", TESSIVO_ENCODER_H264_LOSSLESS, 1024, 768, "yuv420p", 1024 * 768 * 3 / 2},
        {"FFV1", TESSIVO_ENCODER_FFV1, 640, 480, "rgb24", 640 * 480 * 3}};
    struct Run {
        std::int32_t queueFrames;
        bool cleanAtOnce;
    };
    constexpr int kFrames = 12;
    ScratchDir scratch;
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        const std::string output = scratch.File("lent.mkv");
        const TessivoRecorderSettings settings =
            Recording(output, kind.kind, kind.width, kind.height);
        std::string expected;
        if (kind.kind == TESSIVO_ENCODER_FFV1) {
            for (int i = 0; i < kFrames; ++i) {
                const std::vector<std::uint8_t> frame = NumberedFrame(i, kind.width, kind.height);
                for (std::size_t p = 0; p < frame.size(); p += 4)
                    expected.append(&frame[p], &frame[p + 3]);
            }
        } else {
            tessivo::test::SetEnvironment("TESSIVO_PIPE_COPY", "1");
            expected = RecordFromOneBuffer(settings, kFrames, false, kind.decodedFormat);
            tessivo::test::SetEnvironment("TESSIVO_PIPE_COPY", "");
        }
        ASSERT_EQ(expected.size(), kind.decodedFrameBytes * kFrames);
        // Each queue ends both ways across the two kinds.
        const bool second = kind.kind == TESSIVO_ENCODER_FFV1;
        const Run runs[] = {{0, second}, {1, !second}, {2, second}, {8, !second}};
        for (const Run& run : runs) {
            SCOPED_TRACE(std::to_string(run.queueFrames) +
                         (run.cleanAtOnce ? ", clean" : ", stop"));
            const std::string decoded =
                RecordFromOneBuffer(Queued(settings, run.queueFrames, false), kFrames,
                                    run.cleanAtOnce, kind.decodedFormat);
            ASSERT_EQ(decoded.size(), expected.size());
            for (int i = 0; i < kFrames; ++i) {
                const std::size_t at = std::size_t(i) * kind.decodedFrameBytes;
                EXPECT_TRUE(decoded.compare(at, kind.decodedFrameBytes, expected, at,
                                            kind.decodedFrameBytes) == 0)
                    << "frame " << i << " differs from the host's";
            }
        }
    }
}

TEST(RecorderQueueE2e, DroppedFramesAreLeftOutAndEveryAcceptedOneIsKept) {
    ScratchDir scratch;
    constexpr int kCalls = 90;
    const std::string output = scratch.File("dropping.mkv");
    const TessivoRecorderSettings settings =
        Queued(Recording(output, TESSIVO_ENCODER_H264_LOSSLESS, 320, 240), 1, true);
    void* recorder = Tessivo_StartRecorder(&settings);
    ASSERT_NE(recorder, nullptr);
    for (int i = 0; i < kCalls; ++i) {
        const std::vector<std::uint8_t> frame = NumberedFrame(i, 320, 240);
        ASSERT_EQ(Tessivo_RecordVideoFrame(recorder, frame.data(), i * kFrameUs), 1);
    }
    ASSERT_TRUE(StopAndAwait(recorder));
    const TessivoRecorderStats stats = StatsOf(recorder);
    Tessivo_CleanRecorder(recorder);
    EXPECT_EQ(stats.videoFramesAccepted + stats.videoFramesDropped, kCalls);
    EXPECT_EQ(CountedFrames(output), stats.videoFramesAccepted);
    EXPECT_EQ(stats.encodedFrames, stats.videoFramesAccepted);
}

// A live host's loop at 60 fps, each frame with its sound (a 440 Hz tone), into VP9 at 1080p, which
// encodes some ten frames a second here, behind a dropping queue deep enough to hold three seconds
// of its frames: no call waits, the frames dropped out of the queue so that the sound could
// go are counted dropped (the file holds exactly the frames counted accepted), and the file's
// sound lasts as long as the host's, whatever the encoder's pace made the queue drop.
TEST(RecorderQueueE2e, ADroppingQueueBesideASlowEncoderNeverWaitsAndKeepsTheSoundsLength) {
    if (!tessivo::test::FfmpegOffers("libvpx-vp9")) GTEST_SKIP() << "this FFmpeg has no VP9";
    constexpr int kFrames = 240;
    constexpr int kSoundPerFrame = 800;
    constexpr int kSampleRate = 48000;
    constexpr std::int32_t kWidth = 1920;
    constexpr std::int32_t kHeight = 1080;
    ScratchDir scratch;
    const std::string output = scratch.File("slow.webm");
    const TessivoRecorderSettings settings =
        Queued(tessivo::test::WithSound(Recording(output, TESSIVO_ENCODER_VP9, kWidth, kHeight),
                                        kSampleRate, 2),
               32, true);
    std::vector<std::vector<std::uint8_t>> frames;
    for (int i = 0; i < 4; ++i) frames.push_back(NumberedFrame(i, kWidth, kHeight));
    std::vector<float> tone(std::size_t(kFrames) * kSoundPerFrame * 2);
    for (std::size_t i = 0; i < tone.size(); ++i) {
        tone[i] = 0.5f * float(std::sin(2 * 3.14159265358979 * 440 * double(i / 2) / kSampleRate));
    }
    void* recorder = Tessivo_StartRecorder(&settings);
    ASSERT_NE(recorder, nullptr);
    std::atomic<int> failedCalls{0};
    std::atomic<bool> done{false};
    std::thread host([&] {
        auto next = std::chrono::steady_clock::now();
        for (int i = 0; i < kFrames; ++i) {
            std::this_thread::sleep_until(next += std::chrono::microseconds(16'667));
            failedCalls += Tessivo_RecordVideoFrame(recorder, frames[i % 4].data(),
                                                    std::int64_t(i) * 16'667) != 1;
            const float* sound = tone.data() + std::size_t(i) * kSoundPerFrame * 2;
            failedCalls += Tessivo_RecordAudio(recorder, sound, kSoundPerFrame, -1) != 1;
        }
        done = true;
    });
    if (!tessivo::test::WaitUntil([&] { return done.load(); }, std::chrono::seconds(120))) {
        ADD_FAILURE() << "a call still waits for the encoder";
        Tessivo_FinishSession(static_cast<TessivoSession*>(recorder), 0);
    }
    host.join();
    EXPECT_EQ(failedCalls, 0);
    ASSERT_TRUE(StopAndAwait(recorder));
    const TessivoRecorderStats stats = StatsOf(recorder);
    Tessivo_CleanRecorder(recorder);
    EXPECT_EQ(stats.blockedMicroseconds, 0) << "a call waited";
    EXPECT_EQ(stats.videoFramesAccepted + stats.videoFramesDropped, kFrames);
    EXPECT_GT(stats.videoFramesDropped, 0);
    EXPECT_EQ(CountedFrames(output), stats.videoFramesAccepted);
    // Sound dropped for want of room would leave a gap of silence, never a shorter file.
    const std::vector<float> decoded = tessivo::test::DecodeAudioFloats(output);
    EXPECT_NEAR(double(decoded.size()) / 2 / kSampleRate,
                double(kFrames) * kSoundPerFrame / kSampleRate, 0.05);
}

// Paced as a live host: FFmpeg's report comes during the recording, and its last one counts
// every frame.
TEST(RecorderQueueE2e, StatisticsFollowFfmpegsReportDuringAndAfterTheRecording) {
    ScratchDir scratch;
    constexpr int kMostFrames = 900;
    constexpr int kSoundPerFrame = 1600;
    const std::string output = scratch.File("stats.mp4");
    TessivoRecorderSettings settings =
        Queued(tessivo::test::WithSound(Recording(output, TESSIVO_ENCODER_H264, 160, 96), 48000, 2),
               4, false);
    void* recorder = Tessivo_StartRecorder(&settings);
    ASSERT_NE(recorder, nullptr);
    const std::vector<float> sound(kSoundPerFrame * 2, 0.1f);
    int frames = 0;
    std::int64_t reportedDuring = -1;
    std::int32_t speedDuring = -1;
    auto next = std::chrono::steady_clock::now();
    while (frames < kMostFrames && (reportedDuring <= 0 || speedDuring < 0)) {
        std::this_thread::sleep_until(next += std::chrono::microseconds(kFrameUs));
        const std::vector<std::uint8_t> frame = NumberedFrame(frames, 160, 96);
        ASSERT_EQ(Tessivo_RecordVideoFrame(recorder, frame.data(), frames * kFrameUs), 1);
        ASSERT_EQ(Tessivo_RecordAudio(recorder, sound.data(), kSoundPerFrame, -1), 1);
        ++frames;
        const TessivoRecorderStats stats = StatsOf(recorder);
        EXPECT_EQ(stats.videoFramesAccepted, frames);
        EXPECT_LE(stats.encodedFrames, frames);
        reportedDuring = stats.encodedFrames;
        speedDuring = stats.encoderSpeedPermille;
    }
    EXPECT_GT(reportedDuring, 0) << "no report from FFmpeg in " << frames << " frames";
    EXPECT_GE(speedDuring, 0);

    ASSERT_TRUE(StopAndAwait(recorder));
    const TessivoRecorderStats after = StatsOf(recorder);
    Tessivo_CleanRecorder(recorder);
    EXPECT_EQ(after.videoFramesAccepted, frames);
    EXPECT_EQ(after.videoFramesDropped, 0);
    EXPECT_EQ(after.audioSampleFramesAccepted, std::int64_t(frames) * kSoundPerFrame);
    EXPECT_EQ(after.queuedFrames, 0);
    EXPECT_GE(after.maxQueuedFrames, 1);
    EXPECT_LE(after.maxQueuedFrames, 4);
    EXPECT_EQ(after.encodedFrames, frames) << "FFmpeg's last report";
    EXPECT_GT(after.encoderSpeedPermille, 0);
}

double PlanePsnr(const std::string& a, const std::string& b, std::size_t offset, std::size_t size) {
    double squares = 0;
    for (std::size_t i = offset; i < offset + size; ++i) {
        const double d = double(std::uint8_t(a[i])) - double(std::uint8_t(b[i]));
        squares += d * d;
    }
    if (squares == 0) return 99;
    return 10 * std::log10(255.0 * 255.0 / (squares / double(size)));
}

struct FlipCase {
    const char* name;
    bool vertical;
    bool horizontal;
    const char* ffmpegFilter;
};

// By name: the default printer would read the struct's padding.
void PrintTo(const FlipCase& flip, std::ostream* out) { *out << flip.name; }

class RecorderColourE2e : public ::testing::TestWithParam<FlipCase> {};

// The recorder's I420 against FFmpeg converting the same RGBA itself (its default: BT.601,
// limited range), flipped as FFmpeg would flip it; lossless H.264 keeps the recorder's planes.
TEST_P(RecorderColourE2e, ConvertedColoursMatchFfmpegsOwnConversion) {
    const FlipCase flip = GetParam();
    // Chroma planes of odd sizes; libx264 takes only even frame sizes for yuv420p.
    constexpr std::int32_t kWidth = 322;
    constexpr std::int32_t kHeight = 242;
    ScratchDir scratch;
    const std::vector<std::uint8_t> chart = ColourChart(kWidth, kHeight);
    const std::string input = scratch.File("chart.rgba");
    std::ofstream(input, std::ios::binary)
        .write(reinterpret_cast<const char*>(chart.data()), std::streamsize(chart.size()));
    std::vector<std::string> reference = {"ffmpeg", "-nostdin", "-v",       "error",
                                          "-f",     "rawvideo", "-pix_fmt", "rgba",
                                          "-s",     "322x242",  "-i",       ToolPath(input)};
    if (flip.ffmpegFilter[0] != '\0') reference.insert(reference.end(), {"-vf", flip.ffmpegFilter});
    reference.insert(reference.end(), {"-f", "rawvideo", "-pix_fmt", "yuv420p", "-"});
    const std::string expected = RunTool(reference);

    const std::string output = scratch.File("chart.mkv");
    TessivoRecorderSettings settings =
        Recording(output, TESSIVO_ENCODER_H264_LOSSLESS, kWidth, kHeight);
    settings.flipVertical = flip.vertical ? 1 : 0;
    settings.flipHorizontal = flip.horizontal ? 1 : 0;
    void* recorder = Tessivo_StartRecorder(&settings);
    ASSERT_NE(recorder, nullptr);
    ASSERT_EQ(Tessivo_RecordVideoFrame(recorder, chart.data(), 0), 1);
    ASSERT_TRUE(StopAndAwait(recorder));
    Tessivo_CleanRecorder(recorder);
    const std::string recorded = DecodedFrames(output, "yuv420p");

    const std::size_t luma = std::size_t(kWidth) * kHeight;
    const std::size_t chroma = std::size_t(kWidth + 1) / 2 * ((kHeight + 1) / 2);
    ASSERT_EQ(expected.size(), luma + 2 * chroma);
    ASSERT_EQ(recorded.size(), expected.size());
    EXPECT_GE(PlanePsnr(recorded, expected, 0, luma), 45.0) << "Y";
    EXPECT_GE(PlanePsnr(recorded, expected, luma, chroma), 45.0) << "U";
    EXPECT_GE(PlanePsnr(recorded, expected, luma + chroma, chroma), 45.0) << "V";
}

INSTANTIATE_TEST_SUITE_P(Flips, RecorderColourE2e,
                         ::testing::Values(FlipCase{"Unflipped", false, false, ""},
                                           FlipCase{"Vertical", true, false, "vflip"},
                                           FlipCase{"Horizontal", false, true, "hflip"},
                                           FlipCase{"VerticalWinsOverHorizontal", true, true,
                                                    "vflip"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
