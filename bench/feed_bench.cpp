// Feed throughput: frames from one host buffer into a child that reads and discards them, and
// into FFmpeg decoding them to nothing (-f null), through the library's one-frame and
// several-times writes, against a plain write loop into a pipe of the same size (the raw limit,
// also with shorter writes) and against popen + fwrite (the naive host).
#include <benchmark/benchmark.h>
#include <tessivo/tessivo.h>

#include <algorithm>
#include <fstream>

#include "bench_support.h"
#include "benchmarks.h"
#include "comparison_reporter.h"

namespace tessivo::bench {
namespace {

enum class Sink { kDiscard, kFfmpegNull };

constexpr FrameSize kSizes[] = {{1280, 720}, {1920, 1080}, {3840, 2160}};
// Frames sent before the clock starts, so that the child is up and reading.
constexpr int kWarmUpFrames = 2;
constexpr int kRepeatCount = 4;
constexpr std::uint64_t kBoundFileBytes = std::uint64_t{1} << 30;
constexpr std::uint64_t kBytesPerRun = std::uint64_t{384} << 20;
// The raw loop again, with writes of a quarter of the pipe instead of one per frame.
constexpr std::size_t kShortWriteBytes = std::size_t{256} << 10;

const char* SinkName(Sink sink) { return sink == Sink::kDiscard ? "discard" : "ffmpeg_null"; }

std::vector<std::string> FfmpegNullArguments(const FrameSize& size) {
    return {FfmpegPath(), "-f", "rawvideo", "-pix_fmt", "rgba", "-s",
            size.Name(),  "-i", "-",        "-f",       "null", "-"};
}

// One child program for all writers of a case. The discarding child is the stand-in encoder,
// which reports how many bytes arrived. FFmpeg is reached through a two-line script that
// ignores the library's encoding options and execs `ffmpeg ... -i - -f null -` on the same
// standard input, so that the library's own pipe is what FFmpeg reads.
class FeedSink {
public:
    FeedSink(Sink sink, const FrameSize& size)
        : sink_(sink), size_(size), scratch_(std::filesystem::temp_directory_path()) {
        if (sink_ == Sink::kFfmpegNull) WriteScript();
    }

    std::string Program() const {
        return sink_ == Sink::kDiscard ? StandinPath() : scratch_.File("ffmpeg-null.sh");
    }
    std::string OutputPath() const { return scratch_.File("report"); }
    std::vector<std::string> Arguments() const { return {Program(), OutputPath()}; }
    std::string NaiveCommand() const {
        if (sink_ == Sink::kDiscard) return ShellCommand(Arguments());
        return ShellCommand(FfmpegNullArguments(size_)) + " >/dev/null 2>&1";
    }

    // Whether the child took every byte sent; only the stand-in can tell.
    bool Received(std::uint64_t bytes) const {
        if (sink_ != Sink::kDiscard) return true;
        std::ifstream report(OutputPath());
        for (std::string line; std::getline(report, line);) {
            if (line == "bytes=" + std::to_string(bytes)) return true;
        }
        return false;
    }

private:
    void WriteScript() const {
        const std::string path = Program();
        std::ofstream(path) << "#!/bin/sh\nexec " << ShellCommand(FfmpegNullArguments(size_))
                            << "\n";
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    }

    Sink sink_;
    FrameSize size_;
    ScratchDir scratch_;
};

void SetFeedCounters(benchmark::State& state, const FrameSize& size, int framesPerIteration) {
    double frames = double(state.iterations()) * framesPerIteration;
    state.counters["fps"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
    state.counters["GB/s"] =
        benchmark::Counter(frames * double(size.Bytes()) * 1e-9, benchmark::Counter::kIsRate);
}

void CheckDelivery(benchmark::State& state, const FeedSink& sink, int exitCode,
                   std::uint64_t framesSent, const FrameSize& size) {
    if (state.error_occurred()) return;
    if (exitCode != 0) {
        state.SkipWithError("the child did not exit cleanly");
    } else if (!sink.Received(framesSent * size.Bytes())) {
        state.SkipWithError("the child did not receive every byte");
    }
}

template <typename Writer>
std::uint64_t TimeWrites(benchmark::State& state, Writer&& write, int framesPerIteration) {
    std::uint64_t frames = 0;
    for (int i = 0; i < kWarmUpFrames; ++i) {
        if (!write(1)) {
            state.SkipWithError("a warm-up write failed");
            return frames;
        }
        ++frames;
    }
    for (auto _ : state) {
        if (!write(framesPerIteration)) {
            state.SkipWithError("a write failed");
            break;
        }
        frames += std::uint64_t(framesPerIteration);
    }
    return frames;
}

void FeedRaw(benchmark::State& state, Sink kind, FrameSize size, std::size_t chunkBytes) {
    const auto frame = PatternFrame(size);
    FeedSink sink(kind, size);
    PipedChild child;
    if (!child.Start(sink.Arguments(), kLibraryPipeBytes)) {
        state.SkipWithError("could not start the child");
        return;
    }
    auto write = [&](int) { return child.Write(frame.data(), frame.size(), chunkBytes); };
    std::uint64_t sent = TimeWrites(state, write, 1);
    SetFeedCounters(state, size, 1);
    CheckDelivery(state, sink, child.Finish(), sent, size);
}

void FeedNaive(benchmark::State& state, Sink kind, FrameSize size) {
    const auto frame = PatternFrame(size);
    FeedSink sink(kind, size);
    NaiveHost host;
    if (!host.Open(sink.NaiveCommand())) {
        state.SkipWithError("popen failed");
        return;
    }
    auto write = [&](int) { return host.Write(frame.data(), frame.size()); };
    std::uint64_t sent = TimeWrites(state, write, 1);
    SetFeedCounters(state, size, 1);
    CheckDelivery(state, sink, host.Close(), sent, size);
}

void FeedLibrary(benchmark::State& state, Sink kind, FrameSize size, int count) {
    const auto frame = PatternFrame(size);
    FeedSink sink(kind, size);
    void* session =
        Tessivo_StartVodCapture(TESSIVO_ENCODER_H264, size.width, size.height, 0, 30, 0, 0, 0, 0,
                                sink.OutputPath().c_str(), sink.Program().c_str());
    auto write = [&](int frames) {
        if (count == 1) return Tessivo_CaptureVodFrame(session, frame.data()) != 0;
        return Tessivo_CaptureVodFrames(session, frame.data(), frames) != 0;
    };
    std::uint64_t sent = TimeWrites(state, write, count);
    SetFeedCounters(state, size, count);
    CheckDelivery(state, sink, FinishLibrarySession(session), sent, size);
}

// FFmpeg reading the same frames from a file in memory: what it does with no pipe at all. The
// run over one frame is subtracted, which takes FFmpeg's start and exit out of the figure.
void FeedFromMemoryFile(benchmark::State& state, FrameSize size) {
    const int frameCount = int(std::max<std::uint64_t>(2, kBoundFileBytes / size.Bytes()));
    ScratchDir data(MemoryBackedFolder(kBoundFileBytes + size.Bytes()));
    const auto frame = PatternFrame(size);
    const std::string many = data.File("many.rgba");
    const std::string one = data.File("one.rgba");
    if (!WriteFramesToFile(many, frame, frame.size(), frameCount) ||
        !WriteFramesToFile(one, frame, frame.size(), 1)) {
        state.SkipWithError("could not write the frame files");
        return;
    }
    auto arguments = FfmpegNullArguments(size);
    auto input = std::find(arguments.begin(), arguments.end(), "-i") + 1;
    for (auto _ : state) {
        *input = one;
        auto start = Clock::now();
        int oneCode = RunToExit(arguments);
        auto middle = Clock::now();
        *input = many;
        int manyCode = RunToExit(arguments);
        auto end = Clock::now();
        if (oneCode != 0 || manyCode != 0) {
            state.SkipWithError("ffmpeg failed");
            break;
        }
        state.SetIterationTime(
            std::chrono::duration<double>((end - middle) - (middle - start)).count());
    }
    SetFeedCounters(state, size, frameCount - 1);
}

std::string FeedName(Sink sink, const FrameSize& size, const std::string& writer) {
    return std::string("Feed/") + SinkName(sink) + "/" + size.Name() + "/" + writer;
}

void CompareWithBaselines(Sink sink, const FrameSize& size, const std::string& writer) {
    const std::string subject = FeedName(sink, size, writer);
    AddComparison({subject, FeedName(sink, size, "raw"), "fps", "vs_raw"});
    AddComparison({subject, FeedName(sink, size, "naive"), "fps", "vs_naive"});
    if (sink == Sink::kFfmpegNull) {
        AddComparison({subject, FeedName(sink, size, "memory_file"), "fps", "vs_file"});
    }
}

// The same bytes in every run of a size, and one call of the benchmark per repetition: the
// figure is then the median of many short runs, each with a fresh child.
benchmark::internal::Benchmark* Fixed(benchmark::internal::Benchmark* benchmark,
                                      const FrameSize& size, int framesPerIteration) {
    const auto frames = std::max<std::uint64_t>(kBytesPerRun / size.Bytes(), kRepeatCount);
    return benchmark->Iterations(benchmark::IterationCount(frames / framesPerIteration))
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
}

void RegisterSink(Sink sink, const FrameSize& size) {
    if (sink == Sink::kFfmpegNull) {
        benchmark::RegisterBenchmark(FeedName(sink, size, "memory_file").c_str(),
                                     FeedFromMemoryFile, size)
            ->UseManualTime()
            ->Iterations(3)
            ->Repetitions(5)
            ->Unit(benchmark::kMillisecond);
        AddComparison(
            {FeedName(sink, size, "raw"), FeedName(sink, size, "memory_file"), "fps", "vs_file"});
    }
    Fixed(benchmark::RegisterBenchmark(FeedName(sink, size, "raw").c_str(), FeedRaw, sink, size,
                                       SIZE_MAX),
          size, 1);
    Fixed(benchmark::RegisterBenchmark(FeedName(sink, size, "raw_256KiB").c_str(), FeedRaw, sink,
                                       size, kShortWriteBytes),
          size, 1);
    Fixed(
        benchmark::RegisterBenchmark(FeedName(sink, size, "naive").c_str(), FeedNaive, sink, size),
        size, 1);
    Fixed(benchmark::RegisterBenchmark(FeedName(sink, size, "tessivo_frame").c_str(), FeedLibrary,
                                       sink, size, 1),
          size, 1);
    Fixed(benchmark::RegisterBenchmark(FeedName(sink, size, "tessivo_frames").c_str(), FeedLibrary,
                                       sink, size, kRepeatCount),
          size, kRepeatCount);
    AddComparison(
        {FeedName(sink, size, "raw_256KiB"), FeedName(sink, size, "raw"), "fps", "vs_raw"});
    CompareWithBaselines(sink, size, "tessivo_frame");
    CompareWithBaselines(sink, size, "tessivo_frames");
}

}  // namespace

void RegisterFeedBenchmarks() {
    for (Sink sink : {Sink::kDiscard, Sink::kFfmpegNull}) {
        for (const FrameSize& size : kSizes) RegisterSink(sink, size);
    }
}

}  // namespace tessivo::bench
