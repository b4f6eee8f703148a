// Launch: how long a starter blocks its caller, with the host holding 64 MiB and 4 GiB of
// touched memory, against fork + exec of the same program from the same host. fork copies the
// host's page tables, so its cost grows with the host; a spawn that shares the host's memory
// until the exec should not.
#include <benchmark/benchmark.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <tessivo/tessivo.h>
#include <unistd.h>

#include <cstring>

#include "bench_support.h"
#include "benchmarks.h"
#include "comparison_reporter.h"

namespace tessivo::bench {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;
// A program that exits at once; what it is told does not matter to it.
constexpr const char* kProgram = "true";

constexpr int kLaunches = 50;

// Memory the host has written to, in small pages as a long-running host's heap mostly is
// (huge pages would make fork's page-table copy cheaper than a real host sees).
class HostMemory {
public:
    HostMemory() = default;
    HostMemory(const HostMemory&) = delete;
    HostMemory& operator=(const HostMemory&) = delete;
    ~HostMemory() { Release(); }
    bool Hold(std::size_t bytes) {
        Release();
        void* memory =
            mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) return false;
        madvise(memory, bytes, MADV_NOHUGEPAGE);
        std::memset(memory, 0x5a, bytes);
        memory_ = memory;
        bytes_ = bytes;
        return true;
    }

private:
    void Release() {
        if (memory_ != nullptr) munmap(memory_, bytes_);
        memory_ = nullptr;
        bytes_ = 0;
    }
    void* memory_ = nullptr;
    std::size_t bytes_ = 0;
};

// The arguments the library gives the program for the session below.
std::vector<std::string> SessionArguments(const std::string& output) {
    return {kProgram, "-y", "-f",       "rawvideo", "-pix_fmt", "rgba",    "-s",  "64x64",
            "-i",     "-",  "-pix_fmt", "yuv420p",  "-vcodec",  "libx264", output};
}

// fork, then exec in the child; the parent returns once the exec has happened, which it learns
// from the close-on-exec pipe closing. As a spawner built on fork reports a failed exec.
bool ForkExec(const std::vector<std::string>& arguments, pid_t& pid) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return false;
    pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        execvp(argv[0], argv.data());
        int error = errno;
        ssize_t ignored = write(report[1], &error, sizeof error);
        (void)ignored;
        _exit(127);
    }
    close(report[1]);
    int error = 0;
    ssize_t got = -1;
    do {
        got = read(report[0], &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    close(report[0]);
    return pid > 0 && got == 0;
}

template <typename Launch>
void TimeLaunches(benchmark::State& state, std::size_t hostMebibytes, Launch&& launch) {
    HostMemory memory;
    if (!memory.Hold(hostMebibytes * kMiB)) {
        return state.SkipWithError("could not map the host's memory");
    }
    std::vector<double> launchMs;
    for (auto _ : state) {
        double ms = 0;
        if (!launch(ms)) {
            state.SkipWithError("the launch failed");
            break;
        }
        launchMs.push_back(ms);
        state.SetIterationTime(ms / 1000);
    }
    state.counters["median_ms"] = Percentile(launchMs, 0.5);
    state.counters["p99_ms"] = Percentile(launchMs, 0.99);
}

void LaunchLibrary(benchmark::State& state, std::size_t hostMebibytes) {
    ScratchDir scratch(std::filesystem::temp_directory_path());
    const std::string output = scratch.File("unused.mp4");
    TimeLaunches(state, hostMebibytes, [&](double& ms) {
        auto start = Clock::now();
        void* session = Tessivo_StartVodCapture(TESSIVO_ENCODER_H264, 64, 64, 0, 0, 0, 0, 0, 0,
                                                output.c_str(), kProgram);
        ms = MillisecondsBetween(start, Clock::now());
        return FinishLibrarySession(session) == 0;
    });
}

void LaunchForkExec(benchmark::State& state, std::size_t hostMebibytes) {
    const auto arguments = SessionArguments("unused.mp4");
    TimeLaunches(state, hostMebibytes, [&](double& ms) {
        auto start = Clock::now();
        pid_t pid = -1;
        bool started = ForkExec(arguments, pid);
        ms = MillisecondsBetween(start, Clock::now());
        int status = 0;
        if (pid > 0) waitpid(pid, &status, 0);
        return started && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    });
}

std::string LaunchName(const char* size, const char* launcher) {
    return std::string("Launch/") + size + "/" + launcher;
}

}  // namespace

void RegisterLaunchBenchmarks() {
    const struct {
        const char* name;
        std::size_t mebibytes;
    } hosts[] = {{"64MiB", 64}, {"4GiB", 4096}};
    const struct {
        const char* name;
        void (*function)(benchmark::State&, std::size_t);
    } launchers[] = {{"tessivo", LaunchLibrary}, {"fork_exec", LaunchForkExec}};
    for (const auto& host : hosts) {
        for (const auto& launcher : launchers) {
            benchmark::RegisterBenchmark(LaunchName(host.name, launcher.name).c_str(),
                                         launcher.function, host.mebibytes)
                ->Iterations(kLaunches)
                ->Repetitions(1)
                ->UseManualTime()
                ->Unit(benchmark::kMicrosecond);
        }
    }
    for (const auto& launcher : launchers) {
        AddComparison({LaunchName("4GiB", launcher.name), LaunchName("64MiB", launcher.name),
                       "median_ms", "vs_64MiB"});
    }
    for (const auto& host : hosts) {
        AddComparison({LaunchName(host.name, "tessivo"), LaunchName(host.name, "fork_exec"),
                       "median_ms", "vs_fork_exec"});
    }
}

}  // namespace tessivo::bench
