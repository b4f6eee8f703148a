// How the wait and the messages meet POSIX hosts: signals, a host that reaps children itself or
// closed its standard error, and where the messages are kept.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "support/session_access.h"
#include "support/test_support.h"
#include "tessivo/tessivo.h"

namespace tessivo {
namespace {

class SessionOutcomePosixTest : public ::testing::Test {
protected:
    // The mode is set first because the child is started within the call below. The frames are 4
    // by 2 pixels, but no test here writes any: they only end the input or the child.
    void* Start(const std::string& mode) {
        test::SetStandinMode(mode);
        return Tessivo_StartVodCapture(0, 4, 2, 0, 30, 0, 0, 0, 0, Output().c_str(),
                                       test::StandinPath().c_str());
    }
    std::string Output() const { return scratch_.File("report"); }
    test::ScratchDir scratch_;
};

TEST_F(SessionOutcomePosixTest, FfmpegEndedBySignalIsFalse) {
    void* session = Start("read");
    // A reference into the session, valid only until the clean below.
    const platform::Process& child = test::JobOf(session).child;
    // Checked before the signal is sent, since kill treats a process id of 0 or -1 as a whole
    // group of processes or as all it may reach.
    ASSERT_TRUE(child.isStarted());
    ASSERT_EQ(kill(static_cast<pid_t>(child.native()), SIGKILL), 0);
    EXPECT_EQ(Tessivo_WaitForExit(session, -1), 0);
    // The first wait has already collected the child, so this one must answer from what was kept.
    EXPECT_EQ(Tessivo_WaitForExit(session, 0), 0);
    Tessivo_StopVodCapture(session);
    Tessivo_CleanVodCapture(session);
    EXPECT_EQ(test::CountZombieChildren(), 0);
}

// With SIGCHLD ignored the system reaps the child itself, and its exit code is lost: the waits
// end, reporting false, as they cannot tell a success.
TEST_F(SessionOutcomePosixTest, AChildReapedByTheSystemEndsEveryWait) {
    struct sigaction ignore {};
    struct sigaction previous {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    // Set before the first start, so that neither child ever stays as a zombie to be waited for.
    ASSERT_EQ(sigaction(SIGCHLD, &ignore, &previous), 0);
    // Covers both the wait without limit and the one with a limit, as either could hang once the
    // child can no longer be collected.
    for (std::int32_t timeout : {-1, 60000}) {
        void* session = Start("read");
        Tessivo_StopVodCapture(session);
        EXPECT_EQ(Tessivo_WaitForExit(session, timeout), 0) << timeout;
        EXPECT_TRUE(test::AwaitReport(Output(), 0)) << "the child had ended";
        Tessivo_CleanVodCapture(session);
        // Both rounds write to the same path. A report left from the first would satisfy the check
        // in the second.
        std::filesystem::remove(test::PathOf(Output()));
    }
    // The disposition belongs to the whole process, so later tests would lose their children's
    // exit codes without this.
    sigaction(SIGCHLD, &previous, nullptr);
}

TEST_F(SessionOutcomePosixTest, MessagesAreKeptInAnUnnamedFileOnlyTheOwnerMayRead) {
    void* session = Start("say=1");
    struct stat info {};
    ASSERT_EQ(fstat(static_cast<int>(test::JobOf(session).messageLog.native()), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    // A link count of 0 means that no folder entry names the file. It lives only as long as a
    // descriptor to it is open.
    EXPECT_EQ(info.st_nlink, 0u);
    // The mask keeps the permission bits and drops the file type: read and write for the owner,
    // nothing for the rest.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    Tessivo_StopVodCapture(session);
    EXPECT_EQ(Tessivo_WaitForExit(session, -1), 1);
    Tessivo_CleanVodCapture(session);
}

TEST_F(SessionOutcomePosixTest, AHostWithoutStandardErrorStillGetsTheMessages) {
    const int saved = dup(2);
    ASSERT_GE(saved, 0);
    // POSIX hands out the lowest free descriptor, so one that the session opens can now land on 2,
    // the number the child needs for its own standard error.
    close(2);
    void* session = Start("say=1");
    // Put back right after the start, so that any failure below can still be printed.
    dup2(saved, 2);
    close(saved);
    Tessivo_StopVodCapture(session);
    ASSERT_EQ(Tessivo_WaitForExit(session, -1), 1);
    char buffer[64];
    EXPECT_EQ(Tessivo_GetMessages(session, buffer, sizeof buffer), 1);
    EXPECT_STREQ(buffer, "stand-in message 1\nstand-in done\n");
    auto report = test::AwaitReport(Output(), 0);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->Value("stderr"), "file");
    // The child must hold the three standard descriptors and no leftover of those the session
    // opened.
    EXPECT_EQ(report->Value("fds"), "0,1,2");
    Tessivo_CleanVodCapture(session);
}

// Without a usable temporary folder FFmpeg still runs, its messages going nowhere.
TEST_F(SessionOutcomePosixTest, NoTemporaryFileMeansNoMessagesButARecording) {
    const std::string saved = test::GetEnvironment("TMPDIR");
    test::SetEnvironment("TMPDIR", scratch_.File("no-such-folder"));
    void* session = Start("say=1");
    // Restored before the first check, so that a failure does not leave the bad folder to later
    // tests.
    test::SetEnvironment("TMPDIR", saved);
    EXPECT_FALSE(test::JobOf(session).messageLog.isOpen());
    Tessivo_StopVodCapture(session);
    EXPECT_EQ(Tessivo_WaitForExit(session, -1), 1);
    char buffer[64];
    EXPECT_EQ(Tessivo_GetMessages(session, buffer, sizeof buffer), 0);
    auto report = test::AwaitReport(Output(), 0);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->Value("stderr"), "null");
    Tessivo_CleanVodCapture(session);
}

}  // namespace
}  // namespace tessivo
