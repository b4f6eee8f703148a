// What a clean stop costs: the time from the stop to a complete file, for a recording of 1080p at
// 30 fps with stereo sound, written as FFmpeg writes MP4 (plainOutput, the index after the media)
// and written crash-safe, in fragments, then finished in place (the default) or by the
// stream-copy pass into the standard MP4 with the index first (indexFirst). The recording itself
// is not timed. The picture is libx264 ultrafast at 8 Mbit/s,
// a common rate for 1080p30, through the script that drops the lossless kind's -crf: the pass
// copies, so what it costs follows the file's size and packets, not how they were encoded.
// TESSIVO_FINISH_BENCH_SECONDS shortens the recording (600 by default).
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

int RecordedSeconds() {
    const char* seconds = std::getenv("TESSIVO_FINISH_BENCH_SECONDS");
    return seconds != nullptr && std::atoi(seconds) > 0 ? std::atoi(seconds) : 600;
}

std::string FinishName(const char* output) {
    return "RecorderFinish/" + kSize.Name() + "/" + std::to_string(RecordedSeconds()) + "s/" +
           output;
}

enum class Finish { Plain, InPlace, IndexFirst };

void StopToComplete(benchmark::State& state, Finish finish) {
    const auto frames = MovingFrames(kSize, kDistinctFrames);
    if (frames.empty()) return state.SkipWithError("could not make the frames");
    const std::vector<float> sound(std::size_t{kSampleFramesPerFrame} * 2, 0.25f);
    const EditingFfmpeg ultrafast({.withoutCrf = true});
    const ScratchDir folder(std::filesystem::temp_directory_path());
    RecorderSetup setup = EncodedWithSound(ultrafast.Path(), folder.File("take.mp4"), kSize,
                                           kFrameRate, kBitrateKbps, kSampleRate);
    setup.plainOutput = finish == Finish::Plain;
    setup.indexFirst = finish == Finish::IndexFirst;
    const TessivoRecorderSettings settings = setup.Settings();
    const int frameCount = RecordedSeconds() * kFrameRate;
    double stopSeconds = 0;
    for (auto _ : state) {
        void* recorder = Tessivo_StartRecorder(&settings);
        const bool written = recorder != nullptr &&
                             FeedWithSound(recorder, frames, kSize.Bytes(), frameCount, sound);
        const auto stop = std::chrono::steady_clock::now();
        TessivoRecorderStats stats;
        const bool complete = recorder != nullptr && StopAndFinish(recorder, stats);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - stop;
        if (!complete || !written) {
            state.SkipWithError("the recording failed");
            break;
        }
        state.SetIterationTime(took.count());
        stopSeconds = took.count();
    }
    state.counters["stop_to_complete_s"] = stopSeconds;
    std::error_code ignored;
    state.counters["file_MB"] = double(std::filesystem::file_size(setup.output, ignored)) / 1e6;
    state.counters["frames"] = double(CountVideoFrames(setup.output));
}

// A whole recording, from its start to its complete file: 180 frames of 1080p, lossless H.264
// (the kind as it is), without sound, as fast as FFmpeg takes them.
void StartToComplete(benchmark::State& state, bool plainOutput) {
    constexpr int kFrames = 180;
    const auto frames = MovingFrames(kSize, kDistinctFrames);
    if (frames.empty()) return state.SkipWithError("could not make the frames");
    const ScratchDir folder(std::filesystem::temp_directory_path());
    RecorderSetup setup;
    setup.output = folder.File("take.mp4");
    setup.encoderKind = TESSIVO_ENCODER_H264_LOSSLESS;
    setup.size = kSize;
    setup.frameRate = kFrameRate;
    setup.plainOutput = plainOutput;
    const TessivoRecorderSettings settings = setup.Settings();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        void* recorder = Tessivo_StartRecorder(&settings);
        bool written = recorder != nullptr;
        for (int i = 0; written && i < kFrames; ++i) {
            written = Tessivo_RecordVideoFrame(recorder, CycledFrame(frames, kSize.Bytes(), i), -1);
        }
        const auto stop = std::chrono::steady_clock::now();
        TessivoRecorderStats stats;
        const bool complete = recorder != nullptr && StopAndFinish(recorder, stats);
        const auto end = std::chrono::steady_clock::now();
        if (!complete || !written) {
            state.SkipWithError("the recording failed");
            break;
        }
        const std::chrono::duration<double> took = end - start;
        state.SetIterationTime(took.count());
        state.counters["start_to_complete_s"] = took.count();
        state.counters["stop_to_complete_s"] = std::chrono::duration<double>(end - stop).count();
    }
    state.counters["frames"] = double(CountVideoFrames(setup.output));
}

benchmark::internal::Benchmark* Timed(benchmark::internal::Benchmark* benchmark, int repetitions) {
    return benchmark->Iterations(1)
        ->Repetitions(repetitions)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
}

}  // namespace

void RegisterRecorderFinishBenchmarks() {
    const std::string baseline = FinishName("plain");
    const std::string inPlace = FinishName("in_place");
    const std::string indexFirst = FinishName("index_first");
    Timed(benchmark::RegisterBenchmark(baseline.c_str(), StopToComplete, Finish::Plain), 3);
    Timed(benchmark::RegisterBenchmark(inPlace.c_str(), StopToComplete, Finish::InPlace), 3);
    Timed(benchmark::RegisterBenchmark(indexFirst.c_str(), StopToComplete, Finish::IndexFirst), 3);
    AddComparison({inPlace, baseline, "stop_to_complete_s", "vs_plain"});
    AddComparison({indexFirst, baseline, "stop_to_complete_s", "vs_plain"});

    const std::string wholePlain = "RecorderFinish/" + kSize.Name() + "/180_frames_lossless/plain";
    const std::string wholeInPlace =
        "RecorderFinish/" + kSize.Name() + "/180_frames_lossless/in_place";
    Timed(benchmark::RegisterBenchmark(wholePlain.c_str(), StartToComplete, true), 20);
    Timed(benchmark::RegisterBenchmark(wholeInPlace.c_str(), StartToComplete, false), 20);
    AddComparison({wholeInPlace, wholePlain, "start_to_complete_s", "vs_plain"});
}

}  // namespace tessivo::bench
