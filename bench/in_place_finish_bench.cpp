// The finish in place against indexFirst's copy, on the same fragmented file in the same run:
// ten minutes of 1920x1080 at 30 fps, 8 Mbit/s H.264 and stereo AAC, written as the recorder
// has FFmpeg write it (fragments of a second, the header with the first), made quickly by FFmpeg
// itself from a ten-second clip looped with -stream_loop and -c copy. Each repetition finishes a
// fresh copy of it both ways: FinishFragmentsInPlace called directly, and the copy pass's own
// FFmpeg command line (StandardFileCommandLine) into a temporary file. The file stays in the page
// cache, as a recording just written does. Unlike tessivo_bench this program calls the library's
// internals, which the shared library does not export: it links the library's objects.
// TESSIVO_IN_PLACE_BENCH_SECONDS shortens the file (600 by default).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "recorder/after/standard_file_pass.h"
#include "recorder/boxes/in_place_finish.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int FileSeconds() {
    const char* seconds = std::getenv("TESSIVO_IN_PLACE_BENCH_SECONDS");
    return seconds != nullptr && std::atoi(seconds) >= 10 ? std::atoi(seconds) : 600;
}

bool Run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// The fragmented file, made once into `folder`.
fs::path FragmentedFile(const fs::path& folder) {
    const fs::path clip = folder / "clip.mp4";
    const fs::path file = folder / "fragmented.mp4";
    if (fs::exists(file)) return file;
    const bool made =
        Run("ffmpeg -y -v error -f lavfi -i testsrc2=s=1920x1080:r=30 -f lavfi -i "
            "sine=r=48000:f=440 -t 10 -ac 2 -c:v libx264 -preset ultrafast -b:v 8000k -maxrate "
            "8000k -bufsize 16000k -g 60 -c:a aac '" +
            clip.string() + "'") &&
        Run("ffmpeg -y -v error -stream_loop " + std::to_string(FileSeconds() / 10 - 1) + " -i '" +
            clip.string() +
            "' -map 0 -c copy -movflags +empty_moov+delay_moov+default_base_moof "
            "-frag_duration 1000000 '" +
            file.string() + "'");
    return made ? file : fs::path();
}

// A folder of the benchmark's own for the files, made once for every repetition and removed,
// with the 600 MB in it, when the program exits.
struct BenchFolder {
    fs::path path =
        fs::temp_directory_path() /
        ("tessivo-in-place-bench-" + std::to_string(Clock::now().time_since_epoch().count()));
    BenchFolder() { fs::create_directories(path); }
    ~BenchFolder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

double SecondsOf(Clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

void FinishInPlaceAndCopy(benchmark::State& state) {
    static const BenchFolder bench;
    const fs::path& folder = bench.path;
    const fs::path fragmented = FragmentedFile(folder);
    if (fragmented.empty()) return state.SkipWithError("FFmpeg could not make the file");
    const fs::path work = folder / "take.mp4";
    const fs::path copied = folder / "take.tessivo-finishing.mp4";
    double inPlace = 0;
    double copy = 0;
    for (auto _ : state) {
        fs::copy_file(fragmented, work, fs::copy_options::overwrite_existing);
        auto start = Clock::now();
        const bool finished =
            tessivo::FinishFragmentsInPlace(work.string(), {}) == tessivo::InPlaceFinish::Finished;
        inPlace = SecondsOf(Clock::now() - start);
        fs::copy_file(fragmented, work, fs::copy_options::overwrite_existing);
        const std::string line =
            tessivo::StandardFileCommandLine({"ffmpeg", work.string(), copied.string(), "", 30, 1});
        start = Clock::now();
        const bool passed = Run(line);
        copy = SecondsOf(Clock::now() - start);
        if (!finished || !passed) return state.SkipWithError("a finish failed");
        state.SetIterationTime(inPlace + copy);
    }
    state.counters["in_place_s"] = inPlace;
    state.counters["copy_s"] = copy;
    state.counters["in_place_vs_copy"] = inPlace / copy;
    state.counters["file_MB"] = double(fs::file_size(fragmented)) / 1e6;
}

}  // namespace

BENCHMARK(FinishInPlaceAndCopy)
    ->Name("InPlaceFinish/1920x1080/8000kbps/" + std::to_string(FileSeconds()) + "s")
    ->Iterations(1)
    ->Repetitions(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
