// The timed wait for a child: it holds until its deadline while the child runs, and ends when the
// child does.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "engine/launcher.h"
#include "platform/argument_quoting.h"
#include "support/test_support.h"

namespace tessivo {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Windows counts a wait's time in clock ticks of about 15.6 ms, and may end it up to one tick
// before the deadline that a finer clock measures.
constexpr milliseconds kClockTick{16};
// Correctness bounds, not speed figures: far beyond any scheduling delay.
constexpr milliseconds kLatestReturnAfterDeadline{5000};

class TimedWaitTest : public ::testing::Test {
protected:
    void Launch(const std::string& mode) {
        test::SetStandinMode(mode);
        job_.commandLine = platform::QuoteArgument(test::StandinPath()) + " -i - " +
                           platform::QuoteArgument(Output());
        ASSERT_TRUE(LaunchWithInputPipe(job_));
    }
    void TearDown() override { ReleaseJob(job_); }
    std::string Output() const { return scratch_.File("report"); }

    test::ScratchDir scratch_;
    EncoderJob job_;
};

TEST_F(TimedWaitTest, AChildThatKeepsRunningHoldsTheWaitUntilItsDeadlineAndNoLonger) {
    constexpr milliseconds kDeadline{300};
    // The child reads its pipe until the end of its input: it runs for as long as the pipe is
    // open. Should the wait outlast its bound, the pipe is closed, so that a wait that ignores its
    // deadline fails here instead of holding the test.
    Launch("read");
    std::mutex mutex;
    std::condition_variable waitEnded;
    bool returned = false;
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        if (!waitEnded.wait_for(lock, kDeadline + kLatestReturnAfterDeadline,
                                [&] { return returned; })) {
            CloseWriteEnd(job_);
        }
    });
    const Clock::time_point start = Clock::now();
    const bool exited = WaitForExit(job_, static_cast<std::int32_t>(kDeadline.count()));
    const Clock::duration waited = Clock::now() - start;
    {
        std::lock_guard lock(mutex);
        returned = true;
    }
    waitEnded.notify_one();
    watchdog.join();

    EXPECT_FALSE(exited);
    EXPECT_GE(waited, kDeadline - kClockTick);
    EXPECT_LT(waited, kDeadline + kLatestReturnAfterDeadline);
    CloseWriteEnd(job_);
    EXPECT_TRUE(WaitForExit(job_, -1));
}

TEST_F(TimedWaitTest, AChildThatExitsDuringALongWaitEndsTheWaitBeforeItsDeadline) {
    constexpr milliseconds kDeadline{60000};
    Launch("sleep=200");
    const Clock::time_point start = Clock::now();
    const bool exited = WaitForExit(job_, static_cast<std::int32_t>(kDeadline.count()));
    const Clock::duration waited = Clock::now() - start;
    EXPECT_TRUE(exited);
    EXPECT_LT(waited, kDeadline);
    // Written just before the child exits: a wait that ended early would find none.
    EXPECT_TRUE(test::AwaitReport(Output(), 0));
}

}  // namespace
}  // namespace tessivo
