// The stand-in encoder: started by the tests in place of FFmpeg. It writes what it saw to its
// last argument (where FFmpeg would write its output), as "key=value" lines:
//   argc, arg<i> (hex of the bytes), fds (descriptors open at start), stdin/stdout/stderr
//   (null, pipe or other), bytes (read from stdin), fnv1a (64-bit hash of those bytes, hex).
// The report is written to "<path>.tmp" and renamed, so it appears whole or not at all.
// TESSIVO_STANDIN_MODE chooses the behaviour:
//   read (default)  read stdin to its end, report, exit 0
//   exit            report at once without reading, exit 0
//   code=N          read stdin to its end, report, exit N
//   sleep=MS        sleep MS milliseconds without reading, report, exit 0
//   close=MS        close stdin, sleep MS milliseconds, report, exit 0
//   slow            read stdin 4 KiB at a time, a millisecond between reads
//   discard         read stdin to its end without hashing (fnv1a=none), report, exit 0: a
//                   reader that keeps pace with any pipe
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Observed {
    std::string fds;
    std::uint64_t bytes = 0;
    std::uint64_t hash = 14695981039346656037ull;
    bool hashed = true;
};

std::string OpenDescriptors() {
    std::string list;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return "?";
    std::vector<int> fds;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        int fd = std::atoi(entry->d_name);
        if (fd != dirfd(dir)) fds.push_back(fd);
    }
    closedir(dir);
    std::sort(fds.begin(), fds.end());
    for (int fd : fds) list += (list.empty() ? "" : ",") + std::to_string(fd);
    return list;
}

const char* KindOf(int fd) {
    struct stat info {};
    struct stat null {};
    if (fstat(fd, &info) != 0) return "closed";
    if (S_ISFIFO(info.st_mode)) return "pipe";
    if (stat("/dev/null", &null) == 0 && S_ISCHR(info.st_mode) && info.st_rdev == null.st_rdev) {
        return "null";
    }
    return "other";
}

// Page-aligned: a read into a buffer that is not runs at about half the speed on some machines,
// which would make this reader, not the pipe, the limit that benchmarks measure.
alignas(4096) unsigned char readBuffer[1 << 20];

void ReadAll(Observed& seen, bool slowly) {
    const std::size_t capacity = slowly ? 4096 : sizeof readBuffer;
    const unsigned char* buffer = readBuffer;
    for (;;) {
        ssize_t got = read(0, readBuffer, capacity);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return;
        for (ssize_t i = 0; seen.hashed && i < got; ++i) {
            seen.hash = (seen.hash ^ buffer[i]) * 1099511628211ull;
        }
        seen.bytes += static_cast<std::uint64_t>(got);
        if (slowly) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

std::string Hex(const char* text) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        hex += digits[*p >> 4];
        hex += digits[*p & 15];
    }
    return hex;
}

void Report(int argc, char** argv, const std::string& stdinKind, const Observed& seen) {
    std::string path = argv[argc - 1];
    std::string temporary = path + ".tmp";
    FILE* out = std::fopen(temporary.c_str(), "w");
    if (out == nullptr) return;
    std::fprintf(out, "argc=%d\n", argc);
    for (int i = 0; i < argc; ++i) std::fprintf(out, "arg%d=%s\n", i, Hex(argv[i]).c_str());
    std::fprintf(out, "fds=%s\nstdin=%s\nstdout=%s\nstderr=%s\n", seen.fds.c_str(),
                 stdinKind.c_str(), KindOf(1), KindOf(2));
    std::fprintf(out, "bytes=%llu\n", static_cast<unsigned long long>(seen.bytes));
    if (seen.hashed) {
        std::fprintf(out, "fnv1a=%016llx\n", static_cast<unsigned long long>(seen.hash));
    } else {
        std::fprintf(out, "fnv1a=none\n");
    }
    std::fclose(out);
    std::rename(temporary.c_str(), path.c_str());
}

void SleepMs(const char* value) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(value)));
}

}  // namespace

int main(int argc, char** argv) {
    Observed seen;
    seen.fds = OpenDescriptors();
    std::string stdinKind = KindOf(0);
    const char* modeValue = std::getenv("TESSIVO_STANDIN_MODE");
    std::string mode = modeValue != nullptr ? modeValue : "read";
    int exitCode = 0;

    if (mode == "exit") {
    } else if (mode.rfind("sleep=", 0) == 0) {
        SleepMs(mode.c_str() + 6);
    } else if (mode.rfind("close=", 0) == 0) {
        close(0);
        SleepMs(mode.c_str() + 6);
    } else {
        seen.hashed = mode != "discard";
        ReadAll(seen, mode == "slow");
        if (mode.rfind("code=", 0) == 0) exitCode = std::atoi(mode.c_str() + 5);
    }
    if (argc >= 2) Report(argc, argv, stdinKind, seen);
    return exitCode;
}
