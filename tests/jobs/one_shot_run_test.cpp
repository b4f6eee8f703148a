// One-shot starters with the stand-in encoder as FFmpeg: each returns only after its child has
// exited, the child sees exactly the intended arguments, and any clean frees any session.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"
#include "tessivo/tessivo.h"

namespace tessivo {
namespace {

// Long enough that a starter returning early would find no report; the odd exit code shows that
// FFmpeg's failure is not reported.
constexpr const char* kSleepThenFail = "sleep=200,code=3";

// A quote inside and a backslash at the end: each such string must reach the child intact.
constexpr const char* kInput = R"(in "put" \)";
constexpr const char* kSecond = R"(second "in" put\)";

using Starter = std::function<void*(const char* executable, const char* output)>;
using Clean = void (*)(void*);

struct Run {
    const char* name;
    Starter start;
    // Of another starter's name: every clean frees a session of any starter.
    Clean clean;
    // The child's arguments after the program, ending with `output`.
    std::function<std::vector<std::string>(const std::string& output)> arguments;
};

const Run kRuns[] = {
    {"FlvMuxing",
     [](const char* exe, const char* out) {
         return Tessivo_StartMuxingProcess(0, 900, out, kInput, kSecond, exe, 1);
     },
     Tessivo_CleanExtractProcess,
     [](const std::string& out) {
         return std::vector<std::string>{"-i",       kInput,    "-i", kSecond, "-vcodec", "copy",
                                         "-pix_fmt", "yuv420p", "-f", "flv",   out};
     }},
    {"GeneralMuxing",
     [](const char* exe, const char* out) {
         return Tessivo_StartMuxingProcess(0, 900, out, kInput, kSecond, exe, 0);
     },
     Tessivo_CleanLiveStreamProcess_Deprecated,
     [](const std::string& out) {
         return std::vector<std::string>{"-y",      "-i",   kInput, "-i",   kSecond,
                                         "-vcodec", "copy", "-b:v", "900k", out};
     }},
    {"SequenceEncode",
     [](const char* exe, const char* out) {
         return Tessivo_StartSeqEncodeProcess(2, 12, out, kInput, exe);
     },
     Tessivo_CleanMuxingProcess,
     [](const std::string& out) {
         return std::vector<std::string>{
             "-y",      "-f",      "image2",  "-r",      "12",        "-i",   kInput, "-pix_fmt",
             "yuv420p", "-vcodec", "libx264", "-preset", "ultrafast", "-crf", "0",    out};
     }},
    {"Extract",
     [](const char* exe, const char* out) {
         return Tessivo_StartExtractProcess(-2, 64, 36, out, kInput, exe);
     },
     Tessivo_CleanSeqEncodeProcess,
     [](const std::string& out) {
         return std::vector<std::string>{"-i", kInput,     "-y", "-f", "image2", "-ss",
                                         "-2", "-vframes", "1",  "-s", "64x36",  out};
     }},
    {"Restream",
     [](const char* exe, const char* out) {
         return Tessivo_StartLiveStreamProcess_Deprecated(out, kInput, exe);
     },
     Tessivo_CleanMuxingProcess,
     [](const std::string& out) {
         return std::vector<std::string>{
             "-re",     "-i",        kInput,  "-vcodec",     "libx264", "-pix_fmt", "yuv420p",
             "-preset", "ultrafast", "-tune", "zerolatency", "-f",      "flv",      out};
     }},
};

void PrintTo(const Run& run, std::ostream* out) { *out << run.name; }

class OneShotRunTest : public ::testing::TestWithParam<Run> {
protected:
    void SetUp() override { test::SetStandinMode(kSleepThenFail); }

    void* Start(const std::string& output) {
        return GetParam().start(test::StandinPath().c_str(), output.c_str());
    }

    // Checks, the moment the starter has returned, that the child has exited having seen exactly
    // the intended arguments and the null device on all three standard descriptors.
    void ExpectFinishedRun(void* session, const std::string& output) {
        ASSERT_NE(session, nullptr);
        sessions_.push_back(session);
        auto report = test::AwaitReport(output, 0);
        ASSERT_TRUE(report) << "the starter returned before its child had finished";
        EXPECT_TRUE(test::ChildrenOfThisProcess().empty()) << "the child was not reaped";
        std::vector<std::string> expected{test::StandinPath()};
        for (std::string& argument : GetParam().arguments(output)) expected.push_back(argument);
        EXPECT_EQ(report->arguments, expected);
        EXPECT_EQ(report->Value("fds"), "0,1,2");
        EXPECT_EQ(report->Value("stdin"), "null");
        EXPECT_EQ(report->Value("stdout"), "null");
        EXPECT_EQ(report->Value("stderr"), "null");
    }

    std::string Output() const { return scratch_.File(R"(out "put" \)"); }

    void TearDown() override {
        for (void* session : sessions_) GetParam().clean(session);
    }

    test::ScratchDir scratch_;
    std::vector<void*> sessions_;
};

TEST_P(OneShotRunTest, ReturnsOnlyAfterTheChildExitedWithExactArguments) {
    ExpectFinishedRun(Start(Output()), Output());
}

void IgnoreSignal(int) {}

// A host's signals interrupt the wait; it resumes until the child has exited.
TEST_P(OneShotRunTest, SignalsDuringTheWaitDoNotEndIt) {
    struct sigaction action {};
    struct sigaction previous {};
    action.sa_handler = IgnoreSignal;  // without SA_RESTART: waitpid fails with EINTR
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
    std::atomic<bool> done{false};
    const pthread_t waiter = pthread_self();
    std::thread interrupter([&] {
        while (!done) {
            pthread_kill(waiter, SIGUSR1);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    void* session = Start(Output());
    done = true;
    interrupter.join();
    sigaction(SIGUSR1, &previous, nullptr);
    ExpectFinishedRun(session, Output());
}

// With SIGCHLD ignored the system reaps children itself, as some host runtimes do: the wait then
// ends with ECHILD once the child has exited.
TEST_P(OneShotRunTest, ChildReapedByTheHostStillEndsTheWait) {
    struct sigaction ignore {};
    struct sigaction previous {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ASSERT_EQ(sigaction(SIGCHLD, &ignore, &previous), 0);
    void* session = Start(Output());
    sigaction(SIGCHLD, &previous, nullptr);
    ExpectFinishedRun(session, Output());
}

TEST_P(OneShotRunTest, NothingToStartReturnsASessionAtOnce) {
    for (const char* executable : {"", "/nonexistent/ffmpeg", "no-such-ffmpeg-on-path"}) {
        void* session = GetParam().start(executable, scratch_.File("never").c_str());
        ASSERT_NE(session, nullptr) << executable;
        sessions_.push_back(session);
    }
    EXPECT_TRUE(test::ChildrenOfThisProcess().empty());
    EXPECT_FALSE(std::filesystem::exists(scratch_.File("never")));
}

INSTANTIATE_TEST_SUITE_P(Starters, OneShotRunTest, ::testing::ValuesIn(kRuns),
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

TEST(OneShotRun, EveryCleanAcceptsNull) {
    for (Clean clean : {Tessivo_CleanMuxingProcess, Tessivo_CleanSeqEncodeProcess,
                        Tessivo_CleanExtractProcess, Tessivo_CleanLiveStreamProcess_Deprecated}) {
        clean(nullptr);
    }
}

}  // namespace
}  // namespace tessivo
