/*
 * Starts a program without a shell and collects its standard output through a pipe: the parent
 * reads to the end of the stream, then reaps the child, and hands the text back only if the exit
 * status was 0. The pipe ends are closed by hand on each path, while the spawn actions free
 * themselves.
 */
#include "child_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace demo {
namespace {

struct SpawnActions {
    posix_spawn_file_actions_t actions;
    SpawnActions() { posix_spawn_file_actions_init(&actions); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
};

std::string ReadAll(int descriptor) {
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(descriptor, buffer, sizeof buffer);
        if (got > 0) {
            text.append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            // A read error ends the text just as end of file does; only an interrupted read is
            // retried.
            return text;
        }
    }
}

// Waits for this one child only: the library reaps its own FFmpeg children by their ids.
bool ExitedWithZero(pid_t child) {
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    // A child killed by a signal fails the first test.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

std::optional<std::string> RunForOutput(const std::vector<std::string>& arguments) {
    if (arguments.empty()) return std::nullopt;
    int output[2];
    if (pipe2(output, O_CLOEXEC) != 0) return std::nullopt;
    SpawnActions spawn;
    posix_spawn_file_actions_addopen(&spawn.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&spawn.actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&spawn.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t child = 0;
    const int spawned =
        posix_spawnp(&child, argv[0], &spawn.actions, nullptr, argv.data(), environ);
    // The parent's write end must go before the read: while it stays open, ReadAll never sees end
    // of file.
    close(output[1]);
    if (spawned != 0) {
        close(output[0]);
        return std::nullopt;
    }
    // Reading comes before waiting, as a child that fills the pipe cannot exit until someone
    // drains it.
    std::string text = ReadAll(output[0]);
    close(output[0]);
    if (!ExitedWithZero(child)) return std::nullopt;
    return text;
}

}  // namespace demo
