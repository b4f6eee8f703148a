// Frames written in place (Tessivo_BorrowVideoFrame, Tessivo_SubmitVideoFrame) beside
// Tessivo_RecordVideoFrame, at 1920x1080 into the lossless kind (libx264 ultrafast, crf 0) and
// FFmpeg's `-f null`, with a queue of 8 frames that waits when full:
// - host: a host paced at 60 fps; each call's time on its thread, Borrow and Submit together
//   against RecordVideoFrame, which converts the frame to I420 on the host's thread: from a frame
//   the host has just written into a ring of its own (`record`, the frame still in the cache),
//   and straight from the moving frames as the other recorder benchmarks send them
//   (`record_cold`). The host's
//   own writing of its frame into the borrowed buffer (a copy of the moving frame here, as a
//   renderer's readback would be) is not the library's and is left out of the call's time.
// - throughput: frames as fast as FFmpeg takes them until it has exited, frames per second end
//   to end, with the conversion on the host's thread and on the recorder's.
#include <benchmark/benchmark.h>
#include <tessivo/tessivo.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"
#include "benchmarks.h"
#include "comparison_reporter.h"
#include "paced_host.h"
#include "recorder_support.h"

namespace tessivo::bench {
namespace {

constexpr FrameSize kSize{1920, 1080};
constexpr int kFrameRate = 60;
constexpr auto kFramePeriod = std::chrono::nanoseconds(1'000'000'000 / kFrameRate);
constexpr int kPacedFrames = 600;
constexpr int kThroughputFrames = 300;
constexpr int kDistinctFrames = 60;
constexpr int kQueueFrames = 8;

TessivoRecorderSettings Settings() {
    static const RecorderSetup setup = [] {
        RecorderSetup made;
        made.output = std::string(1, '-');  // not "-": GCC 12 at -O3 warns of a false overlap
        made.format = "null";
        made.encoderKind = TESSIVO_ENCODER_H264_LOSSLESS;
        made.size = kSize;
        made.frameRate = kFrameRate;
        made.queueFrames = kQueueFrames;
        return made;
    }();
    return setup.Settings();
}

// The host's own frames for RecordVideoFrame: as many as the queue's buffers and its spare, in
// turn, so that both hosts write each frame once into memory of the same size.
class HostFrames {
public:
    HostFrames() : frames_(std::size_t(kQueueFrames + 1) * kSize.Bytes()) {}
    std::uint8_t* Next() {
        next_ = (next_ + 1) % (kQueueFrames + 1);
        return frames_.data() + std::size_t(next_) * kSize.Bytes();
    }

private:
    std::vector<std::uint8_t> frames_;
    int next_ = 0;
};

// How the host hands its frame over.
enum class Hand { Record, RecordCold, Borrow };

// The two parts of a borrowing host's hand-over, each call's time.
struct BorrowParts {
    std::vector<double> borrowMs;
    std::vector<double> submitMs;
};

// One frame made and handed over: the host writes it into a frame of its own and records that,
// records the moving frame as it is, or writes it into a borrowed buffer; `spent` is the calls'
// part alone.
bool HandOver(void* recorder, const std::uint8_t* frame, HostFrames& own, Hand hand,
              double& spentMs, BorrowParts* parts = nullptr) {
    if (hand != Hand::Borrow) {
        const std::uint8_t* sent = frame;
        if (hand == Hand::Record) {
            std::uint8_t* made = own.Next();
            std::memcpy(made, frame, kSize.Bytes());
            sent = made;
        }
        const auto start = Clock::now();
        const bool taken = Tessivo_RecordVideoFrame(recorder, sent, -1) != 0;
        spentMs = MillisecondsBetween(start, Clock::now());
        return taken;
    }
    const auto start = Clock::now();
    void* buffer = Tessivo_BorrowVideoFrame(recorder);
    const auto borrowed = Clock::now();
    if (buffer == nullptr) return false;
    std::memcpy(buffer, frame, kSize.Bytes());
    const auto written = Clock::now();
    const bool taken = Tessivo_SubmitVideoFrame(recorder, buffer, -1) != 0;
    const auto submitted = Clock::now();
    spentMs = MillisecondsBetween(start, borrowed) + MillisecondsBetween(written, submitted);
    if (parts != nullptr) {
        parts->borrowMs.push_back(MillisecondsBetween(start, borrowed));
        parts->submitMs.push_back(MillisecondsBetween(written, submitted));
    }
    return taken;
}

std::string Name(const char* part, Hand hand) {
    const char* const hands[] = {"record", "record_cold", "borrow_submit"};
    return std::string("RecorderBorrow/") + kSize.Name() + "/" + part + "/" +
           hands[static_cast<int>(hand)];
}

// As PacedCalls in paced_host.h, timing only the library's part of each hand-over.
void HostCost(benchmark::State& state, Hand hand) {
    const auto frames = MovingFrames(kSize, kDistinctFrames);
    if (frames.empty()) return state.SkipWithError("could not make the frames");
    HostFrames own;
    const TessivoRecorderSettings settings = Settings();
    void* recorder = Tessivo_StartRecorder(&settings);
    if (recorder == nullptr) return state.SkipWithError("the recorder did not start");
    CallTimes times;
    times.period = kFramePeriod;
    BorrowParts parts;
    auto next = Clock::now();
    int index = 0;
    for (auto _ : state) {
        std::this_thread::sleep_until(next);
        double spentMs = 0;
        if (!HandOver(recorder, CycledFrame(frames, kSize.Bytes(), index++), own, hand, spentMs,
                      &parts)) {
            state.SkipWithError("a frame call failed");
            break;
        }
        times.blockedMs.push_back(spentMs);
        state.SetIterationTime(spentMs / 1000);
        next += kFramePeriod;
        if (next < Clock::now()) {
            ++times.overruns;
            next = Clock::now();
        }
    }
    ReportCallTimes(state, times);
    if (!parts.borrowMs.empty()) {
        state.counters["borrow_p99_ms"] = Percentile(parts.borrowMs, 0.99);
        state.counters["submit_p99_ms"] = Percentile(parts.submitMs, 0.99);
    }
    TessivoRecorderStats stats;
    if (!StopAndFinish(recorder, stats) && !state.error_occurred()) {
        state.SkipWithError("FFmpeg failed");
    }
    ReportRecorderStats(state, stats);
}

void Throughput(benchmark::State& state, Hand hand) {
    const auto frames = MovingFrames(kSize, kDistinctFrames);
    if (frames.empty()) return state.SkipWithError("could not make the frames");
    HostFrames own;
    const TessivoRecorderSettings settings = Settings();
    for (auto _ : state) {
        void* recorder = Tessivo_StartRecorder(&settings);
        bool written = recorder != nullptr;
        for (int i = 0; written && i < kThroughputFrames; ++i) {
            double spentMs = 0;
            written = HandOver(recorder, CycledFrame(frames, kSize.Bytes(), i), own, hand, spentMs);
        }
        TessivoRecorderStats stats;
        if (recorder == nullptr || !StopAndFinish(recorder, stats) || !written ||
            stats.videoFramesAccepted != kThroughputFrames) {
            state.SkipWithError("the recording failed");
            break;
        }
    }
    state.counters["fps"] = benchmark::Counter(double(state.iterations()) * kThroughputFrames,
                                               benchmark::Counter::kIsRate);
}

}  // namespace

void RegisterRecorderBorrowBenchmarks() {
    for (const Hand hand : {Hand::Record, Hand::RecordCold, Hand::Borrow}) {
        benchmark::RegisterBenchmark(Name("host@60", hand).c_str(), HostCost, hand)
            ->Iterations(kPacedFrames)
            ->Repetitions(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    const std::string host = Name("host@60", Hand::Borrow);
    for (const Hand baseline : {Hand::Record, Hand::RecordCold}) {
        const std::string name = Name("host@60", baseline);
        const std::string suffix = baseline == Hand::Record ? "_vs_record" : "_vs_record_cold";
        AddComparison({host, name, "median_ms", "median" + suffix});
        AddComparison({host, name, "p99_ms", "p99" + suffix});
    }
    for (const Hand hand : {Hand::Record, Hand::Borrow}) {
        benchmark::RegisterBenchmark(Name("throughput", hand).c_str(), Throughput, hand)
            ->Iterations(1)
            ->Repetitions(3)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    }
    AddComparison({Name("throughput", Hand::Borrow), Name("throughput", Hand::Record), "fps",
                   "fps_vs_record"});
}

}  // namespace tessivo::bench
