// The recorder's queue with the stand-in encoder as FFmpeg: a queued recording sends the very
// bytes a blocking one does, however slowly the encoder reads; a full queue waits or drops as
// asked, and a dropping one's sound never waits; an encoder that is gone ends the writer thread;
// and the statistics add up, read from another thread while the picture and the sound are
// written.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/recorder_settings.h"
#include "support/test_support.h"
#include "tessivo/tessivo.h"

namespace tessivo {
namespace {

using tessivo::test::Queued;
using tessivo::test::StatsOf;

constexpr std::int32_t kSampleRate = 48000;

// A frame whose every byte depends on its index, so that a frame sent late, or twice, changes
// the stand-in's hash.
void FillFrame(std::vector<std::uint8_t>& frame, int index) {
    for (std::size_t i = 0; i < frame.size(); ++i) {
        frame[i] = static_cast<std::uint8_t>(i * 7 + std::size_t(index) * 131 + (i >> 9));
    }
}

std::vector<float> Samples(int sampleFrames, int channels, int seed) {
    std::vector<float> samples(std::size_t(sampleFrames) * std::size_t(channels));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = float((i * 13 + std::size_t(seed) * 7) % 1000) / 1000.0f - 0.5f;
    }
    return samples;
}

struct Recording {
    std::uint64_t bytes = 0;
    std::string hash;
    TessivoRecorderStats stats{};
};

class RecorderQueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        exe_ = test::StandinPath();
        output_ = scratch_.File("out.mkv");
    }

    TessivoRecorderSettings Settings(std::int32_t width, std::int32_t height) const {
        return test::RecorderSettings(exe_.c_str(), output_.c_str(), width, height);
    }

    // Stops, waits for the stand-in, reads the statistics after the stop and frees the recorder.
    Recording Finish(void* recorder) {
        Recording recording;
        EXPECT_EQ(Tessivo_StopRecorder(recorder), 1);
        EXPECT_EQ(Tessivo_WaitForExit(recorder, -1), 1);
        recording.stats = StatsOf(recorder);
        Tessivo_CleanRecorder(recorder);
        auto report = test::AwaitReport(output_);
        EXPECT_TRUE(report);
        if (report) {
            recording.bytes = report->bytes();
            recording.hash = report->Value("fnv1a");
        }
        return recording;
    }

    test::ScratchDir scratch_;
    std::string exe_;
    std::string output_;
};

// Frames and sound of many sizes, some sound calls longer than the queue's packets and enough of
// it to go round the sound ring several times, the host's buffer scribbled over after each call.
void WriteMixedRecording(void* recorder, const TessivoRecorderSettings& settings,
                         std::int64_t& soundFrames) {
    std::vector<std::uint8_t> frame(std::size_t(settings.width) * settings.height * 4);
    const int channels = settings.audioChannels;
    const int soundSizes[] = {480, 1, 70000, 12345, 100000, 960};
    for (int i = 0; i < 12; ++i) {
        if (settings.width > 0) {
            FillFrame(frame, i);
            ASSERT_EQ(Tessivo_RecordVideoFrame(recorder, frame.data(), std::int64_t(i) * 40000), 1);
            std::fill(frame.begin(), frame.end(), std::uint8_t{0xEE});
        }
        if (settings.audioSampleRate > 0) {
            const int count = soundSizes[i % std::size(soundSizes)];
            std::vector<float> sound = Samples(count, channels, i);
            ASSERT_EQ(Tessivo_RecordAudio(recorder, sound.data(), count, -1), 1);
            std::fill(sound.begin(), sound.end(), 9.0f);
            soundFrames += count;
        }
    }
}

TEST_F(RecorderQueueTest, AQueuedRecordingSendsTheBytesABlockingOneSends) {
    struct Case {
        const char* name;
        std::function<TessivoRecorderSettings(TessivoRecorderSettings)> edit;
    };
    const Case cases[] = {
        {"RGBA kept, with sound",
         [](auto s) {
             s.encoderKind = TESSIVO_ENCODER_FFV1;
             return test::WithSound(s, kSampleRate, 2);
         }},
        {"converted, odd size, mirrored, with sound",
         [](auto s) {
             s.width = 161, s.height = 89, s.flipHorizontal = 1;
             return test::WithSound(s, kSampleRate, 1);
         }},
        {"converted, flipped, picture only",
         [](auto s) {
             s.flipVertical = 1;
             return s;
         }},
        {"sound only",
         [](auto s) {
             s.width = s.height = 0;
             return test::WithSound(s, 8000, 2);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TessivoRecorderSettings settings = c.edit(Settings(160, 90));
        Recording results[2];
        for (int queued = 0; queued < 2; ++queued) {
            // The slow reader fills the queue: the queued run waits for room, as the blocking
            // one waits for the pipe.
            test::SetStandinMode(queued ? "slow" : "read");
            const TessivoRecorderSettings run = Queued(settings, queued ? 3 : 0, false);
            void* recorder = Tessivo_StartRecorder(&run);
            ASSERT_NE(recorder, nullptr);
            std::int64_t soundFrames = 0;
            WriteMixedRecording(recorder, run, soundFrames);
            results[queued] = Finish(recorder);
            const TessivoRecorderStats& stats = results[queued].stats;
            EXPECT_EQ(stats.videoFramesAccepted, settings.width > 0 ? 12 : 0);
            EXPECT_EQ(stats.videoFramesDropped, 0);
            EXPECT_EQ(stats.audioSampleFramesAccepted, soundFrames);
            EXPECT_EQ(stats.queuedFrames, 0) << "after the stop";
            EXPECT_LE(stats.maxQueuedFrames, queued && settings.width > 0 ? 3 : 0);
            EXPECT_GE(stats.maxQueuedFrames, queued && settings.width > 0 ? 1 : 0);
            EXPECT_EQ(stats.encodedFrames, -1) << "the stand-in reports no progress";
        }
        EXPECT_GT(results[0].bytes, 0u);
        EXPECT_EQ(results[1].bytes, results[0].bytes);
        EXPECT_EQ(results[1].hash, results[0].hash);
    }
}

// The stand-in reads nothing for a second and then exits: frames fill the pipe and the queue,
// and every later frame is dropped at once; once the encoder has gone, a call reports it.
TEST_F(RecorderQueueTest, AFullQueueDropsFramesWithoutWaitingAndCountsEveryCall) {
    test::SetStandinMode("sleep=1000");
    constexpr int kCalls = 40;  // of 256 KiB: four times the pipe and the queue
    const TessivoRecorderSettings settings = Queued(Settings(256, 256), 4, true);
    void* recorder = Tessivo_StartRecorder(&settings);
    ASSERT_NE(recorder, nullptr);
    std::vector<std::uint8_t> frame(256 * 256 * 4);
    for (int i = 0; i < kCalls; ++i) {
        FillFrame(frame, i);
        ASSERT_EQ(Tessivo_RecordVideoFrame(recorder, frame.data(), std::int64_t(i) * 16667), 1);
    }
    const TessivoRecorderStats full = StatsOf(recorder);
    EXPECT_EQ(full.videoFramesAccepted + full.videoFramesDropped, kCalls);
    EXPECT_GT(full.videoFramesDropped, 0);
    // A frame is dropped only when all 4 are in use; the writer may have sent one since.
    EXPECT_LE(full.queuedFrames, 4);
    EXPECT_EQ(full.maxQueuedFrames, 4);
    EXPECT_EQ(full.blockedMicroseconds, 0) << "a dropping queue never waits";

    Tessivo_WaitForExit(recorder, -1);
    int callsAfterTheEnd = 0;
    while (Tessivo_RecordVideoFrame(recorder, frame.data(), -1) == 1 &&
           callsAfterTheEnd < 100'000) {
        ++callsAfterTheEnd;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    EXPECT_LT(callsAfterTheEnd, 100'000) << "the writes went on after the encoder had gone";
    EXPECT_EQ(Tessivo_RecordVideoFrame(recorder, frame.data(), -1), 0);
    EXPECT_FALSE(test::BrokenPipeSignalPending());
    Tessivo_CleanRecorder(recorder);
}

// A host's loop of a frame and 10 ms of sound for each track, paced as a render loop or as fast
// as it can go, run on a thread of its own so that a call that waits for the encoder fails the
// test by the deadline instead of hanging it.
struct HostLoop {
    static constexpr int kSoundFrames = 480;
    int failedCalls = 0;
    std::int64_t soundSent = 0;  // sample frames of every track
};

struct SoundCase {
    const char* name;
    const char* reader;  // the stand-in's mode
    bool drop;
    std::int32_t tracks;
    bool paced;
    int calls;  // of each kind
};

// 640x480 converted: 460,800 bytes a frame; 16 KiB a millisecond reads some 30 of them a second
// against the host's 100, while the sound, 384,000 bytes a second a track, is a small share.
constexpr std::int32_t kLoopWidth = 640;
constexpr std::int32_t kLoopHeight = 480;
constexpr std::uint64_t kLoopFrameBytes = kLoopWidth * kLoopHeight * 3 / 2;
// Three seconds of the reader's frames, more than a waiting queue's sound ring holds (two): sound
// behind them would wait for room, as a dropping queue's once did.
constexpr std::int32_t kDeepQueue = 96;

HostLoop RunHostLoop(void* recorder, const SoundCase& c) {
    HostLoop loop;
    std::vector<std::uint8_t> frame(std::size_t(kLoopWidth) * kLoopHeight * 4);
    const std::vector<float> sound = Samples(HostLoop::kSoundFrames, 2, 3);
    auto next = std::chrono::steady_clock::now();
    for (int i = 0; i < c.calls; ++i) {
        if (c.paced) std::this_thread::sleep_until(next += std::chrono::milliseconds(10));
        FillFrame(frame, i);
        loop.failedCalls +=
            Tessivo_RecordVideoFrame(recorder, frame.data(), std::int64_t(i) * 10000) != 1;
        for (std::int32_t track = 0; track < c.tracks; ++track) {
            loop.failedCalls += Tessivo_RecordAudioTrack(recorder, track, sound.data(),
                                                         HostLoop::kSoundFrames, -1) != 1;
            loop.soundSent += HostLoop::kSoundFrames;
        }
    }
    return loop;
}

// With a dropping queue no call waits, whether the encoder reads slowly or not at all: the
// picture yields to the sound, so that a slow reader gets all of it (and exactly the frames
// counted accepted, the frames taken back out of the queue among the dropped), and only a reader
// that reads nothing loses sound, counted as not accepted. A waiting queue loses nothing.
TEST_F(RecorderQueueTest, NoCallOfADroppingQueueWaitsAndASlowReaderGetsAllTheSound) {
    const SoundCase cases[] = {
        {"slow reader, dropping, two tracks", "slow=16", true, 2, true, 300},
        {"slow reader, waiting", "slow=64", false, 1, true, 300},
        // Six seconds of sound, more than the ring holds.
        {"no reader, dropping", "stall", true, 1, false, 600},
    };
    for (const SoundCase& c : cases) {
        SCOPED_TRACE(c.name);
        test::SetStandinMode(c.reader);
        std::filesystem::remove(test::PathOf(output_));
        TessivoRecorderSettings settings = Queued(
            test::WithSound(Settings(kLoopWidth, kLoopHeight), kSampleRate, 2), kDeepQueue, c.drop);
        settings.audioTracks = c.tracks;
        void* recorder = Tessivo_StartRecorder(&settings);
        ASSERT_NE(recorder, nullptr);
        HostLoop loop;
        std::atomic<bool> done{false};
        std::thread host([&] {
            loop = RunHostLoop(recorder, c);
            done = true;
        });
        const bool finished =
            test::WaitUntil([&] { return done.load(); }, std::chrono::seconds(60));
        if (!finished) {
            ADD_FAILURE() << "a call still waits for the encoder";
            Tessivo_FinishSession(static_cast<TessivoSession*>(recorder), 0);
        }
        host.join();
        EXPECT_EQ(loop.failedCalls, 0);
        const TessivoRecorderStats during = StatsOf(recorder);
        EXPECT_EQ(during.videoFramesAccepted + during.videoFramesDropped, c.calls);
        if (c.drop) {
            EXPECT_EQ(during.blockedMicroseconds, 0) << "a call waited";
            EXPECT_GT(during.videoFramesDropped, 0);
        }
        if (std::string(c.reader) == "stall") {
            EXPECT_LT(during.audioSampleFramesAccepted, loop.soundSent);
            EXPECT_GT(during.audioSampleFramesAccepted, 0);
            Tessivo_FinishSession(static_cast<TessivoSession*>(recorder), 0);
            Tessivo_CleanRecorder(recorder);
            EXPECT_TRUE(test::AwaitChildrenExited());
            continue;
        }
        const Recording recording = Finish(recorder);
        const TessivoRecorderStats& stats = recording.stats;
        EXPECT_EQ(stats.videoFramesDropped, during.videoFramesDropped) << "after the calls";
        if (!c.drop) {
            EXPECT_EQ(stats.videoFramesDropped, 0);
        }
        EXPECT_EQ(stats.audioSampleFramesAccepted, loop.soundSent) << "sound was dropped";
        // Every accepted frame and sample reached the reader, each packet with a header of a few
        // dozen bytes, and nothing else did.
        const std::uint64_t payload = std::uint64_t(stats.videoFramesAccepted) * kLoopFrameBytes +
                                      std::uint64_t(stats.audioSampleFramesAccepted) * 2 * 4;
        const std::uint64_t packets = std::uint64_t(c.calls) * (1 + c.tracks) + c.tracks;
        EXPECT_GE(recording.bytes, payload);
        EXPECT_LE(recording.bytes, payload + 4096 + 64 * packets);
    }
}

struct LentKind {
    const char* name;
    std::int32_t kind;
    std::int32_t width;
    std::int32_t height;
};
// Frames of at least the pipe's size (1 MiB), which go into it as the recorder's own pages.
constexpr LentKind kLentKinds[] = {{"converted", TESSIVO_ENCODER_H264, 1024, 768},
                                   {"RGBA kept", TESSIVO_ENCODER_FFV1, 512, 512}};
constexpr int kLentFrames = 10;

// Records numbered frames from one host buffer that is scribbled over after each call.
void RecordScribbledFrames(void* recorder, std::int32_t width, std::int32_t height) {
    std::vector<std::uint8_t> frame(std::size_t(width) * height * 4);
    for (int i = 0; i < kLentFrames; ++i) {
        FillFrame(frame, i);
        ASSERT_EQ(Tessivo_RecordVideoFrame(recorder, frame.data(), std::int64_t(i) * 40000), 1);
        std::fill(frame.begin(), frame.end(), std::uint8_t{0xEE});
    }
}

// A frame whose pages the pipe holds is written again only once the reader has read it. Here the
// reader keeps the pipe full all along, and the host cleans right after its last frame, without
// a stop or a wait, while the pipe still holds the recorder's pages: the reader still gets the
// very bytes the copying recorder sends (TESSIVO_PIPE_COPY=1), with every queue.
TEST_F(RecorderQueueTest, ASlowReaderGetsTheBytesTheCopyingRecorderSends) {
    for (const LentKind& kind : kLentKinds) {
        SCOPED_TRACE(kind.name);
        TessivoRecorderSettings settings = Settings(kind.width, kind.height);
        settings.encoderKind = kind.kind;
        test::SetEnvironment("TESSIVO_PIPE_COPY", "1");
        test::SetStandinMode("read");
        void* copying = Tessivo_StartRecorder(&settings);
        ASSERT_NE(copying, nullptr);
        RecordScribbledFrames(copying, kind.width, kind.height);
        const Recording expected = Finish(copying);
        test::SetEnvironment("TESSIVO_PIPE_COPY", "");
        ASSERT_GT(expected.bytes, std::uint64_t(kLentFrames) * (1 << 20));

        test::SetStandinMode("slow=64");
        for (std::int32_t queueFrames : {0, 1, 2, 8}) {
            SCOPED_TRACE(queueFrames);
            const TessivoRecorderSettings run = Queued(settings, queueFrames, false);
            std::filesystem::remove(test::PathOf(output_));
            void* recorder = Tessivo_StartRecorder(&run);
            ASSERT_NE(recorder, nullptr);
            RecordScribbledFrames(recorder, kind.width, kind.height);
            const TessivoRecorderStats stats = StatsOf(recorder);
            EXPECT_LE(stats.maxQueuedFrames, queueFrames) << "a spare buffer counted as queued";
            Tessivo_CleanRecorder(recorder);
            auto report = test::AwaitReport(output_);
            ASSERT_TRUE(report);
            EXPECT_EQ(report->bytes(), expected.bytes);
            EXPECT_EQ(report->Value("fnv1a"), expected.hash);
        }
    }
}

// The reader dies while the pipe holds part of a lent frame: the calls report it, the writer
// thread ends, no signal reaches the host, and the clean frees the frames.
TEST_F(RecorderQueueTest, AReaderKilledMidFrameEndsTheRecording) {
    test::SetStandinMode("slow=64");
    const LentKind& kind = kLentKinds[0];
    std::vector<std::uint8_t> frame(std::size_t(kind.width) * kind.height * 4);
    for (std::int32_t queueFrames : {0, 2}) {
        SCOPED_TRACE(queueFrames);
        const TessivoRecorderSettings settings =
            Queued(test::WithRate(Settings(kind.width, kind.height), 30, 1), queueFrames, false);
        void* recorder = Tessivo_StartRecorder(&settings);
        ASSERT_NE(recorder, nullptr);
        // Without a queue these return once the pipe is full of the last frame's pages.
        for (int i = 0; i < 3; ++i) {
            FillFrame(frame, i);
            ASSERT_EQ(Tessivo_RecordVideoFrame(recorder, frame.data(), -1), 1);
        }
        for (const test::ChildState& child : test::ChildrenOfThisProcess()) {
            if (child.state != 'Z') test::KillChild(child.pid);
        }
        int callsAfterTheKill = 0;
        while (Tessivo_RecordVideoFrame(recorder, frame.data(), -1) == 1 &&
               callsAfterTheKill < 10'000) {
            ++callsAfterTheKill;
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        EXPECT_LT(callsAfterTheKill, 10'000) << "the writes went on after the reader had gone";
        EXPECT_EQ(Tessivo_RecordVideoFrame(recorder, frame.data(), -1), 0);
        EXPECT_EQ(Tessivo_WaitForExit(recorder, -1), 0);
        EXPECT_FALSE(test::BrokenPipeSignalPending());
        Tessivo_CleanRecorder(recorder);
    }
}

// A render thread, an audio thread and a statistics reader at once on one queued recorder.
TEST_F(RecorderQueueTest, PictureSoundAndStatisticsFromThreeThreadsAddUp) {
    test::SetStandinMode("discard");
    for (bool drop : {false, true}) {
        SCOPED_TRACE(drop ? "dropping" : "waiting");
        const TessivoRecorderSettings settings = Queued(
            test::WithRate(test::WithSound(Settings(64, 48), kSampleRate, 2), 60, 1), 2, drop);
        void* recorder = Tessivo_StartRecorder(&settings);
        ASSERT_NE(recorder, nullptr);
        constexpr int kFrames = 300;
        constexpr int kSoundCalls = 200;
        std::atomic<bool> writing{true};
        std::atomic<int> statsRead{0};
        // The writers start once the reader has begun, so that their calls meet its reads.
        auto awaitReader = [&] {
            while (statsRead == 0) std::this_thread::yield();
        };
        std::thread render([&] {
            awaitReader();
            std::vector<std::uint8_t> frame(64 * 48 * 4);
            for (int i = 0; i < kFrames; ++i) {
                FillFrame(frame, i);
                EXPECT_EQ(Tessivo_RecordVideoFrame(recorder, frame.data(), -1), 1);
            }
        });
        std::thread sound([&] {
            awaitReader();
            const std::vector<float> samples = Samples(480, 2, 1);
            for (int i = 0; i < kSoundCalls; ++i) {
                EXPECT_EQ(Tessivo_RecordAudio(recorder, samples.data(), 480, -1), 1);
            }
        });
        std::thread reader([&] {
            do {
                const TessivoRecorderStats stats = StatsOf(recorder);
                EXPECT_LE(stats.queuedFrames, 2);
                EXPECT_LE(stats.videoFramesAccepted + stats.videoFramesDropped, kFrames);
                ++statsRead;
            } while (writing);
        });
        render.join();
        sound.join();
        writing = false;
        reader.join();
        const Recording recording = Finish(recorder);
        EXPECT_GT(statsRead, 0);
        EXPECT_EQ(recording.stats.videoFramesAccepted + recording.stats.videoFramesDropped,
                  kFrames);
        if (!drop) {
            EXPECT_EQ(recording.stats.videoFramesDropped, 0);
        }
        EXPECT_EQ(recording.stats.audioSampleFramesAccepted, kSoundCalls * 480);
    }
}

TEST_F(RecorderQueueTest, StatisticsAnswerOnlyForALiveRecorderAndFillOnlyTheHostsLayout) {
    test::SetStandinMode("read");
    const TessivoRecorderSettings settings = Settings(8, 4);
    void* recorder = Tessivo_StartRecorder(&settings);
    ASSERT_NE(recorder, nullptr);
    const std::vector<std::uint8_t> frame(8 * 4 * 4, 1);
    ASSERT_EQ(Tessivo_RecordVideoFrame(recorder, frame.data(), 0), 1);

    TessivoRecorderStats stats{};
    stats.structSize = sizeof stats;
    EXPECT_EQ(Tessivo_GetRecorderStats(nullptr, &stats), 0);
    EXPECT_EQ(Tessivo_GetRecorderStats(recorder, nullptr), 0);
    stats.structSize = 0;
    EXPECT_EQ(Tessivo_GetRecorderStats(recorder, &stats), 0);

    // An older layout that ends before the queue's figures.
    constexpr std::size_t kOlderSize = offsetof(TessivoRecorderStats, queuedFrames);
    std::vector<std::uint8_t> older(sizeof(TessivoRecorderStats), 0xAB);
    const auto olderSize = static_cast<std::uint32_t>(kOlderSize);
    std::memcpy(older.data(), &olderSize, sizeof olderSize);
    EXPECT_EQ(
        Tessivo_GetRecorderStats(recorder, reinterpret_cast<TessivoRecorderStats*>(older.data())),
        1);
    TessivoRecorderStats seen{};
    std::memcpy(&seen, older.data(), kOlderSize);
    EXPECT_EQ(seen.structSize, olderSize);
    EXPECT_EQ(seen.videoFramesAccepted, 1);
    EXPECT_TRUE(std::all_of(older.begin() + kOlderSize, older.end(), [](std::uint8_t b) {
        return b == 0xAB;
    })) << "a byte past the host's layout was written";

    stats = StatsOf(recorder);
    EXPECT_EQ(stats.videoFramesAccepted, 1);
    EXPECT_EQ(stats.queuedFrames, 0) << "no queue";
    EXPECT_EQ(stats.maxQueuedFrames, 0);
    EXPECT_EQ(stats.encodedFrames, -1);
    EXPECT_EQ(stats.encoderSpeedPermille, -1);
    Finish(recorder);
}

}  // namespace
}  // namespace tessivo
