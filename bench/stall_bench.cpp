// Host stall: a 60 fps recording of 1920x1080 (libx264 at its default preset, 8000 kbit/s),
// paced like a render loop. Each frame write's blocking time is what the host's thread loses;
// its median and 99th percentile are reported, for the library and for popen + fwrite.
#include <benchmark/benchmark.h>
#include <tessivo/tessivo.h>

#include "bench_support.h"
#include "benchmarks.h"
#include "comparison_reporter.h"
#include "paced_host.h"

namespace tessivo::bench {
namespace {

constexpr FrameSize kSize{1920, 1080};
constexpr int kFrameRate = 60;
constexpr int kBitrateKbps = 8000;
// At 60 fps this is ten seconds of video, and it is also the benchmark's iteration count.
constexpr int kFrameCount = 600;
// An RGBA frame of this size is 1920 * 1080 * 4 = 8294400 bytes, so 60 of them take about 498 MB;
// a distinct frame for each of the 600 writes would take ten times that.
constexpr int kDistinctFrames = 60;
// Ten seconds at 8000 kbit/s, with room to spare.
constexpr std::uintmax_t kOutputBytes = std::uintmax_t{32} << 20;
// Integer division gives 16666666 ns, which is short by only about 400 ns over 600 frames.
constexpr auto kFramePeriod = std::chrono::nanoseconds(1'000'000'000 / kFrameRate);

// Raw video has no header, so format, pixel format, rate and size must stand before `-i`, where
// FFmpeg applies them to the input. The same options after it describe the output.
std::vector<std::string> EncoderArguments(const std::string& output) {
    const std::string rate = std::to_string(kFrameRate);
    return {FfmpegPath(), "-y", "-f",       "rawvideo", "-pix_fmt",
            "rgba",       "-r", rate,       "-s",       kSize.Name(),
            "-i",         "-",  "-pix_fmt", "yuv420p",  "-vcodec",
            "libx264",    "-r", rate,       "-b:v",     std::to_string(kBitrateKbps) + "k",
            output};
}

// Both benchmarks send their frames through here, so pacing, frame order and reporting are the
// same and only `write` differs. It gets a pointer to one whole frame and returns whether the
// write succeeded.
template <typename Writer>
void PacedWrites(benchmark::State& state, const std::vector<std::uint8_t>& frames, Writer&& write) {
    ReportCallTimes(state, PacedCalls(state, kFramePeriod, [&](int index) {
                        return write(CycledFrame(frames, kSize.Bytes(), index));
                    }));
}

void StallNaive(benchmark::State& state) {
    const auto frames = MovingFrames(kSize, kDistinctFrames);
    ScratchDir data(MemoryBackedFolder(kOutputBytes));
    NaiveHost host;
    // The frames are tested first, so FFmpeg is not started when there is nothing to send.
    if (frames.empty() ||
        !host.Open(ShellCommand(EncoderArguments(data.File("out.mp4"))) + " >/dev/null 2>&1")) {
        return state.SkipWithError("could not start the recording");
    }
    PacedWrites(state, frames,
                [&](const std::uint8_t* frame) { return host.Write(frame, kSize.Bytes()); });
    // Closing comes after the call times are reported, so the encoder's remaining work is not in
    // them. An error already set is kept, as it is nearer the cause.
    if (host.Close() != 0 && !state.error_occurred()) state.SkipWithError("ffmpeg failed");
}

void StallLibrary(benchmark::State& state) {
    const auto frames = MovingFrames(kSize, kDistinctFrames);
    ScratchDir data(MemoryBackedFolder(kOutputBytes));
    // Leaves before the session starts, so this path has none to finish.
    if (frames.empty()) return state.SkipWithError("could not make the frames");
    void* session = Tessivo_StartVodCapture(TESSIVO_ENCODER_H264, kSize.width, kSize.height,
                                            kBitrateKbps, kFrameRate, 0, 0, 0, 0,
                                            data.File("out.mp4").c_str(), FfmpegPath().c_str());
    PacedWrites(state, frames, [&](const std::uint8_t* frame) {
        return Tessivo_CaptureVodFrame(session, frame) != 0;
    });
    // The session is finished even after a failed write; only the message depends on there being
    // no earlier error.
    if (FinishLibrarySession(session) != 0 && !state.error_occurred()) {
        state.SkipWithError("ffmpeg failed");
    }
}

// The iteration count is fixed because the benchmark library would otherwise choose its own and
// change the recording's length. Manual time makes it report the times handed to it in place of
// the whole loop's, which includes the pacing.
void Register(const char* name, void (*function)(benchmark::State&)) {
    benchmark::RegisterBenchmark(name, function)
        ->Iterations(kFrameCount)
        ->Repetitions(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
}

}  // namespace

void RegisterStallBenchmarks() {
    Register("Stall/1920x1080@60/naive", StallNaive);
    Register("Stall/1920x1080@60/tessivo", StallLibrary);
    // The names must match the two registered above, the library's first and the baseline second.
    AddComparison(
        {"Stall/1920x1080@60/tessivo", "Stall/1920x1080@60/naive", "median_ms", "median_vs_naive"});
    AddComparison(
        {"Stall/1920x1080@60/tessivo", "Stall/1920x1080@60/naive", "p99_ms", "p99_vs_naive"});
}

}  // namespace tessivo::bench
