// FFmpeg's messages as the library keeps them: the child's standard error, read back in part.
#include "engine/message_log.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/argument_quoting.h"
#include "engine/launcher.h"
#include "support/test_support.h"

namespace tessivo {
namespace {

std::string Lines(int first, int last) {
    std::string text;
    for (int i = first; i <= last; ++i) text += "stand-in message " + std::to_string(i) + "\n";
    return text;
}

std::string Recent(const EncoderJob& job, std::size_t capacity) {
    std::string buffer(capacity + 1, '#');
    const std::size_t length = CopyRecentMessages(job, buffer.data(), capacity);
    EXPECT_EQ(buffer[length], '\0');
    return buffer.substr(0, length);
}

class MessageLogTest : public ::testing::Test {
protected:
    // Starts the stand-in saying `lines` lines, lets it finish and waits for it.
    void RunSaying(int lines) {
        test::SetStandinMode("say=" + std::to_string(lines));
        job_.commandLine =
            platform::QuoteArgument(test::StandinPath()) + " -i - " + platform::QuoteArgument(scratch_.File("report"));
        ASSERT_TRUE(LaunchWithInputPipe(job_));
        ASSERT_TRUE(CloseWriteEnd(job_));
        ASSERT_TRUE(WaitForExit(job_, -1));
    }
    void TearDown() override { ReleaseJob(job_); }

    test::ScratchDir scratch_;
    EncoderJob job_;
};

TEST_F(MessageLogTest, TheLastPartStartsAtALineWherePossible) {
    RunSaying(3);
    const std::string all = Lines(1, 3) + "stand-in done\n";
    const std::string lastLine = "stand-in done\n";
    struct Case {
        std::size_t capacity;
        std::string expected;
    } cases[] = {
        {4096, all},
        {all.size() + 1, all},
        // One byte short of the whole: the first line no longer fits and is left out entirely.
        {all.size(), Lines(2, 3) + lastLine},
        // Exactly the last line: it begins right after a line end.
        {lastLine.size() + 1, lastLine},
        // No line start in the part: the raw tail.
        {6, "done\n"},
        {1, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Recent(job_, c.capacity), c.expected) << "capacity " << c.capacity;
    }
}

TEST_F(MessageLogTest, ACapacityOfZeroWritesNothing) {
    RunSaying(1);
    char untouched = '#';
    EXPECT_EQ(CopyRecentMessages(job_, &untouched, 0), 0u);
    EXPECT_EQ(untouched, '#');
    EXPECT_EQ(CopyRecentMessages(job_, nullptr, 16), 0u);
}

TEST_F(MessageLogTest, ALongLogIsReadFromItsEnd) {
    constexpr int kLines = 20000;  // several hundred KiB
    RunSaying(kLines);
    EXPECT_EQ(Recent(job_, 64), Lines(kLines - 1, kLines) + "stand-in done\n");
}

TEST_F(MessageLogTest, ReadingWhileTheChildWritesLeavesItsLaterLinesIntact) {
    test::SetStandinMode("say=50");
    job_.commandLine =
        platform::QuoteArgument(test::StandinPath()) + " -i - " + platform::QuoteArgument(scratch_.File("report"));
    ASSERT_TRUE(LaunchWithInputPipe(job_));
    // The stand-in says its lines, then waits for its input to end before its last line.
    const std::string said = Lines(1, 50);
    while (Recent(job_, 4096) != said) {
        ASSERT_FALSE(WaitForExit(job_, 1)) << "the stand-in must wait for its input";
    }
    ASSERT_TRUE(CloseWriteEnd(job_));
    ASSERT_TRUE(WaitForExit(job_, -1));
    EXPECT_EQ(Recent(job_, 4096), said + "stand-in done\n");
}

TEST(MessageLog, AJobThatNeverRanHasNoMessages) {
    test::ScratchDir scratch;
    for (const std::string& line : {std::string(), '"' + scratch.File("missing") + "\" -i - x"}) {
        EncoderJob job;
        job.commandLine = line;
        EXPECT_FALSE(LaunchWithInputPipe(job));
        EXPECT_FALSE(job.messageLog.isOpen()) << "a failed launch keeps no log open";
        EXPECT_EQ(Recent(job, 64), "");
        ReleaseJob(job);
    }
}

TEST(MessageLog, AChildThatSaysNothingLeavesItEmpty) {
    test::SetStandinMode("read");
    test::ScratchDir scratch;
    EncoderJob job;
    job.commandLine =
        platform::QuoteArgument(test::StandinPath()) + " -i - " + platform::QuoteArgument(scratch.File("report"));
    ASSERT_TRUE(RunToCompletion(job));
    EXPECT_TRUE(job.messageLog.isOpen());
    EXPECT_EQ(Recent(job, 64), "");
    ReleaseJob(job);
    EXPECT_FALSE(job.messageLog.isOpen());
}

}  // namespace
}  // namespace tessivo
