// End to end: 300 frames of 1920x1080 encoded losslessly (libx264 ultrafast, crf 0) through
// Tessivo_StartVodCapture, against the same FFmpeg command reading the same frames from a file
// in memory (no pipe at all: the upper bound) and against popen + fwrite. Each run ends when
// FFmpeg has written the file and exited.
#include <benchmark/benchmark.h>
#include <tessivo/tessivo.h>

#include "bench_support.h"
#include "benchmarks.h"
#include "comparison_reporter.h"

namespace tessivo::bench {
namespace {

constexpr FrameSize kSize{1920, 1080};
constexpr int kFrameCount = 300;
constexpr int kDistinctFrames = 60;
constexpr int kFrameRate = 30;

// The frames, made anew for each run so that the process holds them only while it needs them
// (the launch benchmarks measure a host of a known size).
struct Recording {
    std::vector<std::uint8_t> frames = MovingFrames(kSize, kDistinctFrames);
    ScratchDir data{MemoryBackedFolder(kSize.Bytes() * kFrameCount)};
    std::string outputFile = data.File("out.mp4");

    // Hands every frame of the recording to `write`, in order, until one is refused.
    template <typename Writer>
    bool SendAll(Writer&& write) const {
        bool written = true;
        for (int i = 0; written && i < kFrameCount; ++i) {
            written = write(frames.data() + std::size_t(i % kDistinctFrames) * kSize.Bytes());
        }
        return written;
    }
};

// The command line the library writes for this recording, with the input named.
std::vector<std::string> EncoderArguments(const std::string& input, const std::string& output) {
    const std::string rate = std::to_string(kFrameRate);
    return {FfmpegPath(), "-y",      "-f",      "rawvideo",   "-pix_fmt", "rgba",
            "-r",         rate,      "-s",      kSize.Name(), "-i",       input,
            "-pix_fmt",   "yuv420p", "-vcodec", "libx264",    "-preset",  "ultrafast",
            "-crf",       "0",       "-r",      rate,         output};
}

void SetCounters(benchmark::State& state) {
    state.counters["fps"] =
        benchmark::Counter(double(state.iterations()) * kFrameCount, benchmark::Counter::kIsRate);
}

void EncodeFromFile(benchmark::State& state) {
    Recording recording;
    const std::string inputFile = recording.data.File("frames.rgba");
    if (recording.frames.empty() ||
        !WriteFramesToFile(inputFile, recording.frames, kSize.Bytes(), kFrameCount)) {
        return state.SkipWithError("could not make the frames");
    }
    recording.frames = {};  // FFmpeg reads the file; the host holds nothing
    for (auto _ : state) {
        if (RunToExit(EncoderArguments(inputFile, recording.outputFile)) != 0) {
            state.SkipWithError("ffmpeg failed");
            break;
        }
    }
    SetCounters(state);
}

void EncodeNaive(benchmark::State& state) {
    const Recording recording;
    if (recording.frames.empty()) return state.SkipWithError("could not make the frames");
    const std::string command =
        ShellCommand(EncoderArguments("-", recording.outputFile)) + " >/dev/null 2>&1";
    for (auto _ : state) {
        NaiveHost host;
        bool written = host.Open(command) && recording.SendAll([&](const std::uint8_t* frame) {
            return host.Write(frame, kSize.Bytes());
        });
        if (host.Close() != 0 || !written) {
            state.SkipWithError("the naive host's recording failed");
            break;
        }
    }
    SetCounters(state);
}

void EncodeWithLibrary(benchmark::State& state) {
    const Recording recording;
    if (recording.frames.empty()) return state.SkipWithError("could not make the frames");
    for (auto _ : state) {
        void* session = Tessivo_StartVodCapture(TESSIVO_ENCODER_H264_LOSSLESS, kSize.width,
                                                kSize.height, 0, kFrameRate, 0, 0, 0, 0,
                                                recording.outputFile.c_str(), FfmpegPath().c_str());
        bool written = recording.SendAll([&](const std::uint8_t* frame) {
            return Tessivo_CaptureVodFrame(session, frame) != 0;
        });
        if (FinishLibrarySession(session) != 0 || !written) {
            state.SkipWithError("the library's recording failed");
            break;
        }
    }
    SetCounters(state);
}

void Register(const char* name, void (*function)(benchmark::State&)) {
    benchmark::RegisterBenchmark(name, function)
        ->Iterations(1)
        ->Repetitions(3)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
}

}  // namespace

void RegisterEndToEndBenchmarks() {
    Register("EndToEnd/1920x1080/lossless/memory_file", EncodeFromFile);
    Register("EndToEnd/1920x1080/lossless/naive", EncodeNaive);
    Register("EndToEnd/1920x1080/lossless/tessivo", EncodeWithLibrary);
    const std::string subject = "EndToEnd/1920x1080/lossless/tessivo";
    AddComparison({subject, "EndToEnd/1920x1080/lossless/memory_file", "fps", "vs_file"});
    AddComparison({subject, "EndToEnd/1920x1080/lossless/naive", "fps", "vs_naive"});
}

}  // namespace tessivo::bench
