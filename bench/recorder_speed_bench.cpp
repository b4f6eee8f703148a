// The recorder's speed setting against libx264's own presets: H.264 at 1920x1080, the moving
// frames, recorded at speeds 1, 5 and 10 (quality 0) into Matroska on a memory-backed folder,
// beside FFmpeg encoding the same frames (converted to I420 once, before the timing) from a file
// there with the preset the speed maps to: placebo, medium, ultrafast. Each reports fps and the
// file's bytes, with the recorder's ratio to its preset's. Also the fast lossy recording of the
// other front ends: the H.264 kind at speed 10 against the lossless kind (ultrafast, crf 0), both
// the recorder's, at 1280x720.
#include <benchmark/benchmark.h>
#include <tessivo/tessivo.h>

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

// The recorded picture repeats after this many frames: at 60 fps it loops every half second, so a
// run of 120 frames goes through the set four times.
constexpr int kDistinctFrames = 30;
constexpr int kFrameRate = 60;
constexpr FrameSize kFullHd{1920, 1080};
constexpr FrameSize kHd{1280, 720};

struct Speed {
    int speed;
    const char* preset;
    int frames;  // placebo takes seconds a frame: fewer of them
};
// Each count serves both the preset's run and the recorder's at that speed, so their byte totals
// cover the same number of frames: 120 frames at speed 5 are two seconds of video on either side.
constexpr Speed kSpeeds[] = {{1, "placebo", 30}, {5, "medium", 120}, {10, "ultrafast", 600}};

// The frames, and the same as raw I420 in a file for FFmpeg alone, made once.
struct Frames {
    std::vector<std::uint8_t> rgba;
    std::unique_ptr<ScratchDir> folder;
    // The path of a file inside folder, so the two are kept together in one object.
    std::string i420;
};

std::string SizeText(const FrameSize& size) {
    return std::to_string(size.width) + "x" + std::to_string(size.height);
}

// Returns null when the frames can't be made, written or converted, and the benchmarks turn that
// into a skip. The RGBA bytes stay in memory for the recorder; FFmpeg alone reads the I420 file.
std::unique_ptr<Frames> MakeFrames(const FrameSize& size) {
    auto frames = std::make_unique<Frames>();
    frames->rgba = MovingFrames(size, kDistinctFrames);
    if (frames->rgba.empty()) return nullptr;
    // Asks for the room of 64 RGBA frames. The 30 raw frames and their I420 copies, at 1.5 bytes a
    // pixel instead of 4, take that of about 41, which leaves some for the recordings written
    // beside them.
    frames->folder = std::make_unique<ScratchDir>(MemoryBackedFolder(size.Bytes() * 64));
    const std::string rgba = frames->folder->File("frames.rgba");
    frames->i420 = frames->folder->File("frames.yuv");
    if (!WriteFramesToFile(rgba, frames->rgba, size.Bytes(), kDistinctFrames)) return nullptr;
    const int converted =
        RunToExit({FfmpegPath(), "-y", "-f", "rawvideo", "-pix_fmt", "rgba", "-s", SizeText(size),
                   "-i", rgba, "-pix_fmt", "yuv420p", "-f", "rawvideo", frames->i420});
    // Removed before the result is checked, so a failed conversion leaves no raw file either; from
    // here on the I420 file is the one that is needed.
    std::filesystem::remove(rgba);
    if (converted != 0) return nullptr;
    return frames;
}

// Made at the first benchmark of their size, which a filter may leave out.
const Frames* FramesOf(const FrameSize& size) {
    // The width alone picks the set, and any width other than 1920 gets the 1280x720 one. Each
    // static is initialised once, so a null result is kept too: a failed set is not tried again by
    // later repetitions.
    if (size.width == kFullHd.width) {
        static const std::unique_ptr<Frames> fullHd = MakeFrames(kFullHd);
        return fullHd.get();
    }
    static const std::unique_ptr<Frames> hd = MakeFrames(kHd);
    return hd.get();
}

void SetFigures(benchmark::State& state, int frames, const std::string& output) {
    // kIsRate divides the total by the elapsed time: one iteration of 120 frames that takes 4 s
    // reports 30 fps.
    state.counters["fps"] =
        benchmark::Counter(double(state.iterations()) * frames, benchmark::Counter::kIsRate);
    // With an error_code file_size doesn't throw when the file is missing, which matters because
    // the callers also come here after a failed run.
    std::error_code error;
    state.counters["bytes"] = double(std::filesystem::file_size(output, error));
}

void EncodeWithPreset(benchmark::State& state, Speed speed) {
    const Frames* frames = FramesOf(kFullHd);
    if (frames == nullptr) return state.SkipWithError("could not make the frames");
    const std::string output = frames->folder->File("preset.mkv");
    // Raw video carries neither size, pixel format nor rate, so all three are given ahead of the
    // input. -stream_loop -1 repeats the 30 frames without end and -frames:v stops the encoding:
    // 600 frames are 20 passes. -y lets each repetition overwrite the file of the one before.
    const std::vector<std::string> arguments = {FfmpegPath(),
                                                "-y",
                                                "-nostdin",
                                                "-f",
                                                "rawvideo",
                                                "-pix_fmt",
                                                "yuv420p",
                                                "-s",
                                                SizeText(kFullHd),
                                                "-r",
                                                std::to_string(kFrameRate),
                                                "-stream_loop",
                                                "-1",
                                                "-i",
                                                frames->i420,
                                                "-frames:v",
                                                std::to_string(speed.frames),
                                                "-vcodec",
                                                "libx264",
                                                "-preset",
                                                speed.preset,
                                                "-f",
                                                "matroska",
                                                output};
    for (auto _ : state) {
        if (RunToExit(arguments) != 0) {
            state.SkipWithError("FFmpeg failed");
            break;
        }
    }
    SetFigures(state, speed.frames, output);
}

// Records count frames from memory, going round the distinct ones, and returns true only if the
// whole recording succeeded. The start, the frame calls and the finish all fall inside the
// caller's timed loop.
bool Record(const FrameSize& size, const Frames& frames, int kind, int speed, int count,
            const std::string& output) {
    RecorderSetup setup;
    setup.output = output;
    setup.encoderKind = kind;
    setup.size = size;
    setup.frameRate = kFrameRate;
    setup.plainOutput = true;
    // The settings carry their paths as C strings, so setup stays in scope until the recorder has
    // started.
    TessivoRecorderSettings settings = setup.Settings();
    settings.speed = speed;
    void* recorder = Tessivo_StartRecorder(&settings);
    bool written = recorder != nullptr;
    for (int i = 0; written && i < count; ++i) {
        // Nothing paces the calls: each frame follows the last at once, with -1 in place of a
        // host's time, so the run measures throughput and not a 60 fps host.
        written =
            Tessivo_RecordVideoFrame(recorder, CycledFrame(frames.rgba, size.Bytes(), i), -1) != 0;
    }
    TessivoRecorderStats stats;
    // StopAndFinish comes before written in the chain, so a recorder that refused a frame is still
    // stopped and finished. stats is read only once that has succeeded, and the accepted count
    // must equal count, or fps and bytes would describe fewer frames than they claim.
    return recorder != nullptr && StopAndFinish(recorder, stats) && written &&
           stats.videoFramesAccepted == count;
}

// The recorder is handed RGBA, so whatever conversion it does counts in its time, while the
// preset's run reads frames that are I420 already. The frames are made before the loop and stay
// out of the timing.
void RecordAtSpeed(benchmark::State& state, Speed speed) {
    const Frames* frames = FramesOf(kFullHd);
    if (frames == nullptr) return state.SkipWithError("could not make the frames");
    const std::string output = frames->folder->File("recorder.mkv");
    for (auto _ : state) {
        if (!Record(kFullHd, *frames, TESSIVO_ENCODER_H264, speed.speed, speed.frames, output)) {
            state.SkipWithError("the recording failed");
            break;
        }
    }
    SetFigures(state, speed.frames, output);
}

// The 600 frames are ten seconds of video at 60 fps. Both sides of the lossy and lossless
// comparison run through here and differ only in kind and speed.
void RecordFast(benchmark::State& state, int kind, int speed) {
    constexpr int kFrames = 600;
    const Frames* frames = FramesOf(kHd);
    if (frames == nullptr) return state.SkipWithError("could not make the frames");
    const std::string output = frames->folder->File("fast.mkv");
    for (auto _ : state) {
        if (!Record(kHd, *frames, kind, speed, kFrames, output)) {
            state.SkipWithError("the recording failed");
            break;
        }
    }
    SetFigures(state, kFrames, output);
}

benchmark::internal::Benchmark* Timed(benchmark::internal::Benchmark* benchmark) {
    // Real time is needed because the encoding runs in a child process, whose work this process's
    // CPU time would not show. One iteration per repetition makes each of the three a complete
    // recording or encode.
    return benchmark->Iterations(1)->Repetitions(3)->UseRealTime()->Unit(benchmark::kMillisecond);
}

}  // namespace

void RegisterRecorderSpeedBenchmarks() {
    const std::string fullHd = "RecorderSpeed/" + SizeText(kFullHd) + "/";
    for (const Speed& speed : kSpeeds) {
        const std::string baseline = fullHd + "preset_" + speed.preset;
        const std::string subject = fullHd + "speed" + std::to_string(speed.speed);
        Timed(benchmark::RegisterBenchmark(baseline.c_str(), EncodeWithPreset, speed));
        Timed(benchmark::RegisterBenchmark(subject.c_str(), RecordAtSpeed, speed));
        // The subject comes first and its baseline second, under the very names registered above.
        // For fps a ratio over 1 means the recorder was faster than the preset, for bytes that its
        // file was larger.
        AddComparison({subject, baseline, "fps", "fps_vs_preset"});
        AddComparison({subject, baseline, "bytes", "bytes_vs_preset"});
    }
    const std::string hd = "RecorderSpeed/" + SizeText(kHd) + "/";
    const std::string lossless = hd + "lossless_kind";
    const std::string fast = hd + "h264_speed10";
    Timed(benchmark::RegisterBenchmark(lossless.c_str(), RecordFast, TESSIVO_ENCODER_H264_LOSSLESS,
                                       0));
    Timed(benchmark::RegisterBenchmark(fast.c_str(), RecordFast, TESSIVO_ENCODER_H264, 10));
    AddComparison({fast, lossless, "fps", "fps_vs_lossless"});
    AddComparison({fast, lossless, "bytes", "bytes_vs_lossless"});
}

}  // namespace tessivo::bench
