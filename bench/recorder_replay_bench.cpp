// What a save of the instant replay costs the host: Tessivo_SaveReplay's time for the last 30 s of
// a 1080p30 recording with stereo sound (libx264 ultrafast at 8 Mbit/s through the script that
// drops the lossless kind's -crf, live-tuned as every replay is), beside FFmpeg's own stream copy
// of the saved file into another MP4, started the same way: what the save adds to FFmpeg's copy
// is the reading of the kept files and their joining. The recording is made once, stopped, and
// kept until the process ends, so that every save reads the same files.
#include <benchmark/benchmark.h>
#include <tessivo/tessivo.h>

#include <chrono>
#include <filesystem>
#include <memory>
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
constexpr int kReplaySeconds = 30;
// A few keyframe intervals more than the replay, so that the span starts inside the recording.
constexpr int kRecordedSeconds = kReplaySeconds + 6;

// The recorder, stopped with its replay still kept, and a save of it.
class KeptRecording {
public:
    KeptRecording() : folder_(std::filesystem::temp_directory_path()) {
        const auto frames = MovingFrames(kSize, kDistinctFrames);
        const std::vector<float> sound(std::size_t{kSampleFramesPerFrame} * 2, 0.25f);
        const RecorderSetup setup = EncodedWithSound(ultrafast_.Path(), folder_.File("take.mkv"),
                                                     kSize, kFrameRate, kBitrateKbps, kSampleRate);
        TessivoRecorderSettings settings = setup.Settings();
        settings.replaySeconds = kReplaySeconds;
        recorder_ = Tessivo_StartRecorder(&settings);
        const bool written =
            recorder_ != nullptr && !frames.empty() &&
            FeedWithSound(recorder_, frames, kSize.Bytes(), kRecordedSeconds * kFrameRate, sound);
        ready_ = written && Tessivo_StopRecorder(recorder_) == 1 &&
                 Tessivo_WaitForExit(recorder_, -1) == 1 && Save();
    }
    ~KeptRecording() { Tessivo_CleanRecorder(recorder_); }
    KeptRecording(const KeptRecording&) = delete;
    KeptRecording& operator=(const KeptRecording&) = delete;

    bool ready() const { return ready_; }
    bool Save() { return Tessivo_SaveReplay(recorder_, saved().c_str()) == 1; }
    std::string saved() const { return folder_.File("replay.mp4"); }
    std::string copy() const { return folder_.File("copy.mp4"); }
    std::string executable() const { return ultrafast_.Path(); }

private:
    const EditingFfmpeg ultrafast_{{.withoutCrf = true}};
    const ScratchDir folder_;
    void* recorder_ = nullptr;
    bool ready_ = false;
};

KeptRecording& Kept() {
    static KeptRecording kept;
    return kept;
}

void SaveReplay(benchmark::State& state, bool library) {
    KeptRecording& kept = Kept();
    if (!kept.ready()) return state.SkipWithError("the recording or its first save failed");
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const bool made =
            library ? kept.Save()
                    : RunToExit({kept.executable(), "-y", "-v", "error", "-i", kept.saved(), "-map",
                                 "0", "-c", "copy", "-movflags", "+faststart", kept.copy()}) == 0;
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (!made) return state.SkipWithError("the copy failed");
        state.SetIterationTime(took.count());
        seconds = took.count();
    }
    state.counters["copy_s"] = seconds;
    std::error_code ignored;
    state.counters["file_MB"] = double(std::filesystem::file_size(kept.saved(), ignored)) / 1e6;
    state.counters["seconds"] = MediaSeconds(kept.saved());
}

std::string ReplayName(const char* what) {
    return "RecorderReplay/" + kSize.Name() + "/" + std::to_string(kReplaySeconds) + "s/" + what;
}

benchmark::internal::Benchmark* Timed(benchmark::internal::Benchmark* benchmark) {
    return benchmark->Iterations(1)->Repetitions(5)->UseManualTime()->Unit(benchmark::kMillisecond);
}

}  // namespace

void RegisterRecorderReplayBenchmarks() {
    const std::string baseline = ReplayName("ffmpeg_copy_of_the_saved_file");
    const std::string subject = ReplayName("save_replay");
    Timed(benchmark::RegisterBenchmark(baseline.c_str(), SaveReplay, false));
    Timed(benchmark::RegisterBenchmark(subject.c_str(), SaveReplay, true));
    AddComparison({subject, baseline, "copy_s", "vs_ffmpeg_copy"});
}

}  // namespace tessivo::bench
