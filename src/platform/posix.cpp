// POSIX implementation of platform.h: pipe2, posix_spawn, waitpid, kill, write and vmsplice, mmap,
// and unnamed temporary files.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "platform/argument_quoting.h"
#include "platform/platform.h"
#include "platform/system_refusal_posix.h"

extern char** environ;

namespace tessivo::platform {
namespace {

constexpr int kPipeBytes = static_cast<int>(kInputPipeBytes);
// Linux keeps a pipe locked through a write for as long as the pipe has room, so a frame sent
// in one write and the child's reads take turns; writes of a quarter of the pipe let the child
// read while the host writes (about 8 % more throughput, docs/PERFORMANCE.md).
constexpr std::size_t kWriteChunkBytes = kPipeBytes / 4;
constexpr int kFirstNonStandardFd = 3;
// The longest sleep between two looks at a child that a timed wait expects to exit.
constexpr std::chrono::milliseconds kLongestExitPoll{10};

int FdOf(const Handle& handle) { return static_cast<int>(handle.native()); }

// A host that closed its standard descriptors would get them back from pipe2. Such a descriptor
// cannot be passed as the child's stdin by dup2 (dup2 onto itself keeps close-on-exec), so it is
// moved above 2 first.
bool MoveAboveStandardFds(int& fd) {
    if (fd >= kFirstNonStandardFd) return true;
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, kFirstNonStandardFd);
    close(fd);
    fd = moved;
    return moved >= 0;
}

// Children given up while they still ran. Children are started and given up from any thread, so
// this one list is shared and guarded.
struct ReleasedChildren {
    std::mutex mutex;
    std::vector<pid_t> pids;
    // Children started and not yet released. The list always has room for all of them, taken
    // before each one starts, so that releasing a child never needs memory: a release that found
    // none would leave a zombie until the host exits.
    std::size_t placesKept = 0;
    std::atomic<std::size_t> count{0};
};

ReleasedChildren& Released() {
    static ReleasedChildren released;
    return released;
}

bool KeepPlaceForRelease() {
    ReleasedChildren& released = Released();
    std::lock_guard lock(released.mutex);
    try {
        released.pids.reserve(released.pids.size() + released.placesKept + 1);
    } catch (const std::bad_alloc&) {
        return false;
    }
    ++released.placesKept;
    return true;
}

void GiveUpPlace() {
    ReleasedChildren& released = Released();
    std::lock_guard lock(released.mutex);
    --released.placesKept;
}

// True when the child is gone: reaped now, or already reaped by someone else (host runtimes
// such as Mono reap children they did not start).
bool TryReap(pid_t pid) {
    int status = 0;
    pid_t result = waitpid(pid, &status, WNOHANG);
    return result == pid || (result < 0 && errno == ECHILD);
}

// Reaps every released child that has exited since. Cheap when there is none; run before each
// start, release and wait, so that the children of a host that keeps recording never pile up.
void ReapReleasedChildren() {
    ReleasedChildren& released = Released();
    if (released.count.load(std::memory_order_relaxed) == 0) return;
    std::unique_lock lock(released.mutex, std::try_to_lock);
    if (!lock.owns_lock()) return;  // another thread is reaping right now
    std::erase_if(released.pids, TryReap);
    released.count.store(released.pids.size());
}

// Gives the child up: reaped now when it has exited, else into the place kept at its start, to
// be reaped by a later ReapReleasedChildren.
void ReleaseChild(pid_t pid, bool alreadyReaped) {
    ReleasedChildren& released = Released();
    std::lock_guard lock(released.mutex);
    --released.placesKept;
    if (alreadyReaped || TryReap(pid)) return;
    released.pids.push_back(pid);
    released.count.store(released.pids.size());
}

// Blocks SIGPIPE in the writing thread for the duration of a write, and swallows the SIGPIPE that
// write raised into a dead pipe, so that the host's dispositions stay untouched and the host lives.
class SigpipeGuard {
public:
    SigpipeGuard() {
        sigemptyset(&pipeSignal_);
        sigaddset(&pipeSignal_, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSignal_, &previousMask_);
        // Only a thread that already blocked SIGPIPE can have one pending; the others are spared
        // a system call per write.
        if (sigismember(&previousMask_, SIGPIPE) == 1) {
            sigset_t pending;
            sigpending(&pending);
            wasPending_ = sigismember(&pending, SIGPIPE) == 1;
        }
    }
    ~SigpipeGuard() { pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr); }
    SigpipeGuard(const SigpipeGuard&) = delete;
    SigpipeGuard& operator=(const SigpipeGuard&) = delete;

    // A SIGPIPE that was pending before the write belongs to the host and is left alone.
    void ConsumeOwnSignal() {
        if (wasPending_) return;
        const timespec noWait{0, 0};
        while (sigtimedwait(&pipeSignal_, nullptr, &noWait) < 0 && errno == EINTR) {
        }
    }

private:
    sigset_t pipeSignal_;
    sigset_t previousMask_;
    bool wasPending_ = false;
};

// The loop of writes behind WriteAll and SendPages, in pieces of kWriteChunkBytes.
bool WriteEvery(int fd, const char* next, std::uint64_t left, SigpipeGuard& guard) {
    while (left > 0) {
        const auto piece =
            static_cast<std::size_t>(std::min<std::uint64_t>(left, kWriteChunkBytes));
        ssize_t written = write(fd, next, piece);
        if (written < 0) {
            if (errno == EINTR) continue;
            if (errno == EPIPE) guard.ConsumeOwnSignal();
            return false;
        }
        next += written;
        left -= static_cast<std::uint64_t>(written);
    }
    return true;
}

// The child's descriptor `fd` becomes `source`, or the null device when there is none.
bool AddStandardStream(posix_spawn_file_actions_t& actions, int fd, const Handle* source,
                       int nullDeviceMode) {
    return source != nullptr ? posix_spawn_file_actions_adddup2(&actions, FdOf(*source), fd) == 0
                             : posix_spawn_file_actions_addopen(&actions, fd, "/dev/null",
                                                                nullDeviceMode, 0) == 0;
}

bool AddChildDescriptors(posix_spawn_file_actions_t& actions, const SpawnRequest& request) {
    bool ok = AddStandardStream(actions, 0, request.standardInput, O_RDONLY) &&
              AddStandardStream(actions, 1, request.standardOutput, O_WRONLY) &&
              AddStandardStream(actions, 2, request.standardError, O_WRONLY);
    // Every descriptor of ours is close-on-exec already; this also keeps the host's own
    // inheritable descriptors out of FFmpeg.
    return ok && posix_spawn_file_actions_addclosefrom_np(&actions, kFirstNonStandardFd) == 0;
}

// The child starts with no blocked signals and every signal at its default action, whatever the
// launching thread had blocked and whatever the host ignores: exec keeps SIG_IGN, so a host that
// ignores SIGINT or SIGPIPE would hand that on to FFmpeg. SIGKILL and SIGSTOP cannot be set, and
// some systems refuse the whole spawn when asked to.
bool ResetChildSignals(posix_spawnattr_t& attributes) {
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    const short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    return posix_spawnattr_setsigmask(&attributes, &none) == 0 &&
           posix_spawnattr_setsigdefault(&attributes, &all) == 0 &&
           posix_spawnattr_setflags(&attributes, flags) == 0;
}

// 0, or the error that kept the child from starting: glibc's posix_spawnp reports the program's
// own exec failure (ENOENT, EACCES, ENOEXEC) as well as its own.
int SpawnArguments(const std::vector<char*>& argv, const SpawnRequest& request, pid_t& pid) {
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return ENOMEM;
    posix_spawnattr_t attributes;
    if (posix_spawnattr_init(&attributes) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return ENOMEM;
    }
    int error = AddChildDescriptors(actions, request) && ResetChildSignals(attributes) ? 0 : ENOMEM;
    if (error == 0)
        error = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return error;
}

// Builds argv from the split command line and starts the child from it: 0 or the error.
int SpawnFromLine(const SpawnRequest& request, pid_t& pid) {
    const std::vector<std::string> arguments = SplitCommandLine(request.commandLine);
    if (arguments.empty() || arguments.front().empty()) return ENOENT;
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    return SpawnArguments(argv, request, pid);
}

enum class ChildState { Running, ExitedWithZero, EndedOtherwise };

// One look at the child, or one wait for its end when `block` is set, reaping it once it has
// ended. ECHILD means that someone else reaped it (a host runtime, or a host that ignores SIGCHLD
// so that the kernel does): it is gone, and how it ended is lost.
ChildState ReapIfEnded(pid_t pid, bool block, std::int32_t& ending) {
    for (;;) {
        int status = 0;
        pid_t result = waitpid(pid, &status, block ? 0 : WNOHANG);
        if (result == pid) {
            if (WIFEXITED(status)) ending = WEXITSTATUS(status);
            if (WIFSIGNALED(status)) ending = -WTERMSIG(status);
            return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ChildState::ExitedWithZero
                                                                 : ChildState::EndedOtherwise;
        }
        if (result == 0) return ChildState::Running;
        if (errno == EINTR) continue;
        return ChildState::EndedOtherwise;
    }
}

// No thread, no signal handler: the wait looks at the child again after short sleeps that grow
// to kLongestExitPoll, and never sleeps past the deadline.
ChildState ReapBeforeDeadline(pid_t pid, std::int32_t timeoutMs, std::int32_t& ending) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::chrono::milliseconds pause{1};
    for (;;) {
        const ChildState state = ReapIfEnded(pid, false, ending);
        const Clock::time_point now = Clock::now();
        if (state != ChildState::Running || now >= deadline) return state;
        std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, kLongestExitPoll);
    }
}

std::string TemporaryFolder() {
    const char* folder = getenv("TMPDIR");
    return folder != nullptr && folder[0] != '\0' ? folder : "/tmp";
}

// O_TMPFILE makes a file that never has a name; where the file system lacks it, the file is
// named only until the unlink that follows.
int OpenUnnamedFile(const std::string& folder) {
    constexpr int kFlags = O_RDWR | O_APPEND | O_CLOEXEC;
    int fd = open(folder.c_str(), O_TMPFILE | kFlags, S_IRUSR | S_IWUSR);
    if (fd >= 0) return fd;
    std::string name = folder + "/tessivo-XXXXXX";
    fd = mkostemp(name.data(), O_APPEND | O_CLOEXEC);
    if (fd >= 0) unlink(name.c_str());
    return fd;
}

}  // namespace

bool CreateInputPipe(Pipe& pipe, SystemRefusal* why) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        if (why != nullptr) *why = RefusalOfError(errno);
        return false;
    }
    if (!MoveAboveStandardFds(fds[0]) || !MoveAboveStandardFds(fds[1])) {
        const int error = errno;
        if (fds[0] >= 0) close(fds[0]);
        if (fds[1] >= 0) close(fds[1]);
        if (why != nullptr) *why = RefusalOfError(error);
        return false;
    }
    // A larger pipe lets FFmpeg and the host overlap whole frames (or, FFmpeg's output, a fragment
    // or two while the reader writes the last one out); refused, the default stays.
    fcntl(fds[1], F_SETPIPE_SZ, kPipeBytes);
    pipe.readEnd = Handle(fds[0]);
    pipe.writeEnd = Handle(fds[1]);
    return true;
}

// One pipe is as good for either way: its size belongs to the pipe, not to an end.
bool CreateOutputPipe(Pipe& pipe, SystemRefusal* why) { return CreateInputPipe(pipe, why); }

bool ReadFromPipe(const Handle& pipeReadEnd, void* buffer, std::uint32_t capacity,
                  std::uint32_t& bytesRead) {
    return ReadFromFile(pipeReadEnd, buffer, capacity, bytesRead);
}

bool Handle::Close() noexcept {
    if (!isOpen_) return false;
    isOpen_ = false;
    // On Linux the descriptor is released even when close reports EINTR; retrying could close a
    // descriptor another thread has just been given.
    return close(static_cast<int>(native_)) == 0 || errno == EINTR;
}

bool Process::Spawn(const SpawnRequest& request, SystemRefusal* why) {
    if (isStarted_) return false;
    ReapReleasedChildren();
    if (!KeepPlaceForRelease()) {
        if (why != nullptr) *why = RefusalOfError(ENOMEM);
        return false;
    }
    pid_t pid = 0;
    int error = ENOMEM;
    try {
        error = SpawnFromLine(request, pid);
    } catch (const std::bad_alloc&) {
    }
    if (error != 0) {
        GiveUpPlace();
        if (why != nullptr) *why = RefusalOfError(error);
        return false;
    }
    native_ = pid;
    isStarted_ = true;
    return true;
}

bool Process::WaitForExit(std::int32_t timeoutMs) {
    if (!isStarted_) return false;
    if (hasExited_) return true;
    ReapReleasedChildren();
    const pid_t pid = static_cast<pid_t>(native_);
    std::int32_t ending = kEndingUnknown;
    const ChildState state =
        timeoutMs < 0 ? ReapIfEnded(pid, true, ending) : ReapBeforeDeadline(pid, timeoutMs, ending);
    if (state == ChildState::Running) return false;
    hasExited_ = true;
    ending_ = ending;
    exitedWithZero_ = state == ChildState::ExitedWithZero;
    return true;
}

// The look first reaps a child that has exited, so that the signal can only reach our own child:
// its pid is not free for reuse until it has been reaped.
bool Process::Ask() {
    if (!isStarted_ || WaitForExit(0)) return false;
    return kill(static_cast<pid_t>(native_), SIGINT) == 0;
}

bool Process::End() {
    if (!isStarted_ || WaitForExit(0)) return false;
    return kill(static_cast<pid_t>(native_), SIGKILL) == 0;
}

void Process::Release() noexcept {
    if (!isStarted_) return;
    ReleaseChild(static_cast<pid_t>(native_), hasExited_);
    isStarted_ = hasExited_ = exitedWithZero_ = false;
    ReapReleasedChildren();
}

bool WriteAll(const Handle& handle, const void* bytes, std::uint64_t count) {
    if (!handle.isOpen()) return false;
    SigpipeGuard guard;
    return WriteEvery(FdOf(handle), static_cast<const char*>(bytes), count, guard);
}

PagesSent SendPages(const Handle& pipeWriteEnd, const void* bytes, std::uint64_t count) {
    PagesSent sent;
    if (!pipeWriteEnd.isOpen()) return sent;
    SigpipeGuard guard;
    const char* next = static_cast<const char*>(bytes);
    std::uint64_t left = count;
    while (left > 0) {
        // Each call lends as many pages as the pipe has room for, waiting only while it has none.
        iovec piece{const_cast<char*>(next), static_cast<std::size_t>(std::min<std::uint64_t>(
                                                 left, std::numeric_limits<ssize_t>::max()))};
        const ssize_t spliced = vmsplice(FdOf(pipeWriteEnd), &piece, 1, 0);
        if (spliced < 0) {
            if (errno == EINTR) continue;
            if (errno == EPIPE) {
                guard.ConsumeOwnSignal();
                return sent;
            }
            break;  // refused (no such call, a filter, not a pipe): the rest is copied
        }
        sent.lent = true;
        next += spliced;
        left -= static_cast<std::uint64_t>(spliced);
    }
    sent.whole = WriteEvery(FdOf(pipeWriteEnd), next, left, guard);
    return sent;
}

bool CanLendPages() { return true; }

bool UnreadPipeBytes(const Handle& pipeWriteEnd, std::uint64_t& unread) {
    if (!pipeWriteEnd.isOpen()) return false;
    // The write end of a pipe without a reader reports an error.
    pollfd end{FdOf(pipeWriteEnd), POLLOUT, 0};
    if (poll(&end, 1, 0) == 1 && (end.revents & POLLERR) != 0) {
        unread = 0;
        return true;
    }
    // Linux counts a pipe's unread bytes on either end.
    int bytes = 0;
    if (ioctl(FdOf(pipeWriteEnd), FIONREAD, &bytes) != 0 || bytes < 0) return false;
    unread = static_cast<std::uint64_t>(bytes);
    return true;
}

bool PageMemory::Map(std::uint64_t bytes) {
    if (bytes_ != nullptr || bytes == 0 || bytes > std::numeric_limits<std::size_t>::max()) {
        return false;
    }
    void* pages = mmap(nullptr, static_cast<std::size_t>(bytes), PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) return false;
    bytes_ = static_cast<std::uint8_t*>(pages);
    size_ = bytes;
    return true;
}

void PageMemory::Unmap() noexcept {
    if (bytes_ != nullptr) munmap(bytes_, static_cast<std::size_t>(size_));
    bytes_ = nullptr;
    size_ = 0;
}

bool OpenFileForReading(const std::string& path, Handle& file) {
    int fd = -1;
    do {
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    file = Handle(fd);
    return true;
}

bool ReadFromFile(const Handle& file, void* buffer, std::uint32_t capacity,
                  std::uint32_t& bytesRead) {
    bytesRead = 0;
    if (!file.isOpen()) return false;
    ssize_t got = -1;
    do {
        got = read(FdOf(file), buffer, capacity);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return false;
    bytesRead = static_cast<std::uint32_t>(got);
    return true;
}

bool CreateMessageLog(Handle& log) {
    int fd = -1;
    try {
        fd = OpenUnnamedFile(TemporaryFolder());
    } catch (const std::bad_alloc&) {
        return false;
    }
    // Given to a child as descriptor 2, it must not be one of the standard descriptors already.
    if (fd < 0 || !MoveAboveStandardFds(fd)) return false;
    log = Handle(fd);
    return true;
}

bool SizeOfFile(const Handle& file, std::uint64_t& size) {
    struct stat info {};
    if (!file.isOpen() || fstat(FdOf(file), &info) != 0) return false;
    size = static_cast<std::uint64_t>(info.st_size);
    return true;
}

// pread leaves the offset that the file's writers share alone.
bool ReadFileAt(const Handle& file, std::uint64_t offset, void* buffer, std::uint32_t capacity,
                std::uint32_t& bytesRead) {
    bytesRead = 0;
    if (!file.isOpen()) return false;
    ssize_t got = -1;
    do {
        got = pread(FdOf(file), buffer, capacity, static_cast<off_t>(offset));
    } while (got < 0 && errno == EINTR);
    if (got < 0) return false;
    bytesRead = static_cast<std::uint32_t>(got);
    return true;
}

bool OpenFileForUpdating(const std::string& path, Handle& file) {
    int fd = -1;
    do {
        fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    file = Handle(fd);
    return true;
}

bool WriteFileAt(const Handle& file, std::uint64_t offset, const void* bytes, std::uint32_t count) {
    if (!file.isOpen()) return false;
    const auto* next = static_cast<const std::uint8_t*>(bytes);
    std::uint32_t left = count;
    while (left > 0) {
        const ssize_t wrote = pwrite(FdOf(file), next, left, static_cast<off_t>(offset));
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        next += wrote;
        offset += static_cast<std::uint64_t>(wrote);
        left -= static_cast<std::uint32_t>(wrote);
    }
    return true;
}

bool CutFile(const Handle& file, std::uint64_t size) {
    if (!file.isOpen()) return false;
    int result = -1;
    do {
        result = ftruncate(FdOf(file), static_cast<off_t>(size));
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

bool RenameOver(const std::string& from, const std::string& to) {
    return rename(from.c_str(), to.c_str()) == 0;
}

bool RemoveFile(const std::string& path) { return unlink(path.c_str()) == 0; }

void NameThisThread(const char* name) noexcept { pthread_setname_np(pthread_self(), name); }

}  // namespace tessivo::platform
