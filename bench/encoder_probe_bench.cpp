// EncoderProbe: what a recorder's start costs when its kind needs hardware and is probed first,
// against the start of a software kind, which probes nothing, in the same run. The probe's
// answer is kept per program: each cold probe runs a program path of its own (a link to the same
// FFmpeg), so that every iteration pays for a real probe.
#include <benchmark/benchmark.h>
#include <tessivo/tessivo.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "benchmarks.h"
#include "comparison_reporter.h"

namespace tessivo::bench {
namespace {

constexpr int kStarts = 10;

// Starts a recorder of `kind` and frees it at once; its FFmpeg is let go, as any clean does.
bool StartRecorder(const std::string& program, const std::string& output, std::int32_t kind,
                   double& ms) {
    TessivoRecorderSettings settings{};
    settings.structSize = sizeof settings;
    settings.executablePath = program.c_str();
    settings.outputPath = output.c_str();
    settings.encoderKind = kind;
    settings.width = 256;
    settings.height = 256;
    const auto start = Clock::now();
    void* recorder = Tessivo_StartRecorder(&settings);
    ms = MillisecondsBetween(start, Clock::now());
    if (recorder == nullptr) return false;
    Tessivo_StopRecorder(recorder);
    Tessivo_WaitForExit(recorder, -1);
    Tessivo_CleanRecorder(recorder);
    return true;
}

// The links must name the program by its full path.
std::filesystem::path FullFfmpegPath() {
    const std::filesystem::path named = FfmpegPath();
    if (named.is_absolute()) return named;
    char found[4096];
    return Tessivo_FindFFmpeg(found, sizeof found) == 1 ? found : named;
}

void TimeStarts(benchmark::State& state, std::int32_t kind, bool freshProgram) {
    ScratchDir scratch(std::filesystem::temp_directory_path());
    const std::string output = scratch.File("out.mkv");
    const std::filesystem::path ffmpeg = FullFfmpegPath();
    std::vector<double> startMs;
    int links = 0;
    for (auto _ : state) {
        std::string program = ffmpeg.string();
        if (freshProgram) {
            program = scratch.File("ffmpeg-" + std::to_string(links++));
            std::filesystem::create_symlink(ffmpeg, program);
        }
        double ms = 0;
        if (!StartRecorder(program, output, kind, ms)) {
            state.SkipWithError("the recorder did not start");
            break;
        }
        startMs.push_back(ms);
        state.SetIterationTime(ms / 1000);
    }
    state.counters["median_ms"] = Percentile(startMs, 0.5);
}

void SoftwareKind(benchmark::State& state) { TimeStarts(state, TESSIVO_ENCODER_H264, false); }
void HardwareKindProbed(benchmark::State& state) {
    TimeStarts(state, TESSIVO_ENCODER_H264_NVENC, true);
}
void HardwareKindKept(benchmark::State& state) {
    TimeStarts(state, TESSIVO_ENCODER_H264_NVENC, false);
}

}  // namespace

void RegisterEncoderProbeBenchmarks() {
    const struct {
        const char* name;
        void (*function)(benchmark::State&);
    } starts[] = {{"EncoderProbe/start/software_kind", SoftwareKind},
                  {"EncoderProbe/start/nvenc_probed", HardwareKindProbed},
                  {"EncoderProbe/start/nvenc_answer_kept", HardwareKindKept}};
    for (const auto& start : starts) {
        benchmark::RegisterBenchmark(start.name, start.function)
            ->Iterations(kStarts)
            ->Repetitions(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    for (const char* subject :
         {"EncoderProbe/start/nvenc_probed", "EncoderProbe/start/nvenc_answer_kept"}) {
        AddComparison({subject, "EncoderProbe/start/software_kind", "median_ms", "vs_software"});
    }
}

}  // namespace tessivo::bench
