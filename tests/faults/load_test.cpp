// Many sessions at once from many threads, with the stand-in as FFmpeg: every child gets exactly
// its own input, sees its end and exits, and no zombie and no descriptor remains.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "faults/fault_support.h"
#include "support/starter_lines.h"
#include "support/test_support.h"
#include "tessivo/tessivo.h"

namespace tessivo::fault_test {
namespace {

constexpr int kThreads = 16;
constexpr std::int32_t kWidth = 64;
constexpr std::int32_t kHeight = 36;
constexpr int kFramesPerSession = 12;

std::vector<unsigned char> FrameFor(int session, int frame) {
    std::vector<unsigned char> bytes(std::size_t{kWidth} * kHeight * 4);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<unsigned char>(i * 7 + session * 13 + frame);
    }
    return bytes;
}

// What one thread's sessions wrote and how each call fared; each thread owns its own slot.
struct ThreadResult {
    std::vector<std::uint64_t> hashes;
    int refused = 0;
};

// Each thread starts its recordings, waits until all threads' recordings run at once, then feeds,
// stops and frees them.
void RunRecordings(int thread, int sessionsPerThread, StartLine& allStarted,
                   const test::ScratchDir& scratch, ThreadResult& result) {
    std::vector<void*> sessions;
    for (int s = 0; s < sessionsPerThread; ++s) {
        const std::string output = scratch.File(std::to_string(thread * sessionsPerThread + s));
        sessions.push_back(Tessivo_StartVodCapture(0, kWidth, kHeight, 0, 30, 0, 0, 0, 0,
                                                   output.c_str(), test::StandinPath().c_str()));
    }
    allStarted.ArriveAndWait();
    for (int s = 0; s < sessionsPerThread; ++s) {
        const int id = thread * sessionsPerThread + s;
        std::uint64_t hash = test::Fnv1a(nullptr, 0);
        for (int f = 0; f < kFramesPerSession; ++f) {
            const auto frame = FrameFor(id, f);
            result.refused += Tessivo_CaptureVodFrame(sessions[s], frame.data()) != 1;
            hash = test::Fnv1a(frame.data(), frame.size(), hash);
        }
        result.hashes.push_back(hash);
        result.refused += Tessivo_StopVodCapture(sessions[s]) != 1;
        // Every other session is freed while its child may still run, to be reaped later.
        if (s % 2 == 0) result.refused += Tessivo_WaitForExit(sessions[s], -1) != 1;
        Tessivo_CleanVodCapture(sessions[s]);
    }
}

void RecordingsFromSixteenThreads(int sessionsPerThread) {
    test::ScratchDir scratch;
    StartLine allStarted(kThreads);
    std::vector<ThreadResult> results(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back(RunRecordings, t, sessionsPerThread, std::ref(allStarted),
                             std::cref(scratch), std::ref(results[t]));
    }
    for (std::thread& thread : threads) thread.join();

    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(results[t].refused, 0) << "thread " << t;
        for (int s = 0; s < sessionsPerThread; ++s) {
            const int id = t * sessionsPerThread + s;
            auto report = test::AwaitReport(scratch.File(std::to_string(id)), kLongestWaitSeconds);
            ASSERT_TRUE(report) << "session " << id << " never saw the end of its input";
            EXPECT_EQ(report->bytes(), std::uint64_t{kWidth} * kHeight * 4 * kFramesPerSession);
            EXPECT_EQ(report->Value("fnv1a"), test::HashText(results[t].hashes[s])) << id;
            EXPECT_EQ(report->Value("fds"), "0,1,2") << id;
        }
    }
}

// Each test runs a smaller load first and counts from there: it makes what the thread runtime keeps
// for good once several threads have run at once (a handle, on Windows).
TEST(LoadTest, SixtyFourRecordingsFromSixteenThreadsEachSeeTheirOwnInputAndItsEnd) {
    test::SetStandinMode("read");
    RecordingsFromSixteenThreads(1);
    LeakCheck leaks;
    RecordingsFromSixteenThreads(4);
    EXPECT_TRUE(leaks.NothingLeaked());
}

test::StartArgs ArgsOf(const std::string& output, const std::string& executable) {
    test::StartArgs args;
    args.output = output.c_str();
    args.executable = executable.c_str();
    return args;
}

// Every one-shot starter at once on several threads, each call returning only after its own child
// has finished, whatever the others do.
void OneShotsFromEightThreads(int runsPerThread) {
    const std::vector<test::Starter> runs = test::OneShotStarters();
    constexpr int kOneShotThreads = 8;
    test::ScratchDir scratch;
    const std::string exe = test::StandinPath();
    StartLine start(kOneShotThreads);
    std::vector<int> unfinished(kOneShotThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kOneShotThreads; ++t) {
        threads.emplace_back([&, t] {
            start.ArriveAndWait();
            for (int r = 0; r < runsPerThread; ++r) {
                const test::Starter& run = runs[(t + r) % runs.size()];
                const std::string output = scratch.File(std::to_string(t) + "-" + run.name);
                void* session = run.start(ArgsOf(output, exe));
                unfinished[t] += !std::filesystem::exists(test::PathOf(output));
                run.clean(session);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kOneShotThreads; ++t) {
        EXPECT_EQ(unfinished[t], 0) << "thread " << t << ": a starter returned before its child";
        for (int r = 0; r < runsPerThread; ++r) {
            const test::Starter& run = runs[(t + r) % runs.size()];
            const std::string output = scratch.File(std::to_string(t) + "-" + run.name);
            auto report = test::AwaitReport(output, 0);
            ASSERT_TRUE(report) << output;
            std::vector<std::string> expected{exe};
            for (std::string& argument : test::ExpectedArguments(run, ArgsOf(output, exe))) {
                expected.push_back(argument);
            }
            EXPECT_EQ(report->arguments, expected) << output;
        }
    }
}

TEST(LoadTest, OneShotJobsRunConcurrentlyFromEightThreads) {
    test::SetStandinMode("sleep=20");
    OneShotsFromEightThreads(1);
    LeakCheck leaks;
    OneShotsFromEightThreads(static_cast<int>(test::OneShotStarters().size()));
    EXPECT_TRUE(leaks.NothingLeaked());
}

}  // namespace
}  // namespace tessivo::fault_test
