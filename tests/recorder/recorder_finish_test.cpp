// The recorder's stop ladder with the stand-in encoder as FFmpeg: a finish sends the queue before
// the end of the input, and an encoder that stopped reading is asked, or forced, at the deadline,
// which releases every write stuck in its pipe or waiting for the queue.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "recorder/recorder.h"
#include "support/recorder_settings.h"
#include "support/session_access.h"
#include "support/stop_ladder.h"
#include "support/test_support.h"
#include "tessivo/tessivo.h"

namespace tessivo {
namespace {

// Frames of 2 MiB: one never fits the 1 MiB pipe, so that a write into an encoder that reads
// nothing is sure to wait.
constexpr std::int32_t kWidth = 1024;
constexpr std::int32_t kHeight = 512;
constexpr std::int32_t kSampleRate = 48000;

struct QueueMode {
    const char* name;
    std::int32_t frames;
    bool drop;
};

void PrintTo(const QueueMode& mode, std::ostream* out) { *out << mode.name; }

const QueueMode kQueueModes[] = {
    {"NoQueue", 0, false},
    {"Waiting", 3, false},
    {"Dropping", 3, true},
};

class RecorderFinishTest : public ::testing::TestWithParam<QueueMode> {
protected:
    void* Start(const std::string& mode) {
        test::SetStandinMode(mode);
        TessivoRecorderSettings settings = test::WithSound(
            test::WithRate(test::RecorderSettings(exe_.c_str(), Output().c_str(), kWidth, kHeight),
                           30, 1),
            kSampleRate, 2);
        // FFV1 keeps the RGBA frames, which the stand-in's hash then covers byte for byte.
        settings.encoderKind = TESSIVO_ENCODER_FFV1;
        settings.queueFrames = GetParam().frames;
        settings.dropWhenFull = GetParam().drop ? 1 : 0;
        return Tessivo_StartRecorder(&settings);
    }
    const std::string& Output() const { return output_; }

    test::ScratchDir scratch_;
    const std::string exe_ = test::StandinPath();
    const std::string output_ = scratch_.File("out.mkv");
    const std::vector<std::uint8_t> frame_ =
        std::vector<std::uint8_t>(std::size_t(kWidth) * kHeight * 4, 0x3c);
    const std::vector<float> sound_ = std::vector<float>(2 * 4800, 0.25f);
};

// Frames past the pipe, as many as the queue's buffers (so that none is dropped), and sound
// between them: a finish sends it all before it ends the input, as a plain stop of a recorder
// without a queue does.
TEST_P(RecorderFinishTest, AFinishSendsEverythingTakenBeforeItEndsTheInput) {
    auto record = [this](void* recorder) {
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(Tessivo_RecordVideoFrame(recorder, frame_.data(), -1), 1);
            ASSERT_EQ(Tessivo_RecordAudio(recorder, sound_.data(), 4800, -1), 1);
        }
    };
    void* recorder = Start("slow");
    ASSERT_NE(recorder, nullptr);
    record(recorder);
    const std::int64_t dropped = [&] {
        TessivoRecorderStats stats{};
        stats.structSize = sizeof stats;
        Tessivo_GetRecorderStats(recorder, &stats);
        return stats.videoFramesDropped;
    }();
    EXPECT_EQ(Tessivo_FinishSession(recorder, 120'000), TESSIVO_FINISH_COMPLETE);
    Tessivo_CleanRecorder(recorder);
    auto finished = test::AwaitReport(Output(), 0);
    ASSERT_TRUE(finished);
    std::filesystem::remove(test::PathOf(Output()));

    // The same calls into a plain stop, on a recorder without a queue.
    EXPECT_EQ(dropped, 0);
    TessivoRecorderSettings settings = test::WithSound(
        test::WithRate(test::RecorderSettings(exe_.c_str(), Output().c_str(), kWidth, kHeight), 30,
                       1),
        kSampleRate, 2);
    settings.encoderKind = TESSIVO_ENCODER_FFV1;
    test::SetStandinMode("read");
    void* plain = Tessivo_StartRecorder(&settings);
    record(plain);
    ASSERT_EQ(Tessivo_StopRecorder(plain), 1);
    ASSERT_EQ(Tessivo_WaitForExit(plain, -1), 1);
    Tessivo_CleanRecorder(plain);
    auto stopped = test::AwaitReport(Output(), 0);
    ASSERT_TRUE(stopped);
    EXPECT_EQ(finished->bytes(), stopped->bytes());
    EXPECT_EQ(finished->Value("fnv1a"), stopped->Value("fnv1a"));
}

// The stand-in reads nothing: the picture writer waits in the pipe (or the recorder's thread does,
// and the picture writer for a buffer, or it drops), the sound writer for its turn or for room.
// The deadline passes with the input still open, the ladder goes on, and once the stand-in has
// ended every writer returns 0.
TEST_P(RecorderFinishTest, AnEncoderThatStoppedReadingIsEndedAndReleasesEveryWriter) {
    struct Rung {
        const char* mode;
        std::int32_t graceMs;
        StopOutcome expected;
    };
    const Rung rungs[] = {
        {"stall", kStopGraceMs, test::kChildrenCanBeAsked ? StopOutcome::Stopped : StopOutcome::Killed},
        {"stall,deaf", 100, StopOutcome::Killed},
    };
    for (const Rung& rung : rungs) {
        SCOPED_TRACE(rung.mode);
        void* recorder = Start(rung.mode);
        ASSERT_NE(recorder, nullptr);
        ASSERT_TRUE(test::AwaitStandinWaiting(recorder));
        std::atomic<bool> videoDone{false}, audioDone{false};
        std::thread video([&] {
            while (Tessivo_RecordVideoFrame(recorder, frame_.data(), -1) == 1) {
            }
            videoDone = true;
        });
        std::thread audio([&] {
            while (Tessivo_RecordAudio(recorder, sound_.data(), 4800, -1) == 1) {
            }
            audioDone = true;
        });
        Recorder& session = test::StateOf<Recorder>(recorder);
        EXPECT_EQ(session.StopWithin(200, rung.graceMs), rung.expected);
        EXPECT_TRUE(session.job().child.hasExited()) << "the ladder returned before the child ended";
        // A writer that still blocks here would hang the join: the bound turns that into a failure.
        if (!test::WaitUntil([&] { return videoDone && audioDone; })) {
            ADD_FAILURE() << "a writer still blocks after the encoder ended";
            std::abort();
        }
        video.join();
        audio.join();
        EXPECT_EQ(Tessivo_RecordVideoFrame(recorder, frame_.data(), -1), 0);
        EXPECT_EQ(Tessivo_StopRecorder(recorder), 0) << "the input has ended";
        EXPECT_EQ(Tessivo_FinishSession(recorder, 0), std::int32_t(rung.expected));
        Tessivo_CleanRecorder(recorder);
        if (rung.expected == StopOutcome::Stopped) {
            auto report = test::AwaitReport(Output(), 0);
            ASSERT_TRUE(report);
            EXPECT_EQ(report->Value("interrupted"), "yes");
            std::filesystem::remove(test::PathOf(Output()));
        }
        EXPECT_TRUE(test::AwaitChildrenExited());
    }
    EXPECT_EQ(test::CountZombieChildren(), 0);
}

INSTANTIATE_TEST_SUITE_P(Queues, RecorderFinishTest, ::testing::ValuesIn(kQueueModes),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessivo
