#include "feeding.h"

#include <thread>
#include <vector>

#include "tessivo/tessivo.h"
#include "test_pattern.h"
#include "tone.h"

namespace demo {

FeedReport FeedVideo(void* session, FrameWrite write, const DemoOptions& options, bool realTime,
                     const std::function<void(int)>& afterFrame) {
    FeedReport report;
    report.wanted = options.seconds * options.frameRate;
    std::vector<std::uint8_t> frame(FrameBytes(options.width, options.height));
    const auto started = Clock::now();
    const auto frameInterval = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(1.0 / options.frameRate));
    for (int index = 0; index < report.wanted; ++index) {
        if (realTime) std::this_thread::sleep_until(started + index * frameInterval);
        RenderTestPattern(frame, options.width, options.height, index, options.frameRate);
        const auto before = Clock::now();
        const bool taken = write(session, frame.data()) != 0;
        report.blocked += Clock::now() - before;
        if (!taken) break;
        ++report.written;
        afterFrame(report.written);
    }
    report.elapsed = Clock::now() - started;
    return report;
}

FeedReport FeedAudio(void* session, int chunks, std::atomic<int>& chunksDone) {
    FeedReport report;
    report.wanted = chunks;
    ToneGenerator tone;
    AudioChunk chunk;
    const auto started = Clock::now();
    for (int index = 0; index < chunks; ++index) {
        tone.FillNextChunk(chunk);
        const auto before = Clock::now();
        const bool taken = Tessivo_CaptureAudioFrame(session, chunk.data()) != 0;
        report.blocked += Clock::now() - before;
        if (!taken) break;
        chunksDone.store(++report.written, std::memory_order_relaxed);
    }
    report.elapsed = Clock::now() - started;
    return report;
}

}  // namespace demo
