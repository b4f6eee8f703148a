// What the benchmarks share: the children they start themselves for the baselines, the frames
// they send, scratch folders, and figures drawn from many timings.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace tessivo::bench {

// The pipe size the library asks for; the raw baseline asks for the same.
inline constexpr int kLibraryPipeBytes = 1 << 20;

using Clock = std::chrono::steady_clock;
double MillisecondsBetween(Clock::time_point start, Clock::time_point end);

struct FrameSize {
    int width;
    int height;
    std::size_t Bytes() const { return std::size_t(width) * std::size_t(height) * 4; }
    std::string Name() const { return std::to_string(width) + "x" + std::to_string(height); }
};

// The stand-in encoder built with the tests; the benchmarks run it in its discarding mode.
std::string StandinPath();
// FFmpeg as found on PATH, or TESSIVO_BENCH_FFMPEG when that is set.
std::string FfmpegPath();

// A program name or path written so that sh takes it as one word.
std::string ShellQuoted(const std::string& text);
std::string ShellCommand(const std::vector<std::string>& arguments);

// A child started by the benchmark itself: standard input from a pipe of `pipeBytes` (0 keeps
// the system's default size), standard output and error to the null device.
class PipedChild {
public:
    PipedChild() = default;
    PipedChild(const PipedChild&) = delete;
    PipedChild& operator=(const PipedChild&) = delete;
    ~PipedChild();

    bool Start(const std::vector<std::string>& arguments, int pipeBytes);
    // The plain loop of write calls that any host would write, each of at most `chunkBytes`.
    bool Write(const void* bytes, std::size_t count, std::size_t chunkBytes = SIZE_MAX);
    // Ends the input and waits. The child's exit code, or -1 when it did not exit normally.
    int Finish();

private:
    pid_t pid_ = -1;
    int writeFd_ = -1;
};

// Starts the program with the null device for every standard descriptor and waits for it.
// Its exit code, or -1.
int RunToExit(const std::vector<std::string>& arguments);

// The host that popen and fwrite give: a shell, the default pipe, stdio's FILE.
class NaiveHost {
public:
    NaiveHost() = default;
    NaiveHost(const NaiveHost&) = delete;
    NaiveHost& operator=(const NaiveHost&) = delete;
    ~NaiveHost();

    bool Open(const std::string& shellCommand);
    bool Write(const void* bytes, std::size_t count);
    int Close();

private:
    FILE* pipe_ = nullptr;
};

// Stops and frees a session of the library after its child has exited. The library never waits
// for its child, so this waits for this process's only child without reaping it; the clean then
// reaps it. The child's exit code, or -1.
int FinishLibrarySession(void* session);

// A fresh folder, removed with what it holds when the object goes.
class ScratchDir {
public:
    explicit ScratchDir(const std::filesystem::path& parent);
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    std::string File(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};
// Where data files of about `bytesNeeded` go: memory-backed, so that no disk enters a figure,
// unless the memory-backed folder is too small for them; then the temporary folder.
std::filesystem::path MemoryBackedFolder(std::uintmax_t bytesNeeded);

// One frame of a fixed byte pattern, every page touched.
std::vector<std::uint8_t> PatternFrame(const FrameSize& size);
// `count` consecutive frames of FFmpeg's moving test picture (testsrc2), one after another:
// content an encoder works on as it would on a rendered scene. Empty when FFmpeg fails.
std::vector<std::uint8_t> MovingFrames(const FrameSize& size, int count);
// Frame `index` of a recording that cycles through the given frames.
const std::uint8_t* CycledFrame(const std::vector<std::uint8_t>& frames, std::size_t frameBytes,
                                int index);
// Writes `frameCount` frames into a file, cycling through the given frames.
bool WriteFramesToFile(const std::string& path, const std::vector<std::uint8_t>& frames,
                       std::size_t frameBytes, int frameCount);

// The value below which the given fraction of the values lie (nearest rank).
double Percentile(std::vector<double> values, double fraction);

}  // namespace tessivo::bench
