/*
 * Starts child processes, feeds them frames and collects their exit codes, and makes the test data
 * and folders that go with them. Children are launched either directly, with posix_spawnp and a
 * pipe written by hand, or through a shell with popen. Both ways end by closing the input first
 * and waiting second, since a child that reads to end of file exits only then. Exit codes pass
 * through one helper, so a failed start, a failed wait and a death by signal come back alike as
 * -1.
 */
#include "bench_support.h"

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <tessivo/tessivo.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

extern char** environ;

namespace tessivo::bench {
namespace {

int ExitCodeOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

int WaitForChild(pid_t pid) {
    int status = 0;
    // A signal can interrupt the wait while the child still runs, so EINTR waits again; other
    // errors give up with -1.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return ExitCodeOf(status);
}

// Takes a negative `standardInput` to mean the null device. The argv entries point into
// `arguments`, which must be non-empty and stay unchanged until the spawn returns.
bool SpawnWithNullOutput(const std::vector<std::string>& arguments, int standardInput, pid_t& pid) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (standardInput >= 0) {
        // The copy made by dup2 does not carry close-on-exec, so descriptor 0 survives the exec
        // while the pipe's own O_CLOEXEC descriptors close in the child.
        posix_spawn_file_actions_adddup2(&actions, standardInput, 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    bool started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    return started;
}

}  // namespace

double MillisecondsBetween(Clock::time_point start, Clock::time_point end) {
    return std::chrono::duration<double, std::milli>(end - start).count();
}

std::string StandinPath() { return TESSIVO_STANDIN_PATH; }

std::string FfmpegPath() {
    const char* chosen = getenv("TESSIVO_BENCH_FFMPEG");
    // A variable set to an empty string counts as unset.
    return chosen != nullptr && *chosen != '\0' ? chosen : "ffmpeg";
}

std::string ShellQuoted(const std::string& text) {
    std::string quoted = "'";
    // A single quote cannot stand inside single quotes, so each one closes the quoting, adds an
    // escaped quote and opens it again: it's becomes 'it'\''s'.
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string ShellCommand(const std::vector<std::string>& arguments) {
    std::string command;
    for (const std::string& argument : arguments) {
        if (!command.empty()) command += ' ';
        command += ShellQuoted(argument);
    }
    return command;
}

PipedChild::~PipedChild() { Finish(); }

bool PipedChild::Start(const std::vector<std::string>& arguments, int pipeBytes) {
    int fds[2];
    // Close-on-exec keeps the write end out of the child; if the child held a copy, its input
    // would never end and Finish would wait forever.
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    if (pipeBytes > 0 && fcntl(fds[1], F_SETPIPE_SZ, pipeBytes) < 0) {
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    bool started = SpawnWithNullOutput(arguments, fds[0], pid_);
    // The parent drops its read end so that, once the child is gone, writes fail with EPIPE
    // instead of blocking on a full pipe.
    close(fds[0]);
    if (!started) {
        close(fds[1]);
        pid_ = -1;
        return false;
    }
    writeFd_ = fds[1];
    return true;
}

bool PipedChild::Write(const void* bytes, std::size_t count, std::size_t chunkBytes) {
    const char* next = static_cast<const char*>(bytes);
    while (count > 0) {
        // A pipe may take fewer bytes than asked, so the loop advances by what was written.
        // `chunkBytes` must be above zero, or no write would make progress.
        ssize_t written = write(writeFd_, next, std::min(count, chunkBytes));
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        next += written;
        count -= static_cast<std::size_t>(written);
    }
    return true;
}

// Resets both members as it goes, so the destructor can call it again after an explicit call; the
// second call returns -1 without waiting.
int PipedChild::Finish() {
    if (writeFd_ >= 0) close(writeFd_);
    writeFd_ = -1;
    if (pid_ < 0) return -1;
    int code = WaitForChild(pid_);
    pid_ = -1;
    return code;
}

int RunToExit(const std::vector<std::string>& arguments) {
    pid_t pid = -1;
    if (!SpawnWithNullOutput(arguments, -1, pid)) return -1;
    return WaitForChild(pid);
}

NaiveHost::~NaiveHost() { Close(); }

bool NaiveHost::Open(const std::string& shellCommand) {
    pipe_ = popen(shellCommand.c_str(), "w");
    return pipe_ != nullptr;
}

bool NaiveHost::Write(const void* bytes, std::size_t count) {
    // True can mean only that stdio has buffered the bytes; the rest is flushed by pclose in
    // Close. Needs a successful Open first.
    return std::fwrite(bytes, 1, count, pipe_) == count;
}

int NaiveHost::Close() {
    if (pipe_ == nullptr) return -1;
    int status = pclose(pipe_);
    pipe_ = nullptr;
    return status < 0 ? -1 : ExitCodeOf(status);
}

int FinishLibrarySession(void* session) {
    int code = -1;
    if (Tessivo_StopVodCapture(session) != 0) {
        // Zeroed so that a failed waitid leaves si_code different from CLD_EXITED, and the result
        // stays -1.
        siginfo_t info{};
        while (waitid(P_ALL, 0, &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
        }
        code = info.si_code == CLD_EXITED ? info.si_status : -1;
    }
    Tessivo_CleanVodCapture(session);
    return code;
}

ScratchDir::ScratchDir(const std::filesystem::path& parent) {
    // mkdtemp replaces the six X characters in place, so the string must be writable and holds the
    // real path afterwards.
    std::string pattern = (parent / "tessivo-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

ScratchDir::~ScratchDir() {
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path MemoryBackedFolder(std::uintmax_t bytesNeeded) {
    const std::filesystem::path memory = "/dev/shm";
    std::error_code error;
    auto space = std::filesystem::space(memory, error);
    // Asks for 64 MiB beyond the data. For 300 RGBA frames of 1920x1080, 2,488,320,000 bytes, more
    // than 2,555,428,864 must be available.
    if (!error && space.available > bytesNeeded + (std::uintmax_t{64} << 20)) return memory;
    return std::filesystem::temp_directory_path();
}

std::vector<std::uint8_t> PatternFrame(const FrameSize& size) {
    std::vector<std::uint8_t> frame(size.Bytes());
    // The cast keeps the low eight bits: byte 37 is 259 - 256 = 3. As 7 is odd, the pattern runs
    // through all 256 values before it repeats.
    for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(i * 7);
    return frame;
}

std::vector<std::uint8_t> MovingFrames(const FrameSize& size, int count) {
    std::string command =
        ShellQuoted(FfmpegPath()) + " -v error -f lavfi -i testsrc2=size=" + size.Name() +
        ":rate=60 -frames:v " + std::to_string(count) + " -pix_fmt rgba -f rawvideo -";
    std::vector<std::uint8_t> frames(size.Bytes() * std::size_t(count));
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return {};
    std::size_t got = std::fread(frames.data(), 1, frames.size(), pipe);
    // Both checks count: a full buffer does not prove a clean exit, nor a clean exit a full
    // buffer. pclose comes first so that the child is reaped either way.
    if (pclose(pipe) != 0 || got != frames.size()) return {};
    return frames;
}

const std::uint8_t* CycledFrame(const std::vector<std::uint8_t>& frames, std::size_t frameBytes,
                                int index) {
    // `frames` must hold at least one whole frame, or the modulo below divides by zero.
    const std::size_t distinct = frames.size() / frameBytes;
    return frames.data() + (std::size_t(index) % distinct) * frameBytes;
}

bool WriteFramesToFile(const std::string& path, const std::vector<std::uint8_t>& frames,
                       std::size_t frameBytes, int frameCount) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    std::size_t distinct = frames.size() / frameBytes;
    bool written = distinct > 0;
    for (int i = 0; written && i < frameCount; ++i) {
        const std::uint8_t* frame = frames.data() + (std::size_t(i) % distinct) * frameBytes;
        written = std::fwrite(frame, 1, frameBytes, file) == frameBytes;
    }
    // fclose stands first so that the file is closed even after a failed write; it also reports
    // errors from the last flush.
    return std::fclose(file) == 0 && written;
}

double Percentile(std::vector<double> values, double fraction) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    // With ten values and a fraction of 0.5 the rank is 5, the fifth smallest, with no averaging.
    // A fraction of 0 gives rank 0, which the clamp raises to 1.
    std::size_t rank = static_cast<std::size_t>(std::ceil(fraction * double(values.size())));
    return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

}  // namespace tessivo::bench
