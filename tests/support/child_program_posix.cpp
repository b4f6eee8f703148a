/*
 * Starts a program with posix_spawnp and follows it by its pid, polling waitpid until a deadline.
 * Once exited_ is set the pid has been reaped and may belong to another process, so neither Kill
 * nor the destructor touches it again. Orphans are awaited as children of the test process itself.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include <chrono>
#include <thread>

#include "support/child_program.h"
#include "support/test_support.h"

extern char** environ;

namespace tessivo::test {
namespace {

void OpenOn(posix_spawn_file_actions_t& actions, int descriptor, const std::string& path,
            int flags) {
    posix_spawn_file_actions_addopen(&actions, descriptor,
                                     path.empty() ? "/dev/null" : path.c_str(), flags, 0644);
}

// Orphans of the programs a test starts are handed to the test process instead of the init
// process, so that the test can see them exit and reap them.
void AdoptOrphans() {
#if defined(__linux__)
    prctl(PR_SET_CHILD_SUBREAPER, 1);
#endif
}

}  // namespace

ChildProgram::ChildProgram(const std::vector<std::string>& arguments, const std::string& outputPath,
                           const std::string& errorPath) {
    // Comes before the spawn, so that even a program that exits at once leaves its orphans to the
    // test process.
    AdoptOrphans();
    // argv needs writable pointers; they point into this copy, which has to stay unchanged until
    // the spawn returns.
    std::vector<std::string> words = arguments;
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    OpenOn(actions, 0, "", O_RDONLY);
    OpenOn(actions, 1, outputPath, O_WRONLY | O_CREAT | O_TRUNC);
    OpenOn(actions, 2, errorPath, O_WRONLY | O_CREAT | O_TRUNC);
    pid_t pid = -1;
    started_ = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    process_ = pid;
    id_ = pid;
}

ChildProgram::~ChildProgram() {
    if (!started_ || exited_) return;
    Kill();
    int status = 0;
    // Reaps the killed program, which would otherwise remain a zombie child of the test process.
    waitpid(static_cast<pid_t>(process_), &status, 0);
}

bool ChildProgram::AwaitExit(int seconds) {
    if (!started_) return false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // A repeated call after the exit returns at once; waitpid would fail for a reaped pid and the
    // loop would run to its deadline.
    while (!exited_) {
        int status = 0;
        // WNOHANG gives 0 while the program runs, so the deadline is looked at between polls; even
        // with 0 seconds there is one poll.
        if (waitpid(static_cast<pid_t>(process_), &status, WNOHANG) == process_) {
            exited_ = true;
            exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        } else if (std::chrono::steady_clock::now() > deadline) {
            return false;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    return true;
}

void ChildProgram::Kill() {
    if (started_ && !exited_) kill(static_cast<pid_t>(process_), SIGKILL);
}

// The orphans are the test process's children now; once they have exited they are reaped.
bool ChildProgram::AwaitOrphansExited(int seconds) {
    if (!AwaitChildrenExited(seconds)) return false;
    for (const ChildState& child : ChildrenOfThisProcess()) {
        int status = 0;
        waitpid(static_cast<pid_t>(child.pid), &status, 0);
    }
    return true;
}

}  // namespace tessivo::test
