// End to end with the recorder: 1920x1080 frames sent as fast as FFmpeg takes them, until
// FFmpeg has exited, through the video session of today (RGBA in the pipe, FFmpeg converts) and
// through the recorder (I420 in the pipe, RGBA for FFV1), without a queue and with 8 buffers that
// wait when full. Every output is FFmpeg's `-f null`, so no file enters the figure:
// - pipe: nothing decoded or encoded, only the pipe and FFmpeg's reading of it;
// - ultrafast: libx264 ultrafast at its default quality. No kind gives it, so both sessions get
//   the lossless kind's own command line without its -crf 0, through a script;
// - lossless: the lossless kind as it is (ultrafast, crf 0);
// - vp8, vp9, ffv1: the kinds as they are (libvpx at its defaults is far from real time);
// - vp9_alpha: VP9 with keepAlpha, the library's I420 and alpha plane in the pipe, against today's
//   session, whose FFmpeg converts the RGBA to the same yuva420p. Only Matroska and WebM keep
//   that alpha, so the recorder writes WebM to /dev/null where the others write `-f null`.
// Today's session names no container, so a script puts `-f null -` in the place of its output.
#include <benchmark/benchmark.h>
#include <tessivo/tessivo.h>

#include <memory>

#include "bench_support.h"
#include "benchmarks.h"
#include "comparison_reporter.h"
#include "recorder_support.h"

namespace tessivo::bench {
namespace {

constexpr FrameSize kSize{1920, 1080};
constexpr int kDistinctFrames = 60;
constexpr int kFrameRate = 60;
constexpr int kQueueFrames = 8;

struct Output {
    const char* name;
    int kind;
    ArgumentEdit edit;
    int frames;
    bool keepAlpha = false;
};
const Output kOutputs[] = {
    {"pipe", TESSIVO_ENCODER_H264_LOSSLESS, {.inputOnly = true}, 300},
    {"ultrafast", TESSIVO_ENCODER_H264_LOSSLESS, {.withoutCrf = true}, 300},
    {"lossless", TESSIVO_ENCODER_H264_LOSSLESS, {}, 300},
    // libvpx at its defaults encodes 15 to 30 fps of 1080p here: fewer frames keep the run short.
    {"vp8", TESSIVO_ENCODER_VP8, {}, 120},
    // The kinds whose pipe today's session leaves to FFmpeg's choice: VP9 with an alpha plane
    // (yuva420p) there, the recorder's I420 here; FFV1 as bgra there, bgr0 here.
    {"vp9", TESSIVO_ENCODER_VP9, {}, 30},
    {"ffv1", TESSIVO_ENCODER_FFV1, {}, 120},
    {"vp9_alpha", TESSIVO_ENCODER_VP9, {}, 30, true},
};

bool EditsArguments(const ArgumentEdit& edit) {
    return edit.inputOnly || edit.withoutCrf || edit.outputToNull;
}

// The program a session gets: FFmpeg itself, or the script that edits its arguments.
class Program {
public:
    explicit Program(const ArgumentEdit& edit) {
        if (EditsArguments(edit)) script_ = std::make_unique<EditingFfmpeg>(edit);
    }
    std::string Path() const { return script_ ? script_->Path() : FfmpegPath(); }

private:
    std::unique_ptr<EditingFfmpeg> script_;
};

std::string EndToEndName(const Output& output, const char* writer) {
    std::string name = "RecorderEndToEnd/";
    name += kSize.Name();
    name += '/';
    name += output.name;
    name += '/';
    name += writer;
    return name;
}

void SetFps(benchmark::State& state, int frames) {
    state.counters["fps"] =
        benchmark::Counter(double(state.iterations()) * frames, benchmark::Counter::kIsRate);
}

void EncodeWithRgbaSession(benchmark::State& state, Output output) {
    const auto frames = MovingFrames(kSize, kDistinctFrames);
    if (frames.empty()) return state.SkipWithError("could not make the frames");
    ArgumentEdit edit = output.edit;
    edit.outputToNull = !edit.inputOnly;
    const Program program(edit);
    for (auto _ : state) {
        void* session =
            Tessivo_StartVodCapture(output.kind, kSize.width, kSize.height, 0, kFrameRate, 0, 0, 0,
                                    0, "-", program.Path().c_str());
        bool written = true;
        for (int i = 0; written && i < output.frames; ++i) {
            written = Tessivo_CaptureVodFrame(session, CycledFrame(frames, kSize.Bytes(), i)) != 0;
        }
        if (FinishLibrarySession(session) != 0 || !written) {
            state.SkipWithError("the session's recording failed");
            break;
        }
    }
    SetFps(state, output.frames);
}

void EncodeWithRecorder(benchmark::State& state, Output output, int queueFrames) {
    const auto frames = MovingFrames(kSize, kDistinctFrames);
    if (frames.empty()) return state.SkipWithError("could not make the frames");
    const Program program(output.edit);
    RecorderSetup setup;
    setup.executable = program.Path();
    setup.output = std::string(1, '-');  // not "-": GCC 12 at -O3 warns of a false overlap
    setup.format = "null";
    if (output.keepAlpha) {
        setup.output = "/dev/null";
        setup.format = "webm";
        setup.keepAlpha = true;
    }
    setup.encoderKind = output.kind;
    setup.size = kSize;
    setup.frameRate = kFrameRate;
    setup.queueFrames = queueFrames;
    const TessivoRecorderSettings settings = setup.Settings();
    for (auto _ : state) {
        void* recorder = Tessivo_StartRecorder(&settings);
        bool written = recorder != nullptr;
        for (int i = 0; written && i < output.frames; ++i) {
            written =
                Tessivo_RecordVideoFrame(recorder, CycledFrame(frames, kSize.Bytes(), i), -1) != 0;
        }
        TessivoRecorderStats stats;
        if (recorder == nullptr || !StopAndFinish(recorder, stats) || !written ||
            stats.videoFramesAccepted != output.frames) {
            state.SkipWithError("the recorder's recording failed");
            break;
        }
    }
    SetFps(state, output.frames);
}

benchmark::internal::Benchmark* Timed(benchmark::internal::Benchmark* benchmark) {
    return benchmark->Iterations(1)->Repetitions(3)->UseRealTime()->Unit(benchmark::kMillisecond);
}

void RegisterOutput(const Output& output) {
    const std::string baseline = EndToEndName(output, "rgba_session");
    Timed(benchmark::RegisterBenchmark(baseline.c_str(), EncodeWithRgbaSession, output));
    for (int queueFrames : {0, kQueueFrames}) {
        std::string writer = "recorder_q";
        writer += std::to_string(queueFrames);
        const std::string name = EndToEndName(output, writer.c_str());
        Timed(benchmark::RegisterBenchmark(name.c_str(), EncodeWithRecorder, output, queueFrames));
        AddComparison({name, baseline, "fps", "vs_rgba"});
    }
}

}  // namespace

void RegisterRecorderEndToEndBenchmarks() {
    for (const Output& output : kOutputs) RegisterOutput(output);
}

}  // namespace tessivo::bench
