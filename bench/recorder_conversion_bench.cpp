// The conversion's share of a 2160p60 frame period: a host paced at 60 fps gives 3840x2160 frames
// to a recorder with 8 buffers, whose call converts the frame into a free buffer and returns. The
// stand-in reads the pipe as fast as it can, so that a buffer is always free and each call's time
// is the conversion's. Unflipped, flipped vertically (a renderer that reads its picture bottom up)
// and mirrored, on the one thread of the host's call (TESSIVO_CONVERSION_THREADS=1, the recorder
// before it converted large frames in strips) and in the recorder's strips.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <tessivo/tessivo.h>

#include <string>

#include "bench_support.h"
#include "benchmarks.h"
#include "comparison_reporter.h"
#include "paced_host.h"
#include "recorder_support.h"

namespace tessivo::bench {
namespace {

constexpr FrameSize kSize{3840, 2160};
constexpr int kFrameRate = 60;
constexpr auto kFramePeriod = std::chrono::nanoseconds(1'000'000'000 / kFrameRate);
constexpr int kFrameCount = 240;
constexpr int kDistinctFrames = 8;
constexpr int kQueueFrames = 8;

struct Flip {
    const char* name;
    bool vertical;
    bool horizontal;
};
constexpr Flip kFlips[] = {
    {"unflipped", false, false}, {"vertical", true, false}, {"mirrored", false, true}};

std::string ConversionName(const Flip& flip, const char* threads) {
    return std::string("RecorderConversion/") + kSize.Name() + "@60/" + flip.name + "/" + threads;
}

void ConvertPaced(benchmark::State& state, Flip flip, bool oneThread) {
    const auto frames = MovingFrames(kSize, kDistinctFrames);
    if (frames.empty()) return state.SkipWithError("could not make the frames");
    RecorderSetup setup;
    setup.executable = StandinPath();
    setup.output = std::string(1, '-');  // not "-": GCC 12 at -O3 warns of a false overlap
    setup.format = "null";
    setup.encoderKind = TESSIVO_ENCODER_H264;
    setup.size = kSize;
    setup.frameRate = kFrameRate;
    setup.queueFrames = kQueueFrames;
    TessivoRecorderSettings settings = setup.Settings();
    settings.flipVertical = flip.vertical ? 1 : 0;
    settings.flipHorizontal = flip.horizontal ? 1 : 0;
    if (oneThread) setenv("TESSIVO_CONVERSION_THREADS", "1", 1);
    void* recorder = Tessivo_StartRecorder(&settings);
    unsetenv("TESSIVO_CONVERSION_THREADS");
    if (recorder == nullptr) return state.SkipWithError("the recorder did not start");
    const CallTimes times = PacedCalls(state, kFramePeriod, [&](int index) {
        return Tessivo_RecordVideoFrame(recorder, CycledFrame(frames, kSize.Bytes(), index), -1) !=
               0;
    });
    ReportCallTimes(state, times);
    const double periodMs = std::chrono::duration<double, std::milli>(kFramePeriod).count();
    state.counters["median_share"] = Percentile(times.blockedMs, 0.5) / periodMs;
    TessivoRecorderStats stats;
    if (!StopAndFinish(recorder, stats) && !state.error_occurred()) {
        state.SkipWithError("the stand-in failed");
    }
    ReportRecorderStats(state, stats);
}

}  // namespace

void RegisterRecorderConversionBenchmarks() {
    for (const Flip& flip : kFlips) {
        const std::string baseline = ConversionName(flip, "one_thread");
        const std::string name = ConversionName(flip, "strips");
        for (bool oneThread : {true, false}) {
            benchmark::RegisterBenchmark(oneThread ? baseline.c_str() : name.c_str(), ConvertPaced,
                                         flip, oneThread)
                ->Iterations(kFrameCount)
                ->Repetitions(1)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
        }
        AddComparison({name, baseline, "median_ms", "median_vs_one_thread"});
        AddComparison({name, baseline, "p99_ms", "p99_vs_one_thread"});
    }
}

}  // namespace tessivo::bench
