// What cutting a recording into parts costs: the time from the start to a complete output for
// 1080p at 30 fps with stereo sound fed as fast as FFmpeg takes it, written as one crash-safe
// file (the baseline) and cut into parts of 10 s by the library's reader of FFmpeg's output. The
// picture is libx264 ultrafast at 8 Mbit/s, as in the finish benchmark.
// TESSIVO_PARTS_BENCH_SECONDS sets the recording's length (60 by default).
#include <benchmark/benchmark.h>
#include <tessivo/tessivo.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "benchmarks.h"
#include "comparison_reporter.h"
#include "recorder_support.h"

namespace tessivo::bench {
namespace {

constexpr FrameSize kSize{1920, 1080};
constexpr int kFrameRate = 30;
constexpr int kDistinctFrames = 60;
constexpr int kBitrateKbps = 8000;
constexpr int kSampleRate = 48000;
constexpr int kSampleFramesPerFrame = kSampleRate / kFrameRate;
constexpr int kPartSeconds = 10;

int RecordedSeconds() {
    const char* seconds = std::getenv("TESSIVO_PARTS_BENCH_SECONDS");
    return seconds != nullptr && std::atoi(seconds) > 0 ? std::atoi(seconds) : 60;
}

std::string PartsName(const char* output) {
    return "RecorderParts/" + kSize.Name() + "/" + std::to_string(RecordedSeconds()) + "s/" +
           output;
}

void StartToComplete(benchmark::State& state, int splitSeconds) {
    const auto frames = MovingFrames(kSize, kDistinctFrames);
    if (frames.empty()) return state.SkipWithError("could not make the frames");
    const std::vector<float> sound(std::size_t{kSampleFramesPerFrame} * 2, 0.25f);
    const EditingFfmpeg ultrafast({.withoutCrf = true});
    const ScratchDir folder(std::filesystem::temp_directory_path());
    const RecorderSetup setup = EncodedWithSound(ultrafast.Path(), folder.File("take.mp4"), kSize,
                                                 kFrameRate, kBitrateKbps, kSampleRate);
    TessivoRecorderSettings settings = setup.Settings();
    settings.splitSeconds = splitSeconds;
    const int frameCount = RecordedSeconds() * kFrameRate;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        void* recorder = Tessivo_StartRecorder(&settings);
        const bool written = recorder != nullptr &&
                             FeedWithSound(recorder, frames, kSize.Bytes(), frameCount, sound);
        TessivoRecorderStats stats;
        const bool complete = recorder != nullptr && StopAndFinish(recorder, stats);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (!complete || !written) {
            state.SkipWithError("the recording failed");
            break;
        }
        state.SetIterationTime(took.count());
        seconds = took.count();
    }
    state.counters["start_to_complete_s"] = seconds;
    state.counters["fps"] = seconds > 0 ? frameCount / seconds : 0;
}

benchmark::internal::Benchmark* Timed(benchmark::internal::Benchmark* benchmark) {
    return benchmark->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);
}

}  // namespace

void RegisterRecorderPartsBenchmarks() {
    const std::string baseline = PartsName("one_file");
    const std::string subject = PartsName("parts_of_10s");
    Timed(benchmark::RegisterBenchmark(baseline.c_str(), StartToComplete, 0));
    Timed(benchmark::RegisterBenchmark(subject.c_str(), StartToComplete, kPartSeconds));
    AddComparison({subject, baseline, "start_to_complete_s", "vs_one_file"});
}

}  // namespace tessivo::bench
