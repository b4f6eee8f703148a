// The recorder's memory over a long recording: ten minutes of 60 fps at 1280x720 (36000 frames)
// with a queue of 8, sent as fast as FFmpeg takes them, into FFmpeg reading the pipe to
// `-f null -` without decoding, so that the run takes seconds instead of minutes. The process's
// resident size is read every ten seconds of recording and at its peak. It should stay within the
// frame buffers plus what the recorder holds beyond its frames without a queue (the baseline, over
// 6000 frames), however long the recording.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <tessivo/tessivo.h>

#include <algorithm>

#include "bench_support.h"
#include "benchmarks.h"
#include "comparison_reporter.h"
#include "recorder_support.h"

namespace tessivo::bench {
namespace {

constexpr FrameSize kSize{1280, 720};
constexpr int kFrameRate = 60;
constexpr int kLongRecording = 36000;
// The baseline shows the constant part only: a shorter recording does.
constexpr int kBaselineRecording = 6000;
constexpr int kDistinctFrames = 8;
constexpr int kSampleEvery = 10 * kFrameRate;
constexpr int kFirstMinute = 60 * kFrameRate;
constexpr double kMiB = 1024.0 * 1024.0;

double MiBAbove(std::uint64_t bytes, std::uint64_t base) {
    return (double(bytes) - double(base)) / kMiB;
}

// Resident size above the start's, at the end of the first minute and at the end.
struct ResidentSamples {
    std::uint64_t start = 0;
    std::uint64_t firstMinute = 0;
    std::uint64_t end = 0;

    void Take(int framesSent) {
        if (framesSent % kSampleEvery != 0) return;
        const std::uint64_t now = ResidentBytes();
        if (framesSent <= kFirstMinute) firstMinute = std::max(firstMinute, now);
        end = now;
    }
};

void RecordLong(benchmark::State& state, int queueFrames, int frameCount) {
    const auto frames = MovingFrames(kSize, kDistinctFrames);
    if (frames.empty()) return state.SkipWithError("could not make the frames");
    const EditingFfmpeg program(ArgumentEdit{.inputOnly = true});
    RecorderSetup setup;
    setup.executable = program.Path();
    setup.output = std::string(1, '-');  // not "-": GCC 12 at -O3 warns of a false overlap
    setup.format = "null";
    setup.encoderKind = TESSIVO_ENCODER_H264_LOSSLESS;
    setup.size = kSize;
    setup.frameRate = kFrameRate;
    setup.queueFrames = queueFrames;
    const TessivoRecorderSettings settings = setup.Settings();
    ResidentSamples resident;
    TessivoRecorderStats stats;
    for (auto _ : state) {
        // Freed memory goes back to the system first, so that what the recording takes shows.
        malloc_trim(0);
        resident = ResidentSamples{ResidentBytes(), 0, 0};
        ResetPeakResident();
        void* recorder = Tessivo_StartRecorder(&settings);
        bool written = recorder != nullptr;
        for (int i = 0; written && i < frameCount; ++i) {
            written =
                Tessivo_RecordVideoFrame(recorder, CycledFrame(frames, kSize.Bytes(), i), -1) != 0;
            resident.Take(i + 1);
        }
        if (recorder == nullptr || !StopAndFinish(recorder, stats) || !written ||
            stats.videoFramesAccepted != frameCount) {
            state.SkipWithError("the recording failed");
            break;
        }
    }
    state.counters["fps"] =
        benchmark::Counter(double(state.iterations()) * frameCount, benchmark::Counter::kIsRate);
    state.counters["first_minute_MiB"] = MiBAbove(resident.firstMinute, resident.start);
    state.counters["end_MiB"] = MiBAbove(resident.end, resident.start);
    state.counters["peak_MiB"] = MiBAbove(PeakResidentBytes(), resident.start);
    // The buffers hold the frames as the pipe carries them: I420, 1.5 bytes a pixel. A 720p frame
    // is larger than the pipe and lent to it (Linux): without a queue two frames take turns, and a
    // queue has a spare for the frame FFmpeg is reading.
    const int frameBuffers = queueFrames > 0 ? queueFrames + 1 : 2;
    const double buffers = double(frameBuffers) * double(kSize.Bytes()) * 3 / 8 / kMiB;
    state.counters["buffers_MiB"] = buffers;
    state.counters["beyond_buffers_MiB"] = MiBAbove(PeakResidentBytes(), resident.start) - buffers;
    state.counters["max_queued"] = stats.maxQueuedFrames;
}

void Register(const char* name, int queueFrames, int frameCount) {
    benchmark::RegisterBenchmark(name, RecordLong, queueFrames, frameCount)
        ->Iterations(1)
        ->Repetitions(1)
        ->UseRealTime()
        ->Unit(benchmark::kSecond);
}

}  // namespace

void RegisterRecorderMemoryBenchmarks() {
    Register("RecorderMemory/1280x720/6000_frames/recorder_q0", 0, kBaselineRecording);
    Register("RecorderMemory/1280x720/36000_frames/recorder_q8", 8, kLongRecording);
    // What the queue takes beyond its buffers, against all the recorder takes without one.
    AddComparison({"RecorderMemory/1280x720/36000_frames/recorder_q8",
                   "RecorderMemory/1280x720/6000_frames/recorder_q0", "beyond_buffers_MiB",
                   "beyond_vs_q0"});
}

}  // namespace tessivo::bench
