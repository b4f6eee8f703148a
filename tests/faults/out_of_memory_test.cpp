// Feeding sessions under memory exhaustion, from the start to the clean: whichever allocation
// fails, no exception reaches the host, the starter returns null or a session, a session whose
// FFmpeg could not be started refuses every write, every operation accepts what it is given, and
// nothing stays allocated, open or unreaped.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tessivo/tessivo.h"

#include "faults/fault_support.h"
#include "support/failing_allocator.h"
#include "support/recorder_settings.h"
#include "support/test_support.h"

namespace tessivo::fault_test {
namespace {

void FailEachAllocationInTurn(const FeedingKind& kind, const FeedInput& input,
                              const test::ScratchDir& scratch) {
    // Long enough that no string of the run fits in a short-string buffer.
    const std::string output = scratch.File("an output name longer than any small string.out");
    const std::string exe = test::StandinPath();
    void* session = nullptr;
    std::uint8_t firstWrite = 0, secondWrite = 0, stop = 0;
    test::ForEachFailingAllocation(
        [&] {
            session = kind.start(output.c_str(), exe.c_str());
            firstWrite = kind.write(session, input);
            secondWrite = kind.write(session, input);
            stop = Tessivo_StopAudioCapture(session);
            kind.clean(session);
        },
        [&](const test::AllocationFailure& failure) {
            const std::string at = "allocation " + std::to_string(failure.index);
            // Stop reports true exactly when FFmpeg was started, which a failed write does not
            // change: a write that met the failure is refused and the next one is taken.
            if (stop == 0) {
                EXPECT_EQ(firstWrite + secondWrite, 0) << at << ": FFmpeg never started";
            } else {
                EXPECT_GE(firstWrite + secondWrite, 1) << at << ": only one allocation fails";
            }
            if (!failure.reached) {
                EXPECT_NE(session, nullptr) << "no allocation failed";
                EXPECT_EQ(firstWrite + secondWrite + stop, 3);
            }
        });
}

TEST(FeedingOutOfMemoryTest, EveryFailedAllocationLeavesAWorkingResultAndNothingBehind) {
    LeakCheck leaks;
    test::SetStandinMode("read");
    test::ScratchDir scratch;
    FeedInput input(scratch);
    for (const FeedingKind& kind : kFeedingKinds) {
        SCOPED_TRACE(kind.name);
        FailEachAllocationInTurn(kind, input, scratch);
    }
    EXPECT_TRUE(leaks.NothingLeaked());
}

TessivoRecorderSettings RecorderSettings(const std::string& output, const std::string& exe) {
    return test::WithSound(
        test::WithRate(test::RecorderSettings(exe.c_str(), output.c_str(), 8, 4), 30, 1), 48000,
        2);
}

// The recorder takes all its memory at its start, a queue's buffers, its thread and its sound
// tracks included: whichever allocation fails there, the host gets null or a recorder, and
// nothing stays behind.
TEST(RecorderOutOfMemoryTest, EveryFailedAllocationAtTheStartLeavesAWorkingResult) {
    LeakCheck leaks;
    test::SetStandinMode("read");
    test::ScratchDir scratch;
    const std::string exe = test::StandinPath();
    struct Case {
        const char* name;
        std::int32_t queueFrames;
        std::int32_t audioTracks;  // the last fed too; mixed for FLV
        const char* output;
    };
    const Case cases[] = {
        {"no queue", 0, 0, "an output name longer than any small string.mkv"},
        {"a queue", 2, 0, "an output name longer than any small string.mkv"},
        {"a queue and three tracks, mixed", 2, 3, "an output name longer than any small string.flv"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string output = scratch.File(c.output);
        TessivoRecorderSettings settings = RecorderSettings(output, exe);
        settings.queueFrames = c.queueFrames;
        settings.audioTracks = c.audioTracks;
        const std::int32_t lastTrack = c.audioTracks > 1 ? c.audioTracks - 1 : 0;
        const std::vector<unsigned char> frame(8 * 4 * 4, 1);
        const std::vector<float> samples(2 * 480, 0.5f);
        void* recorder = nullptr;
        std::uint8_t video = 0, audio = 0, stop = 0;
        test::ForEachFailingAllocation(
            [&] {
                recorder = Tessivo_StartRecorder(&settings);
                video = Tessivo_RecordVideoFrame(recorder, frame.data(), -1);
                audio = Tessivo_RecordAudioTrack(recorder, lastTrack, samples.data(), 480, -1);
                stop = Tessivo_StopRecorder(recorder);
                Tessivo_CleanRecorder(recorder);
            },
            [&](const test::AllocationFailure& failure) {
                const std::string at = "allocation " + std::to_string(failure.index);
                if (recorder != nullptr) {
                    EXPECT_EQ(video + audio, stop == 1 ? 2 : 0) << at;
                }
                if (!failure.reached) {
                    EXPECT_EQ(video + audio + stop, 3) << "no allocation failed";
                }
            });
    }
    EXPECT_TRUE(leaks.NothingLeaked());
}

// A recording of an hour takes the memory of a minute: no write allocates, queued or not, on any
// track.
TEST(RecorderOutOfMemoryTest, WritesAllocateNothing) {
    test::SetStandinMode("discard");
    test::ScratchDir scratch;
    const std::string output = scratch.File("out.mkv");
    const std::string exe = test::StandinPath();
    for (std::int32_t queueFrames : {0, 2}) {
        SCOPED_TRACE(queueFrames == 0 ? "no queue" : "a queue");
        TessivoRecorderSettings settings = RecorderSettings(output, exe);
        settings.queueFrames = queueFrames;
        settings.audioTracks = 2;
        const std::vector<unsigned char> frame(8 * 4 * 4, 1);
        const std::vector<float> samples(2 * 100000, 0.5f);
        void* recorder = Tessivo_StartRecorder(&settings);
        ASSERT_NE(recorder, nullptr);
        EXPECT_FALSE(test::TriesToAllocate([&] {
            for (int i = 0; i < 100; ++i) {
                EXPECT_EQ(Tessivo_RecordVideoFrame(recorder, frame.data(), -1), 1);
                EXPECT_EQ(Tessivo_RecordAudio(recorder, samples.data(), 100000, -1), 1);
                EXPECT_EQ(Tessivo_RecordAudioTrack(recorder, 1, samples.data(), 100000, -1), 1);
            }
        }));
        EXPECT_EQ(Tessivo_StopRecorder(recorder), 1);
        Tessivo_CleanRecorder(recorder);
        // The stand-in's report, written as it exits, must not race the removal of its folder.
        EXPECT_TRUE(test::AwaitReport(output));
        std::filesystem::remove(test::PathOf(output));
    }
}

// A clean hands a child that still runs to the library, to be reaped once it has exited. That takes
// no memory, so that a clean under memory exhaustion cannot leave a zombie behind.
TEST(CleanOutOfMemoryTest, FreeingSessionsWhoseChildrenStillRunNeedsNoMemory) {
    LeakCheck leaks;
    test::SetStandinMode("sleep=300");
    test::ScratchDir scratch;
    std::vector<void*> sessions;
    for (const FeedingKind& kind : kFeedingKinds) {
        sessions.push_back(
            kind.start(scratch.File(kind.name).c_str(), test::StandinPath().c_str()));
    }
    for (std::size_t i = 0; i < sessions.size(); ++i) {
        EXPECT_EQ(Tessivo_StopLiveCapture(sessions[i]), 1);
        const FeedingKind& kind = kFeedingKinds[i];
        EXPECT_FALSE(test::TriesToAllocate([&] { kind.clean(sessions[i]); })) << kind.name;
    }
    EXPECT_TRUE(leaks.NothingLeaked());
}

}  // namespace
}  // namespace tessivo::fault_test
