// A live host streaming to nginx's RTMP module on loopback, and viewers of the stream:
// - latency: a viewer that waits for the stream from the start, reading with low-delay flags,
//   and the time from the host's call for a frame to the viewer's decoded picture of it (the
//   host draws each frame's number into the picture);
// - joining: viewers that start while the stream runs, and the time from their start to their
//   first decoded picture and sound: one reading with low-delay flags, one as FFmpeg does by
//   default, which probes the stream's frame rate for 40 frames after the first keyframe.
// The library's command line against the one of before (a constant rate by FFmpeg's fps filter,
// the encoder's own keyframes and lookahead), edited back by a script, in the same run.
#include <benchmark/benchmark.h>
#include <tessivo/tessivo.h>

#include <algorithm>
#include <memory>

#include "bench_support.h"
#include "benchmarks.h"
#include "comparison_reporter.h"
#include "live_support.h"
#include "recorder_support.h"

namespace tessivo::bench {
namespace {

constexpr FrameSize kSize{1280, 720};
constexpr int kFrameRate = 30;
constexpr int kSeconds = 12;
constexpr int kBitrateKbps = 2500;
constexpr int kSampleRate = 48000;
constexpr int kChunkFrames = kSampleRate / kFrameRate;
// Viewers join at these times, each at another distance from the keyframes before it.
constexpr double kJoinSeconds[] = {3.3, 5.1, 7.7};
// Sightings of the first second leave out FFmpeg's and the encoder's start.
constexpr int kSettledFrame = kFrameRate;

struct Variant {
    const char* name;
    ArgumentEdit edit;
};
const Variant kVariants[] = {
    {"previous", {.previousTiming = true}},
    {"library", {}},
};

std::string LiveName(const Variant& variant) {
    return std::string("LiveStream/") + kSize.Name() + "/" + variant.name;
}

struct JoinFigures {
    std::vector<double> pictureMs;
    std::vector<double> soundMs;
    int withoutPicture = 0;
    int withoutSound = 0;
};

struct Figures {
    std::vector<double> latencyMs;
    JoinFigures lowDelay;
    JoinFigures asDefault;
};

void AddLatencies(const Viewer& viewer, const std::vector<Clock::time_point>& calls,
                  Figures& figures) {
    const std::vector<Sighting> sightings = viewer.sightings();
    std::vector<bool> seen(calls.size(), false);
    for (const Sighting& sighting : sightings) {
        const auto frame = static_cast<std::size_t>(sighting.frame);
        if (frame >= calls.size() || seen[frame] || sighting.frame < kSettledFrame) continue;
        seen[frame] = true;
        figures.latencyMs.push_back(MillisecondsBetween(calls[frame], sighting.at));
    }
}

void AddJoiner(const Viewer& joiner, JoinFigures& figures) {
    if (const auto picture = joiner.firstPicture()) {
        figures.pictureMs.push_back(MillisecondsBetween(joiner.startedAt(), *picture));
    } else {
        ++figures.withoutPicture;
    }
    if (const auto sound = joiner.firstSound()) {
        figures.soundMs.push_back(MillisecondsBetween(joiner.startedAt(), *sound));
    } else {
        ++figures.withoutSound;
    }
}

// One stream of kSeconds, its viewers' figures added to `figures`. False when nginx, the
// recorder or a viewer failed.
bool StreamOnce(const std::string& program, const std::vector<std::uint8_t>& frames,
                Figures& figures) {
    NginxRtmp server;
    if (!server.running()) return false;
    const std::string url = server.Url("bench");
    Viewer watcher(url, Viewer::Mode::Picture, kSize.width, kSize.height);
    RecorderSetup setup;
    setup.executable = program;
    setup.output = url;
    setup.size = kSize;
    setup.frameRate = kFrameRate;
    setup.bitrateKbps = kBitrateKbps;
    TessivoRecorderSettings settings = setup.Settings();
    settings.audioSampleRate = kSampleRate;
    settings.audioChannels = 2;
    void* recorder = Tessivo_StartRecorder(&settings);
    if (recorder == nullptr || !watcher.started()) return false;

    const std::vector<float> sound(std::size_t(kChunkFrames) * 2, 0.0f);
    std::vector<std::uint8_t> frame(kSize.Bytes());
    std::vector<Clock::time_point> calls;
    std::vector<std::unique_ptr<Viewer>> joiners;  // low-delay and default, in turn
    const auto period = std::chrono::nanoseconds(1'000'000'000 / kFrameRate);
    const auto start = Clock::now();
    bool written = true;
    for (int i = 0; written && i < kSeconds * kFrameRate; ++i) {
        std::this_thread::sleep_until(start + i * period);
        for (double join : kJoinSeconds) {
            if (i == int(join * kFrameRate)) {
                for (Viewer::Mode mode : {Viewer::Mode::Joining, Viewer::Mode::JoiningAsDefault}) {
                    joiners.push_back(
                        std::make_unique<Viewer>(url, mode, kSize.width, kSize.height));
                }
            }
        }
        std::copy_n(CycledFrame(frames, kSize.Bytes(), i), kSize.Bytes(), frame.begin());
        DrawNumber(frame.data(), kSize.width, kSize.height, i);
        const auto call = Clock::now();
        calls.push_back(call);
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(call - start).count();
        written = Tessivo_RecordVideoFrame(recorder, frame.data(), us) == 1 &&
                  Tessivo_RecordAudio(recorder, sound.data(), kChunkFrames, -1) == 1;
    }
    TessivoRecorderStats stats;
    const bool finished = StopAndFinish(recorder, stats);
    watcher.End();
    AddLatencies(watcher, calls, figures);
    for (std::size_t i = 0; i < joiners.size(); ++i) {
        joiners[i]->End();
        AddJoiner(*joiners[i], i % 2 == 0 ? figures.lowDelay : figures.asDefault);
    }
    return written && finished;
}

void ReportFigures(benchmark::State& state, const Figures& figures) {
    auto put = [&](const std::string& name, const std::vector<double>& values, double fraction) {
        state.counters[name] = values.empty() ? -1.0 : Percentile(values, fraction);
    };
    put("latency_median_ms", figures.latencyMs, 0.5);
    put("latency_p90_ms", figures.latencyMs, 0.9);
    put("latency_max_ms", figures.latencyMs, 1.0);
    state.counters["frames_seen"] = double(figures.latencyMs.size());
    for (const auto& [prefix, join] :
         {std::pair{"join", &figures.lowDelay}, std::pair{"default_join", &figures.asDefault}}) {
        const std::string name = prefix;
        put(name + "_picture_median_ms", join->pictureMs, 0.5);
        put(name + "_picture_max_ms", join->pictureMs, 1.0);
        put(name + "_sound_max_ms", join->soundMs, 1.0);
        state.counters[name + "_without_picture"] = join->withoutPicture;
        state.counters[name + "_without_sound"] = join->withoutSound;
    }
}

void StreamLive(benchmark::State& state, Variant variant) {
    const auto frames = MovingFrames(kSize, kFrameRate);
    if (frames.empty()) return state.SkipWithError("could not make the frames");
    const EditingFfmpeg script(variant.edit);
    Figures figures;
    for (auto _ : state) {
        if (!StreamOnce(script.Path(), frames, figures)) {
            state.SkipWithError("the stream failed: nginx, the recorder or a viewer");
            break;
        }
    }
    ReportFigures(state, figures);
}

}  // namespace

void RegisterLiveLatencyBenchmarks() {
    const std::string baseline = LiveName(kVariants[0]);
    for (const Variant& variant : kVariants) {
        const std::string name = LiveName(variant);
        benchmark::RegisterBenchmark(name.c_str(), StreamLive, variant)
            ->Iterations(1)
            ->Repetitions(3)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
        if (name == baseline) continue;
        for (const char* counter : {"latency_median_ms", "latency_p90_ms", "join_picture_max_ms",
                                    "default_join_picture_max_ms"}) {
            AddComparison({name, baseline, counter, std::string("vs_previous_") + counter});
        }
    }
}

}  // namespace tessivo::bench
