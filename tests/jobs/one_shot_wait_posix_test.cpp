// How the one-shot wait meets the host's signals, which only POSIX hosts have.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "jobs/one_shot_runs.h"

namespace tessivo {
namespace {

using namespace one_shot_test;

void IgnoreSignal(int) {}

// A host's signals interrupt the wait; it resumes until the child has exited.
TEST_F(OneShotWaitTest, SignalsDuringTheWaitDoNotEndIt) {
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
TEST_F(OneShotWaitTest, ChildReapedByTheHostStillEndsTheWait) {
    struct sigaction ignore {};
    struct sigaction previous {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ASSERT_EQ(sigaction(SIGCHLD, &ignore, &previous), 0);
    void* session = Start(Output());
    sigaction(SIGCHLD, &previous, nullptr);
    ExpectFinishedRun(session, Output());
}

}  // namespace
}  // namespace tessivo
