// The host call's cost for each pixel format at 1080p60, beside RGBA's: a host paced at 60 fps
// gives frames of its format to an H.264 recorder with 8 buffers, whose call converts the frame
// into I420 in a free buffer and returns (a host's I420 is copied as it is). The stand-in reads the
// pipe as fast as it can, so that a buffer is always free and each call's time is the conversion's.
#include <benchmark/benchmark.h>
#include <tessivo/tessivo.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench_support.h"
#include "benchmarks.h"
#include "comparison_reporter.h"
#include "paced_host.h"
#include "recorder_support.h"

namespace tessivo::bench {
namespace {

constexpr FrameSize kSize{1920, 1080};
constexpr int kFrameRate = 60;
constexpr auto kFramePeriod = std::chrono::nanoseconds(1'000'000'000 / kFrameRate);
constexpr int kFrameCount = 240;
constexpr int kDistinctFrames = 8;
constexpr int kQueueFrames = 8;

struct Format {
    const char* name;
    std::int32_t pixelFormat;
    std::size_t frameBytes;  // packed
};
constexpr std::size_t kPixels = std::size_t(kSize.width) * std::size_t(kSize.height);
constexpr std::size_t kChroma = std::size_t(kSize.width / 2) * std::size_t(kSize.height / 2);
constexpr Format kFormats[] = {
    {"rgba", TESSIVO_PIXELS_RGBA, kPixels * 4},
    {"bgra", TESSIVO_PIXELS_BGRA, kPixels * 4},
    {"rgb24", TESSIVO_PIXELS_RGB24, kPixels * 3},
    {"bgr24", TESSIVO_PIXELS_BGR24, kPixels * 3},
    {"gray8", TESSIVO_PIXELS_GRAY8, kPixels},
    {"i420", TESSIVO_PIXELS_I420, kPixels + 2 * kChroma},
    {"nv12", TESSIVO_PIXELS_NV12, kPixels + 2 * kChroma},
};

std::string PixelsName(const Format& format) {
    return std::string("RecorderPixels/") + kSize.Name() + "@60/" + format.name;
}

// The moving RGBA frames' bytes, as many as a frame of the format holds: a picture that changes
// from frame to frame, whatever the format makes of it.
std::vector<std::uint8_t> FramesOf(const std::vector<std::uint8_t>& rgba, std::size_t frameBytes) {
    std::vector<std::uint8_t> frames(frameBytes * kDistinctFrames);
    for (int i = 0; i < kDistinctFrames; ++i) {
        const std::uint8_t* from = rgba.data() + std::size_t(i) * kSize.Bytes();
        std::copy(from, from + frameBytes, frames.begin() + std::ptrdiff_t(i * frameBytes));
    }
    return frames;
}

void ConvertFormatPaced(benchmark::State& state, Format format) {
    const auto rgba = MovingFrames(kSize, kDistinctFrames);
    if (rgba.empty()) return state.SkipWithError("could not make the frames");
    const std::vector<std::uint8_t> frames = FramesOf(rgba, format.frameBytes);
    RecorderSetup setup;
    setup.executable = StandinPath();
    setup.output = std::string(1, '-');  // not "-": GCC 12 at -O3 warns of a false overlap
    setup.format = "null";
    setup.encoderKind = TESSIVO_ENCODER_H264;
    setup.size = kSize;
    setup.frameRate = kFrameRate;
    setup.queueFrames = kQueueFrames;
    TessivoRecorderSettings settings = setup.Settings();
    settings.pixelFormat = format.pixelFormat;
    void* recorder = Tessivo_StartRecorder(&settings);
    if (recorder == nullptr) return state.SkipWithError("the recorder did not start");
    const CallTimes times = PacedCalls(state, kFramePeriod, [&](int index) {
        return Tessivo_RecordVideoFrame(recorder, CycledFrame(frames, format.frameBytes, index),
                                        -1) != 0;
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

void RegisterRecorderPixelsBenchmarks() {
    const std::string baseline = PixelsName(kFormats[0]);
    for (const Format& format : kFormats) {
        const std::string name = PixelsName(format);
        benchmark::RegisterBenchmark(name.c_str(), ConvertFormatPaced, format)
            ->Iterations(kFrameCount)
            ->Repetitions(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        if (name == baseline) continue;
        AddComparison({name, baseline, "median_ms", "median_vs_rgba"});
        AddComparison({name, baseline, "p99_ms", "p99_vs_rgba"});
    }
}

}  // namespace tessivo::bench
