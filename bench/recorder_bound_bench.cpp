// The recorder's pipe against its bound: FFmpeg reading the very same stream from memory. 300
// frames of 1280x720 and 1920x1080 (the moving frames, cycled) are sent as fast as FFmpeg takes
// them, until FFmpeg has exited, into:
// - pipe: nothing decoded or encoded (the library's arguments up to the input, then -f null -);
// - null: the lossless kind (libx264 ultrafast, crf 0) into FFmpeg's -f null;
// - lossless_mp4: the same into an MP4 on tmpfs;
// - default_mp4: libx264 at its default preset into an MP4 on tmpfs, where the encoder is the
//   limit.
// The bound is FFmpeg with the library's own command line reading the recorder's NUT stream,
// captured once per size, from a file on tmpfs instead of the pipe: what FFmpeg does with frames
// that cost it one copy to read. Every run starts FFmpeg through the same short script, so that
// the start costs each the same.
//
// Each benchmark is one size, output and queue (none, or 8 buffers that wait when full), run in
// rounds of three recordings: the bound, the recorder lending the pipe its frames' pages (Linux),
// and the recorder copying them (TESSIVO_PIPE_COPY=1, the recorder before it lent them), in an
// order that turns with each round. The machine's slow spells then fall on all three alike: each
// figure is a median over the rounds, and each ratio the median of the rounds' own ratios.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <tessivo/tessivo.h>

#include <filesystem>
#include <fstream>
#include <map>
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

constexpr int kRounds = 5;
constexpr int kQueues[] = {0, kQueueFrames};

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

const std::vector<std::uint8_t>& FramesOf(const FrameSize& size) {
    static std::map<std::string, std::vector<std::uint8_t>> frames;
    std::vector<std::uint8_t>& made = frames[size.Name()];
    if (made.empty()) made = MovingFrames(size, kDistinctFrames);
    return made;
}

// The seconds of one recording, from its start to FFmpeg's exit; negative when it failed. The
// bound's recorder starts FFmpeg and sends only the stream's header, which nobody reads.
double TimeRecording(const TessivoRecorderSettings& settings, const FrameSize& size, bool bound,
                     bool copying) {
    const CopyingSwitch copyingSwitch(copying);
    const auto start = Clock::now();
    void* recorder = Tessivo_StartRecorder(&settings);
    bool written = recorder != nullptr;
    for (int i = 0; !bound && written && i < kFrames; ++i) {
        written =
            Tessivo_RecordVideoFrame(recorder, CycledFrame(FramesOf(size), size.Bytes(), i), -1) !=
            0;
    }
    TessivoRecorderStats stats;
    const bool finished = recorder != nullptr && StopAndFinish(recorder, stats) && written &&
                          (bound || stats.videoFramesAccepted == kFrames);
    return finished ? MillisecondsBetween(start, Clock::now()) / 1000 : -1;
}

// The stream the recorder sends for a size, as a file: the recorder's FFmpeg is a script that
// keeps its standard input. Copied into the pipe, so that nothing but the script reads the pages.
std::string CapturedStream(const FrameSize& size) {
    static std::map<std::string, std::string> captured;
    auto found = captured.find(size.Name());
    if (found != captured.end()) return found->second;
    const std::string stream = DataFolder().File(size.Name() + ".nut");
    const std::string script = DataFolder().File("capture.sh");
    std::ofstream(script) << "#!/bin/sh\nexec cat > " << ShellQuoted(stream) << "\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    const RecorderSetup setup = SetupFor(size, kOutputs[0], script);
    if (TimeRecording(setup.Settings(), size, false, true) < 0) return {};
    return captured[size.Name()] = stream;
}

double Median(std::vector<double> values) { return Percentile(std::move(values), 0.5); }

void MeasureAgainstBound(benchmark::State& state, FrameSize size, Output output, int queueFrames) {
    if (FramesOf(size).empty() || CapturedStream(size).empty()) {
        return state.SkipWithError("could not make the frames or capture the stream");
    }
    ArgumentEdit edit;
    edit.inputOnly = output.inputOnly;
    const EditingFfmpeg fromFile(edit, CapturedStream(size));
    const EditingFfmpeg fromPipe(edit);
    const RecorderSetup boundSetup = SetupFor(size, output, fromFile.Path());
    RecorderSetup pipeSetup = SetupFor(size, output, fromPipe.Path());
    pipeSetup.queueFrames = queueFrames;
    const TessivoRecorderSettings bound = boundSetup.Settings();
    const TessivoRecorderSettings piped = pipeSetup.Settings();
    enum { kBound, kLent, kCopied };
    std::vector<double> fps[3];
    std::vector<double> lentToBound, copiedToBound, lentToCopied;
    int round = 0;
    for (auto _ : state) {
        double seconds[3];
        for (int turn = 0; turn < 3; ++turn) {
            const int which = (round + turn) % 3;
            seconds[which] = TimeRecording(which == kBound ? bound : piped, size, which == kBound,
                                           which == kCopied);
            if (seconds[which] <= 0) return state.SkipWithError("a recording failed");
            fps[which].push_back(kFrames / seconds[which]);
        }
        lentToBound.push_back(seconds[kBound] / seconds[kLent]);
        copiedToBound.push_back(seconds[kBound] / seconds[kCopied]);
        lentToCopied.push_back(seconds[kCopied] / seconds[kLent]);
        state.SetIterationTime(seconds[kLent]);
        ++round;
    }
    state.counters["fps"] = Median(fps[kLent]);
    state.counters["bound_fps"] = Median(fps[kBound]);
    state.counters["copy_fps"] = Median(fps[kCopied]);
    state.counters["vs_bound"] = Median(lentToBound);
    state.counters["copy_vs_bound"] = Median(copiedToBound);
    state.counters["vs_copy"] = Median(lentToCopied);
}

}  // namespace

void RegisterRecorderBoundBenchmarks() {
    for (const FrameSize& size : kSizes) {
        for (const Output& output : kOutputs) {
            for (int queueFrames : kQueues) {
                const std::string name = std::string("RecorderBound/") + size.Name() + "/" +
                                         output.name + "/recorder_q" + std::to_string(queueFrames);
                benchmark::RegisterBenchmark(name.c_str(), MeasureAgainstBound, size, output,
                                             queueFrames)
                    ->Iterations(kRounds)
                    ->Repetitions(1)
                    ->UseManualTime()
                    ->Unit(benchmark::kMillisecond);
            }
        }
    }
}

}  // namespace tessivo::bench
