// The recorder's pipe against its bound: FFmpeg reading the very same stream from memory. 300
// frames of 1280x720 and 1920x1080 (the moving frames, cycled) are sent as fast as FFmpeg takes
// them, until FFmpeg has exited, into:
// - pipe: nothing decoded or encoded (the library's arguments up to the input, then -f null -);
// - null: the lossless kind (libx264 ultrafast, crf 0) into FFmpeg's -f null;
// - lossless_mp4: the same into an MP4 on tmpfs;
// - default_mp4: libx264 at its default preset into an MP4 on tmpfs, where the encoder is the
//   limit.
// The bound, file_bound, is FFmpeg with the library's own command line reading the recorder's
// NUT stream, captured once per size, from a file on tmpfs instead of the pipe: what FFmpeg does
// with frames that cost it one copy to read. Beside it, in the same run: the recorder without a
// queue and with 8 buffers that wait when full, each lending the pipe its frames' pages (Linux)
// and copying them (TESSIVO_PIPE_COPY=1, the recorder before it lent them). Every run starts
// FFmpeg through the same short script, so that the start costs each the same.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <tessivo/tessivo.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "bench_support.h"
#include "benchmarks.h"
#include "comparison_reporter.h"
#include "recorder_support.h"

namespace tessivo::bench {
namespace {

constexpr FrameSize kSizes[] = {{1280, 720}, {1920, 1080}};
constexpr int kFrames = 300;
constexpr int kDistinctFrames = 60;
constexpr int kFrameRate = 60;
constexpr int kQueueFrames = 8;
// The captured streams (I420, 1.5 bytes a pixel) and an output or two.
constexpr std::uintmax_t kDataBytes = std::uintmax_t{3} << 30;

struct Output {
    const char* name;
    int kind;
    bool inputOnly;
    const char* file;  // nullptr: FFmpeg's -f null
};
const Output kOutputs[] = {
    {"pipe", TESSIVO_ENCODER_H264_LOSSLESS, true, nullptr},
    {"null", TESSIVO_ENCODER_H264_LOSSLESS, false, nullptr},
    {"lossless_mp4", TESSIVO_ENCODER_H264_LOSSLESS, false, "out.mp4"},
    {"default_mp4", TESSIVO_ENCODER_H264, false, "out.mp4"},
};

struct Writer {
    const char* name;
    int queueFrames;
    bool copying;
};
constexpr Writer kWriters[] = {{"recorder_q0", 0, false},
                               {"recorder_q8", kQueueFrames, false},
                               {"recorder_q0_copy", 0, true},
                               {"recorder_q8_copy", kQueueFrames, true}};
constexpr const char* kBound = "file_bound";

ScratchDir& DataFolder() {
    static ScratchDir folder(MemoryBackedFolder(kDataBytes));
    return folder;
}

// TESSIVO_PIPE_COPY for the recorders started while it lives.
class CopyingSwitch {
public:
    explicit CopyingSwitch(bool copying) : set_(copying) {
        if (set_) setenv("TESSIVO_PIPE_COPY", "1", 1);
    }
    ~CopyingSwitch() {
        if (set_) unsetenv("TESSIVO_PIPE_COPY");
    }
    CopyingSwitch(const CopyingSwitch&) = delete;
    CopyingSwitch& operator=(const CopyingSwitch&) = delete;

private:
    bool set_;
};

RecorderSetup SetupFor(const FrameSize& size, const Output& output, const std::string& program) {
    RecorderSetup setup;
    setup.executable = program;
    setup.encoderKind = output.kind;
    setup.size = size;
    setup.frameRate = kFrameRate;
    if (output.file != nullptr) {
        setup.output = DataFolder().File(size.Name() + "-" + output.name + "-" + output.file);
    } else {
        setup.output = std::string(1, '-');  // not "-": GCC 12 at -O3 warns of a false overlap
        setup.format = "null";
    }
    return setup;
}

bool Record(const TessivoRecorderSettings& settings, const std::vector<std::uint8_t>& frames,
            std::size_t frameBytes) {
    void* recorder = Tessivo_StartRecorder(&settings);
    bool written = recorder != nullptr;
    for (int i = 0; written && i < kFrames; ++i) {
        written = Tessivo_RecordVideoFrame(recorder, CycledFrame(frames, frameBytes, i), -1) != 0;
    }
    TessivoRecorderStats stats;
    return recorder != nullptr && StopAndFinish(recorder, stats) && written &&
           stats.videoFramesAccepted == kFrames;
}

// The stream the recorder sends for a size, as a file: the recorder's FFmpeg is a script that
// keeps its standard input. Copied into the pipe, so that nothing but the script reads the pages.
std::string CapturedStream(const FrameSize& size) {
    static std::map<std::string, std::string> captured;
    auto found = captured.find(size.Name());
    if (found != captured.end()) return found->second;
    const auto frames = MovingFrames(size, kDistinctFrames);
    if (frames.empty()) return {};
    const std::string stream = DataFolder().File(size.Name() + ".nut");
    const std::string script = DataFolder().File("capture.sh");
    std::ofstream(script) << "#!/bin/sh\nexec cat > " << ShellQuoted(stream) << "\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    RecorderSetup setup = SetupFor(size, kOutputs[0], script);
    const CopyingSwitch copying(true);
    if (!Record(setup.Settings(), frames, size.Bytes())) return {};
    return captured[size.Name()] = stream;
}

void SetFps(benchmark::State& state) {
    state.counters["fps"] =
        benchmark::Counter(double(state.iterations()) * kFrames, benchmark::Counter::kIsRate);
}

void ReadFromFile(benchmark::State& state, FrameSize size, Output output) {
    const std::string stream = CapturedStream(size);
    if (stream.empty()) return state.SkipWithError("could not capture the stream");
    ArgumentEdit edit;
    edit.inputOnly = output.inputOnly;
    const EditingFfmpeg program(edit, stream);
    const RecorderSetup setup = SetupFor(size, output, program.Path());
    const TessivoRecorderSettings settings = setup.Settings();
    for (auto _ : state) {
        // The recorder starts FFmpeg and sends only the stream's header, which nobody reads.
        void* recorder = Tessivo_StartRecorder(&settings);
        TessivoRecorderStats stats;
        if (recorder == nullptr || !StopAndFinish(recorder, stats)) {
            state.SkipWithError("FFmpeg reading the file failed");
            break;
        }
    }
    SetFps(state);
}

void RecordThroughPipe(benchmark::State& state, FrameSize size, Output output, Writer writer) {
    const auto frames = MovingFrames(size, kDistinctFrames);
    if (frames.empty()) return state.SkipWithError("could not make the frames");
    ArgumentEdit edit;
    edit.inputOnly = output.inputOnly;
    const EditingFfmpeg program(edit);
    RecorderSetup setup = SetupFor(size, output, program.Path());
    setup.queueFrames = writer.queueFrames;
    const TessivoRecorderSettings settings = setup.Settings();
    for (auto _ : state) {
        const CopyingSwitch copying(writer.copying);
        if (!Record(settings, frames, size.Bytes())) {
            state.SkipWithError("the recorder's recording failed");
            break;
        }
    }
    SetFps(state);
}

std::string BoundName(const FrameSize& size, const Output& output, const char* writer) {
    return std::string("RecorderBound/") + size.Name() + "/" + output.name + "/" + writer;
}

benchmark::internal::Benchmark* Timed(benchmark::internal::Benchmark* benchmark) {
    return benchmark->Iterations(1)->Repetitions(3)->UseRealTime()->Unit(benchmark::kMillisecond);
}

void RegisterOutput(const FrameSize& size, const Output& output) {
    const std::string bound = BoundName(size, output, kBound);
    Timed(benchmark::RegisterBenchmark(bound.c_str(), ReadFromFile, size, output));
    for (const Writer& writer : kWriters) {
        const std::string name = BoundName(size, output, writer.name);
        Timed(benchmark::RegisterBenchmark(name.c_str(), RecordThroughPipe, size, output, writer));
        AddComparison({name, bound, "fps", "vs_bound"});
        if (!writer.copying) {
            AddComparison({name,
                           BoundName(size, output, (std::string(writer.name) + "_copy").c_str()),
                           "fps", "vs_copy"});
        }
    }
}

}  // namespace

void RegisterRecorderBoundBenchmarks() {
    for (const FrameSize& size : kSizes) {
        for (const Output& output : kOutputs) RegisterOutput(size, output);
    }
}

}  // namespace tessivo::bench
