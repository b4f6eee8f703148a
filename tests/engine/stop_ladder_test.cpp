// The stop ladder with the stand-in encoder as FFmpeg: each rung ends the child and says which
// did, and nothing of the child is left once the ladder has returned.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/launcher.h"
#include "engine/message_log.h"
#include "platform/argument_quoting.h"
#include "support/test_support.h"

namespace tessivo {
namespace {

// What the ladder answers where the platform asks before force, and where it goes straight on.
StopOutcome WhereAsked(StopOutcome asked) {
    return test::kChildrenCanBeAsked ? asked : StopOutcome::Killed;
}

struct Rung {
    const char* mode;
    std::int32_t timeoutMs;
    std::int32_t graceMs;  // short only where force must follow
    StopOutcome expected;
};

// The stand-in tells on its standard error once it has set how it takes SIGINT.
bool AwaitWaiting(const EncoderJob& job) {
    return test::WaitUntil([&job] {
        char messages[256];
        CopyRecentMessages(job, messages, sizeof messages);
        return std::strstr(messages, "stand-in waiting") != nullptr;
    });
}

class StopLadderTest : public ::testing::Test {
protected:
    EncoderJob Launch(const std::string& mode) {
        test::SetStandinMode(mode);
        EncoderJob job;
        job.commandLine = platform::QuoteArgument(test::StandinPath()) + " -i - " +
                          platform::QuoteArgument(Output());
        EXPECT_TRUE(LaunchWithInputPipe(job));
        return job;
    }
    std::string Output() const { return scratch_.File("out"); }
    test::ScratchDir scratch_;
};

TEST_F(StopLadderTest, EachRungEndsTheChildAndSaysWhich) {
    const Rung rungs[] = {
        {"read", 60'000, kStopGraceMs, StopOutcome::Complete},
        {"read", -1, kStopGraceMs, StopOutcome::Complete},
        {"code=3", 60'000, kStopGraceMs, StopOutcome::Failed},
        // Ignores the end of its input, or reads nothing at all, until asked.
        {"linger", 100, kStopGraceMs, WhereAsked(StopOutcome::Stopped)},
        {"stall", 100, kStopGraceMs, WhereAsked(StopOutcome::Stopped)},
        // Ignores the ask too.
        {"linger,deaf", 100, 100, StopOutcome::Killed},
        {"stall,deaf", 0, 100, StopOutcome::Killed},
        {"stall", 0, kStopGraceMs, WhereAsked(StopOutcome::Stopped)},
    };
    const std::vector<unsigned char> bytes(64 * 1024, 0x5a);
    for (const Rung& rung : rungs) {
        SCOPED_TRACE(std::string(rung.mode) + " within " + std::to_string(rung.timeoutMs));
        const std::string mode = rung.mode;
        const bool stalls = mode.rfind("stall", 0) == 0;
        EncoderJob job = Launch(mode);
        ASSERT_TRUE(WriteToPipe(job, bytes.data(), static_cast<std::uint32_t>(bytes.size())));
        if (stalls || mode.rfind("linger", 0) == 0) {
            ASSERT_TRUE(AwaitWaiting(job));
        }
        EXPECT_EQ(StopLadder(job, rung.timeoutMs, rung.graceMs), rung.expected);
        EXPECT_TRUE(job.child.hasExited()) << "the ladder returned before the child had ended";
        EXPECT_FALSE(job.pipeWriteEnd.isOpen());
        EXPECT_EQ(StopLadder(job, 0, 0), rung.expected) << "a second finish";
        EXPECT_EQ(WaitForExit(job, 0), rung.expected == StopOutcome::Complete);

        // What the child itself saw: all of its input, the one ask, or nothing before force.
        const bool reported = std::filesystem::exists(test::PathOf(Output()));
        if (rung.expected == StopOutcome::Killed) {
            EXPECT_FALSE(reported) << "a child ended by force reported";
        } else {
            auto report = test::AwaitReport(Output(), 0);
            ASSERT_TRUE(report);
            EXPECT_EQ(report->Value("interrupted"),
                      rung.expected == StopOutcome::Stopped ? "yes" : "no");
            EXPECT_EQ(report->bytes(), stalls ? 0u : bytes.size());
        }
        ReleaseJob(job);
        std::filesystem::remove(test::PathOf(Output()));
    }
    EXPECT_TRUE(test::AwaitChildrenExited());
    EXPECT_EQ(test::CountZombieChildren(), 0);
}

// A job whose child never started, or ended before the finish, answers at once: no ask, no force.
TEST_F(StopLadderTest, AChildThatNeverStartedOrHasEndedIsAnsweredAtOnce) {
    EncoderJob empty;
    EXPECT_EQ(StopLadder(empty, 0), StopOutcome::None);
    EncoderJob missing;
    missing.commandLine = platform::QuoteArgument(scratch_.File("no-such-ffmpeg")) + " -i - out";
    EXPECT_FALSE(LaunchWithInputPipe(missing));
    EXPECT_EQ(StopLadder(missing, -1), StopOutcome::None);

    for (const char* mode : {"read", "code=2"}) {
        EncoderJob job = Launch(mode);
        ASSERT_TRUE(CloseWriteEnd(job));
        ASSERT_TRUE(job.child.WaitForExit(60'000));
        EXPECT_EQ(StopLadder(job, 0, 0), mode[0] == 'r' ? StopOutcome::Complete : StopOutcome::Failed)
            << mode;
        EXPECT_EQ(job.stoppedBy, StopRung::None) << mode;
        ReleaseJob(job);
        std::filesystem::remove(test::PathOf(Output()));
    }
}

}  // namespace
}  // namespace tessivo
