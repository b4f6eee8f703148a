// The host's call time with the recorder: 60 fps recordings of 1280x720 and 1920x1080 into
// libx264 (the lossless kind, ultrafast at crf 0, as the fast encoder; the default kind, which
// cannot keep 60 fps of 1080p, as the slow one), paced like a render loop. Each frame call's time
// is what the host's thread loses, for the video session of today (blocking RGBA writes) and for
// the recorder without a queue and with 2, 4 and 8 frame buffers. Then the dropping queue's
// bookkeeping: VP9, far too slow for 60 fps of 1080p, behind a queue of 8 that drops, with every
// call counted as accepted or dropped and every accepted frame found in the file.
#include <benchmark/benchmark.h>
#include <tessivo/tessivo.h>

#include "bench_support.h"
#include "benchmarks.h"
#include "comparison_reporter.h"
#include "paced_host.h"
#include "recorder_support.h"

namespace tessivo::bench {
namespace {

constexpr int kFrameRate = 60;
constexpr auto kFramePeriod = std::chrono::nanoseconds(1'000'000'000 / kFrameRate);
constexpr int kFrameCount = 600;
constexpr int kDistinctFrames = 60;
constexpr FrameSize kSizes[] = {{1280, 720}, {1920, 1080}};
// Ten seconds of lossless 1080p, with room to spare.
constexpr std::uintmax_t kOutputBytes = std::uintmax_t{1} << 30;
// The drop check: three seconds.
constexpr FrameSize kDropSize{1920, 1080};
constexpr int kDropFrameCount = 180;

struct Encoder {
    const char* name;
    int kind;
    int bitrateKbps;
};
constexpr Encoder kLossless{"lossless", TESSIVO_ENCODER_H264_LOSSLESS, 0};
constexpr Encoder kDefault{"default", TESSIVO_ENCODER_H264, 8000};

struct Queue {
    const char* name;
    int frames;
    bool dropWhenFull;
};
constexpr Queue kQueues[] = {{"recorder_q0", 0, false},
                             {"recorder_q2", 2, false},
                             {"recorder_q4", 4, false},
                             {"recorder_q8", 8, false}};
constexpr Queue kDroppingQueue{"recorder_q8_drop", 8, true};
constexpr const char* kRgbaSession = "rgba_session";

std::string StallName(const FrameSize& size, const Encoder& encoder, const char* writer) {
    std::string name = "RecorderStall/";
    name += size.Name();
    name += "@60/";
    name += encoder.name;
    name += '/';
    name += writer;
    return name;
}

// Every call either took its frame or dropped it, and no call failed.
void CheckCounts(benchmark::State& state, const TessivoRecorderStats& stats, int calls) {
    if (state.error_occurred()) return;
    if (stats.videoFramesAccepted + stats.videoFramesDropped != calls) {
        state.SkipWithError("accepted and dropped frames do not add up to the calls");
    }
}

void StallRgbaSession(benchmark::State& state, FrameSize size, Encoder encoder) {
    const auto frames = MovingFrames(size, kDistinctFrames);
    ScratchDir data(MemoryBackedFolder(kOutputBytes));
    if (frames.empty()) return state.SkipWithError("could not make the frames");
    void* session = Tessivo_StartVodCapture(encoder.kind, size.width, size.height,
                                            encoder.bitrateKbps, kFrameRate, 0, 0, 0, 0,
                                            data.File("out.mp4").c_str(), FfmpegPath().c_str());
    ReportCallTimes(state, PacedCalls(state, kFramePeriod, [&](int index) {
                        return Tessivo_CaptureVodFrame(
                                   session, CycledFrame(frames, size.Bytes(), index)) != 0;
                    }));
    if (FinishLibrarySession(session) != 0 && !state.error_occurred()) {
        state.SkipWithError("ffmpeg failed");
    }
}

void StallRecorder(benchmark::State& state, FrameSize size, Encoder encoder, Queue queue) {
    const auto frames = MovingFrames(size, kDistinctFrames);
    ScratchDir data(MemoryBackedFolder(kOutputBytes));
    if (frames.empty()) return state.SkipWithError("could not make the frames");
    RecorderSetup setup;
    setup.output = data.File("out.mp4");
    setup.encoderKind = encoder.kind;
    setup.size = size;
    setup.frameRate = kFrameRate;
    setup.bitrateKbps = encoder.bitrateKbps;
    setup.queueFrames = queue.frames;
    setup.dropWhenFull = queue.dropWhenFull;
    const TessivoRecorderSettings settings = setup.Settings();
    void* recorder = Tessivo_StartRecorder(&settings);
    if (recorder == nullptr) return state.SkipWithError("the recorder did not start");
    // Each frame one output frame after the previous, as a host with a steady frame rate sends.
    ReportCallTimes(state, PacedCalls(state, kFramePeriod, [&](int index) {
                        return Tessivo_RecordVideoFrame(
                                   recorder, CycledFrame(frames, size.Bytes(), index), -1) != 0;
                    }));
    TessivoRecorderStats stats;
    if (!StopAndFinish(recorder, stats) && !state.error_occurred()) {
        state.SkipWithError("ffmpeg failed");
    }
    ReportRecorderStats(state, stats);
    CheckCounts(state, stats, kFrameCount);
}

void DropWithVp9(benchmark::State& state) {
    const auto frames = MovingFrames(kDropSize, kDistinctFrames);
    ScratchDir data(MemoryBackedFolder(kOutputBytes));
    if (frames.empty()) return state.SkipWithError("could not make the frames");
    RecorderSetup setup;
    setup.output = data.File("out.webm");
    setup.encoderKind = TESSIVO_ENCODER_VP9;
    setup.size = kDropSize;
    setup.queueFrames = kDroppingQueue.frames;
    setup.dropWhenFull = kDroppingQueue.dropWhenFull;
    const TessivoRecorderSettings settings = setup.Settings();
    void* recorder = Tessivo_StartRecorder(&settings);
    if (recorder == nullptr) return state.SkipWithError("the recorder did not start");
    // Without an output rate each frame keeps the time it was meant for: FFmpeg neither repeats
    // nor drops, so the file holds exactly the frames the recorder took.
    ReportCallTimes(
        state, PacedCalls(state, kFramePeriod, [&](int index) {
            const std::int64_t timestampUs = std::int64_t{index} * 1'000'000 / kFrameRate;
            return Tessivo_RecordVideoFrame(recorder, CycledFrame(frames, kDropSize.Bytes(), index),
                                            timestampUs) != 0;
        }));
    TessivoRecorderStats stats;
    if (!StopAndFinish(recorder, stats) && !state.error_occurred()) {
        state.SkipWithError("ffmpeg failed");
    }
    ReportRecorderStats(state, stats);
    CheckCounts(state, stats, kDropFrameCount);
    const long long inFile = CountVideoFrames(setup.output);
    state.counters["in_file"] = double(inFile);
    if (!state.error_occurred() && inFile != stats.videoFramesAccepted) {
        state.SkipWithError("the file does not hold exactly the accepted frames");
    }
}

benchmark::internal::Benchmark* Paced(benchmark::internal::Benchmark* benchmark, int frames) {
    return benchmark->Iterations(frames)->Repetitions(1)->UseManualTime()->Unit(
        benchmark::kMillisecond);
}

void RegisterQueue(const FrameSize& size, const Encoder& encoder, const Queue& queue) {
    const std::string name = StallName(size, encoder, queue.name);
    const std::string baseline = StallName(size, encoder, kRgbaSession);
    Paced(benchmark::RegisterBenchmark(name.c_str(), StallRecorder, size, encoder, queue),
          kFrameCount);
    AddComparison({name, baseline, "median_ms", "median_vs_rgba"});
    AddComparison({name, baseline, "p99_ms", "p99_vs_rgba"});
    AddComparison({name, baseline, "later_p99_ms", "later_p99_vs_rgba"});
}

void RegisterEncoder(const FrameSize& size, const Encoder& encoder) {
    Paced(benchmark::RegisterBenchmark(StallName(size, encoder, kRgbaSession).c_str(),
                                       StallRgbaSession, size, encoder),
          kFrameCount);
    for (const Queue& queue : kQueues) RegisterQueue(size, encoder, queue);
}

}  // namespace

void RegisterRecorderStallBenchmarks() {
    for (const FrameSize& size : kSizes) {
        RegisterEncoder(size, kLossless);
        RegisterEncoder(size, kDefault);
    }
    RegisterQueue(kDropSize, kDefault, kDroppingQueue);
    Paced(
        benchmark::RegisterBenchmark("RecorderDrop/1920x1080@60/vp9/recorder_q8_drop", DropWithVp9),
        kDropFrameCount);
}

}  // namespace tessivo::bench
