#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "standin/standin_platform.h"

namespace tessivo::standin {
namespace {

std::string ListOf(const std::vector<int>& signals) {
    std::string list;
    for (int signal : signals) {
        if (!list.empty()) list += ',';
        list += std::to_string(signal);
    }
    return list.empty() ? "none" : list;
}

// A type that a signal handler may write while the main flow reads it; volatile makes each poll
// load it afresh.
volatile sig_atomic_t interrupted = 0;

void NoteInterrupt(int) { interrupted = 1; }

}  // namespace

std::vector<std::string> Arguments(int argc, char** argv) { return {argv, argv + argc}; }

std::string OpenDescriptors() {
    std::string list;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return "?";
    std::vector<int> fds;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        int fd = std::atoi(entry->d_name);
        // Listing the directory opens a descriptor of its own, which must not count: with 0, 1, 2
        // and the listing's 3, the result is "0,1,2".
        if (fd != dirfd(dir)) fds.push_back(fd);
    }
    closedir(dir);
    // Sorted as numbers, so 9 comes before 10; readdir promises no order.
    std::sort(fds.begin(), fds.end());
    for (int fd : fds) {
        if (!list.empty()) list += ',';
        list += std::to_string(fd);
    }
    return list;
}

const char* StandardStreamKind(int stream) {
    struct stat info {};
    struct stat null {};
    if (fstat(stream, &info) != 0) return "closed";
    if (S_ISFIFO(info.st_mode)) return "pipe";
    if (S_ISREG(info.st_mode)) return "file";
    // Compares device numbers, so a terminal, also a character device, gives "other".
    if (stat("/dev/null", &null) == 0 && S_ISCHR(info.st_mode) && info.st_rdev == null.st_rdev) {
        return "null";
    }
    return "other";
}

std::size_t ReadStandardInput(unsigned char* buffer, std::size_t capacity) {
    for (;;) {
        ssize_t got = read(0, buffer, capacity);
        // A signal before any byte arrived is not the end of input, so the read is tried again.
        if (got < 0 && errno == EINTR) continue;
        return got > 0 ? static_cast<std::size_t>(got) : 0;
    }
}

void CloseStandardInput() { close(0); }

void WriteStandardError(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        // A pipe may take only part of the bytes; the next turn goes on from there.
        ssize_t written = write(2, text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        done += static_cast<std::size_t>(written);
    }
}

bool WriteStandardOutput(const unsigned char* bytes, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        ssize_t written = write(1, bytes + done, count - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        done += static_cast<std::size_t>(written);
    }
    return true;
}

// A signal the C library keeps for itself refuses sigaction; its disposition is not the parent's to
// hand on, so it is left out.
SignalState SignalsAtStart() {
    sigset_t mask;
    // With a null set the mask is only read, not changed.
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    std::vector<int> blocked, ignored, handled;
    for (int signal = 1; signal < NSIG; ++signal) {
        if (sigismember(&mask, signal) == 1) blocked.push_back(signal);
        struct sigaction action {};
        if (sigaction(signal, nullptr, &action) != 0) continue;
        if (action.sa_handler == SIG_IGN) {
            ignored.push_back(signal);
        } else if (action.sa_handler != SIG_DFL) {
            handled.push_back(signal);
        }
    }
    return {ListOf(blocked), ListOf(ignored), ListOf(handled)};
}

void CatchInterrupt(bool ignore) {
    // The flags stay zero, without SA_RESTART, so a caught SIGINT can cut a blocked read short
    // with EINTR.
    struct sigaction action {};
    action.sa_handler = ignore ? SIG_IGN : NoteInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
}

bool Interrupted() { return interrupted != 0; }

}  // namespace tessivo::standin
