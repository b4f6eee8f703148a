// One-shot starters with the stand-in encoder as FFmpeg: each returns only after its child has
// exited, the child sees exactly the intended arguments, and any clean frees any session.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "jobs/one_shot_runs.h"
#include "support/test_support.h"
#include "tessivo/tessivo.h"

namespace tessivo {
namespace {

using namespace one_shot_test;

TEST_P(OneShotRunTest, ReturnsOnlyAfterTheChildExitedWithExactArguments) {
    ExpectFinishedRun(Start(Output()), Output());
}

TEST_P(OneShotRunTest, NothingToStartReturnsASessionAtOnce) {
    for (const char* executable : {"", "/nonexistent/ffmpeg", "no-such-ffmpeg-on-path"}) {
        ASSERT_NE(Start(scratch_.File("never"), executable), nullptr) << executable;
    }
    EXPECT_TRUE(test::ChildrenOfThisProcess().empty());
    EXPECT_FALSE(std::filesystem::exists(scratch_.File("never")));
}

INSTANTIATE_TEST_SUITE_P(Starters, OneShotRunTest, ::testing::ValuesIn(test::OneShotStarters()),
                         [](const auto& info) { return std::string(info.param.name); });

// The wait is for the job's own child: another child of the host that exits meanwhile, here a
// recording's FFmpeg, neither ends it nor is taken from its owner.
TEST(OneShotRun, AnotherChildExitingDuringTheWaitDoesNotEndIt) {
    test::SetStandinMode(kSleepThenFail);
    test::ScratchDir scratch;
    const std::string exe = test::StandinPath();
    const std::string recording = scratch.File("recording");
    void* feeding =
        Tessivo_StartVodCapture(0, 2, 2, 0, 0, 0, 0, 0, 0, recording.c_str(), exe.c_str());
    // The recording's child now exits while the still's child still runs.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::string still = scratch.File("still");
    void* session = Tessivo_StartExtractProcess(0, 2, 2, still.c_str(), "in", exe.c_str());
    EXPECT_TRUE(test::AwaitReport(still, 0)) << "the wait ended with the other child";
    EXPECT_TRUE(test::AwaitReport(recording, 0));
    Tessivo_CleanExtractProcess(session);
    Tessivo_StopVodCapture(feeding);
    Tessivo_CleanVodCapture(feeding);
    EXPECT_EQ(test::CountZombieChildren(), 0);
}

}  // namespace
}  // namespace tessivo
