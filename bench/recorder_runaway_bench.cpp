// A host that renders at 30 fps and stamps each frame with its clock, into an encoder slower
// than real time (VP9 at 1280x720 and its defaults, about 13 fps here): each write waits, and the
// next frame's time leaves a gap of the slots the wait took. The whole recording (writes, stop
// and FFmpeg's exit) against the same frames given "next" times, in the same run, with the
// library's timing and with the timing of before (FFmpeg's fps filter, which fills each gap with
// repeated frames that the encoder then has to encode too).
#include <benchmark/benchmark.h>
#include <tessivo/tessivo.h>

#include <chrono>
#include <string>
#include <thread>

#include "bench_support.h"
#include "benchmarks.h"
#include "comparison_reporter.h"
#include "recorder_support.h"

namespace tessivo::bench {
namespace {

constexpr FrameSize kSize{1280, 720};
constexpr int kFrameRate = 30;
constexpr int kFrames = 90;
constexpr int kSampleRate = 48000;
constexpr int kChunkFrames = kSampleRate / kFrameRate;

struct Timing {
    const char* name;
    ArgumentEdit edit;
};
const Timing kTimings[] = {{"library", {}}, {"previous", {.previousTiming = true}}};

std::string RunawayName(const Timing& timing, bool hostClock) {
    return std::string("RecorderRunaway/") + kSize.Name() + "/" + timing.name + "/" +
           (hostClock ? "host_clock" : "next");
}

struct Recording {
    double seconds = 0;     // from the start to FFmpeg's exit
    double lastFrameS = 0;  // the host's time of its last frame
    bool succeeded = false;
};

Recording RecordOnce(const TessivoRecorderSettings& settings,
                     const std::vector<std::uint8_t>& frames, bool hostClock) {
    Recording recording;
    const std::vector<float> sound(std::size_t(kChunkFrames) * 2, 0.0f);
    const auto period = std::chrono::nanoseconds(1'000'000'000 / kFrameRate);
    const auto start = Clock::now();
    void* recorder = Tessivo_StartRecorder(&settings);
    bool written = recorder != nullptr;
    auto next = start;
    for (int i = 0; written && i < kFrames; ++i) {
        std::this_thread::sleep_until(next);
        const auto call = Clock::now();
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(call - start).count();
        const std::int64_t stamp = hostClock ? us : -1;
        written =
            Tessivo_RecordVideoFrame(recorder, CycledFrame(frames, kSize.Bytes(), i), stamp) == 1 &&
            Tessivo_RecordAudio(recorder, sound.data(), kChunkFrames, stamp) == 1;
        recording.lastFrameS = double(us) / 1e6;
        // A call that overran its period starts the next at once, as a render loop's would.
        next = std::max(next + period, Clock::now());
    }
    TessivoRecorderStats stats;
    const bool finished = recorder != nullptr && StopAndFinish(recorder, stats);
    recording.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    recording.succeeded = written && finished;
    return recording;
}

void RecordWithGaps(benchmark::State& state, Timing timing, bool hostClock) {
    const auto frames = MovingFrames(kSize, kFrameRate);
    if (frames.empty()) return state.SkipWithError("could not make the frames");
    const EditingFfmpeg program(timing.edit);
    const ScratchDir folder(MemoryBackedFolder(std::uintmax_t{64} << 20));
    RecorderSetup setup;
    setup.executable = program.Path();
    setup.output = folder.File("runaway.webm");
    setup.encoderKind = TESSIVO_ENCODER_VP9;
    setup.size = kSize;
    setup.frameRate = kFrameRate;
    TessivoRecorderSettings settings = setup.Settings();
    settings.audioSampleRate = kSampleRate;
    settings.audioChannels = 2;
    Recording last;
    for (auto _ : state) {
        last = RecordOnce(settings, frames, hostClock);
        if (!last.succeeded) {
            state.SkipWithError("the recording failed");
            break;
        }
    }
    state.counters["seconds"] = last.seconds;
    state.counters["host_last_frame_s"] = last.lastFrameS;
    state.counters["output_frames"] = double(CountVideoFrames(setup.output));
    state.counters["output_s"] = MediaSeconds(setup.output);
}

}  // namespace

void RegisterRecorderRunawayBenchmarks() {
    for (const Timing& timing : kTimings) {
        const std::string baseline = RunawayName(timing, false);
        for (bool hostClock : {false, true}) {
            const std::string name = RunawayName(timing, hostClock);
            benchmark::RegisterBenchmark(name.c_str(), RecordWithGaps, timing, hostClock)
                ->Iterations(1)
                ->Repetitions(3)
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond);
            if (hostClock) AddComparison({name, baseline, "seconds", "vs_next"});
        }
    }
}

}  // namespace tessivo::bench
