// What only POSIX can get wrong in a launch and a write: the host's signals, which a write must
// leave as it found them and a child must not inherit, and descriptors the host left inheritable.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "engine/launcher.h"
#include "platform/argument_quoting.h"
#include "support/test_support.h"

namespace tessivo {
namespace {

constexpr std::uint32_t kFullHdFrameBytes = 1920 * 1080 * 4;

std::string StandinLine(const std::string& output) {
    return platform::QuoteArgument(test::StandinPath()) + " -y -i - " +
           platform::QuoteArgument(output);
}

// Bytes without a short period, so that a piece of the frame lost or sent twice changes the hash.
std::vector<unsigned char> Noise(std::size_t size) {
    std::vector<unsigned char> bytes(size);
    std::uint32_t state = 2463534242u;
    for (unsigned char& byte : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<unsigned char>(state >> 24);
    }
    return bytes;
}

// The members of a signal set, ascending: sets are compared by what they hold, not by their bytes.
std::vector<int> Members(const sigset_t& set) {
    std::vector<int> members;
    for (int signal = 1; signal < NSIG; ++signal) {
        if (sigismember(&set, signal) == 1) members.push_back(signal);
    }
    return members;
}

struct ThreadSignals {
    std::vector<int> blocked;
    std::vector<int> pending;
};

ThreadSignals SignalsOfThisThread() {
    sigset_t blocked;
    sigset_t pending;
    pthread_sigmask(SIG_BLOCK, nullptr, &blocked);
    sigpending(&pending);
    return {Members(blocked), Members(pending)};
}

// Sets a signal's action until the object goes.
class ScopedAction {
public:
    ScopedAction(int signal, void (*handler)(int)) : signal_(signal) {
        struct sigaction action {};
        action.sa_handler = handler;  // without SA_RESTART: a blocking call fails with EINTR
        sigemptyset(&action.sa_mask);
        sigaction(signal_, &action, &previous_);
    }
    ~ScopedAction() { sigaction(signal_, &previous_, nullptr); }
    ScopedAction(const ScopedAction&) = delete;
    ScopedAction& operator=(const ScopedAction&) = delete;

private:
    int signal_;
    struct sigaction previous_ {};
};

std::atomic<int> signalsCaught{0};
void CountSignal(int) { signalsCaught.fetch_add(1, std::memory_order_relaxed); }

class PosixLaunchTest : public ::testing::Test {
protected:
    void SetUp() override { test::SetStandinMode("read"); }
    test::ScratchDir scratch_;
};

// A host that blocks SIGPIPE in its writing thread may have a SIGPIPE of its own pending, from a
// write of its own; a write into a dead FFmpeg raises another, which is ours to take away.
struct PendingCase {
    const char* name;
    std::vector<int> blockedByTheHost;
    // The write before which the host raises its own SIGPIPE, or -1 for none.
    int hostRaisesBefore;
};

const PendingCase kPendingCases[] = {
    {"SIGPIPE blocked, nothing pending", {SIGPIPE, SIGUSR2}, -1},
    {"SIGPIPE blocked, the host's pending before the first write", {SIGPIPE, SIGUSR2}, 0},
    {"SIGPIPE blocked, the host's raised between two writes", {SIGPIPE, SIGUSR2}, 1},
    {"SIGPIPE not blocked", {SIGUSR2}, -1},
};

TEST_F(PosixLaunchTest, AWriteIntoADeadChildLeavesTheThreadsMaskAndPendingSignalsAsTheyWere) {
    test::SetStandinMode("exit");
    const std::vector<unsigned char> frame(kFullHdFrameBytes, 9);
    for (const PendingCase& row : kPendingCases) {
        SCOPED_TRACE(row.name);
        // A thread of its own, so that neither its mask nor its pending signals outlive the row.
        std::thread writer([&] {
            sigset_t mask;
            sigemptyset(&mask);
            for (int signal : row.blockedByTheHost) sigaddset(&mask, signal);
            pthread_sigmask(SIG_SETMASK, &mask, nullptr);
            EncoderJob job;
            job.commandLine = StandinLine(scratch_.File(row.name));
            ASSERT_TRUE(LaunchWithInputPipe(job));
            for (int write = 0; write < 3; ++write) {
                if (write == row.hostRaisesBefore) pthread_kill(pthread_self(), SIGPIPE);
                const ThreadSignals before = SignalsOfThisThread();
                // Larger than the pipe, so that it cannot be taken whole before the child is gone.
                EXPECT_FALSE(WriteToPipe(job, frame.data(), kFullHdFrameBytes)) << write;
                const ThreadSignals after = SignalsOfThisThread();
                EXPECT_EQ(after.blocked, before.blocked) << "after write " << write;
                EXPECT_EQ(after.pending, before.pending) << "after write " << write;
            }
            ReleaseJob(job);
            const timespec noWait{0, 0};
            sigset_t pipeSignal;
            sigemptyset(&pipeSignal);
            sigaddset(&pipeSignal, SIGPIPE);
            const bool hostSignalKept = sigtimedwait(&pipeSignal, nullptr, &noWait) == SIGPIPE;
            EXPECT_EQ(hostSignalKept, row.hostRaisesBefore >= 0);
        });
        writer.join();
    }
}

// Host runtimes such as Mono stop their threads with signals; a write that such a signal
// interrupts, with or without part of its bytes taken, goes on where it stopped.
TEST_F(PosixLaunchTest, AStormOfSignalsDuringABlockedWriteLosesNoByteAndRepeatsNone) {
    constexpr int kMostSignals = 20000;
    ScopedAction action(SIGUSR1, CountSignal);
    test::SetStandinMode("slow");  // a millisecond between reads of 4 KiB: the pipe stays full
    EncoderJob job;
    job.commandLine = StandinLine(scratch_.File("storm"));
    ASSERT_TRUE(LaunchWithInputPipe(job));
    const std::vector<unsigned char> frame = Noise(kFullHdFrameBytes);

    signalsCaught = 0;
    std::atomic<bool> written{false};
    const pthread_t writer = pthread_self();
    std::thread storm([&] {
        for (int sent = 0; sent < kMostSignals && !written; ++sent) {
            pthread_kill(writer, SIGUSR1);
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });
    const bool accepted = WriteToPipe(job, frame.data(), kFullHdFrameBytes);
    written = true;
    // Every signal sent has reached its handler once the join's system call returns.
    storm.join();
    EXPECT_TRUE(accepted);
    EXPECT_GT(signalsCaught.load(), 0) << "no signal reached the writing thread";
    ASSERT_TRUE(CloseWriteEnd(job));

    auto report = test::AwaitReport(scratch_.File("storm"));
    ASSERT_TRUE(report);
    EXPECT_EQ(report->bytes(), kFullHdFrameBytes);
    EXPECT_EQ(report->Value("fnv1a"), test::HashText(test::Fnv1a(frame.data(), frame.size())));
    ReleaseJob(job);
}

// posix_spawn hands the launching thread's mask and every SIG_IGN on to the child unless told
// otherwise; FFmpeg would then ignore SIGINT or SIGPIPE, or never see a signal it waits for.
TEST_F(PosixLaunchTest, TheChildStartsWithNoSignalBlockedIgnoredOrHandled) {
    EncoderJob job;
    job.commandLine = StandinLine(scratch_.File("signals"));
    bool ran = false;
    {
        ScopedAction pipeIgnored(SIGPIPE, SIG_IGN);
        ScopedAction interruptIgnored(SIGINT, SIG_IGN);
        ScopedAction userIgnored(SIGUSR2, SIG_IGN);
        ScopedAction userHandled(SIGUSR1, CountSignal);
        std::thread launcher([&] {
            sigset_t all;
            sigfillset(&all);
            pthread_sigmask(SIG_BLOCK, &all, nullptr);
            ran = RunToCompletion(job);
        });
        launcher.join();
    }
    ASSERT_TRUE(ran);
    auto report = test::AwaitReport(scratch_.File("signals"), 0);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->Value("blocked"), "none");
    EXPECT_EQ(report->Value("ignored"), "none");
    EXPECT_EQ(report->Value("handled"), "none");
    ReleaseJob(job);
}

bool InheritedAcrossExec(int fd) {
    const int flags = fcntl(fd, F_GETFD);
    return flags >= 0 && (flags & FD_CLOEXEC) == 0;
}

// A host that starts programs of its own may hold descriptors without close-on-exec: a pipe's
// end that reached FFmpeg would never see its end of input while FFmpeg runs.
TEST_F(PosixLaunchTest, AHostDescriptorWithoutCloseOnExecDoesNotReachTheChild) {
    const int file = open("/dev/null", O_RDONLY);
    int hostPipe[2] = {-1, -1};
    ASSERT_EQ(pipe(hostPipe), 0);
    const int high = dup2(file, 200);
    const int descriptors[] = {file, hostPipe[0], hostPipe[1], high};
    for (int fd : descriptors) ASSERT_TRUE(InheritedAcrossExec(fd)) << fd;

    EncoderJob job;
    job.commandLine = StandinLine(scratch_.File("descriptors"));
    ASSERT_TRUE(LaunchWithInputPipe(job));
    ASSERT_TRUE(WriteToPipe(job, "frame", 5));
    ASSERT_TRUE(CloseWriteEnd(job));
    auto report = test::AwaitReport(scratch_.File("descriptors"));
    ASSERT_TRUE(report);
    EXPECT_EQ(report->Value("fds"), "0,1,2");
    EXPECT_EQ(report->bytes(), 5u);
    ReleaseJob(job);
    for (int fd : descriptors) close(fd);
}

}  // namespace
}  // namespace tessivo
