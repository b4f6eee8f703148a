/*
 * Two feeding loops, one for frames and one for tone chunks, that each stop at the first refusal
 * and report counts and times. FeedSound waits on a PictureClock before each chunk, so another
 * thread has to move that clock with Reach or release it with End, or the sound never gets past
 * the time reached.
 */
#include "feeding.h"

#include <thread>
#include <vector>

#include "tessivo/tessivo.h"
#include "test_pattern.h"
#include "tone.h"

namespace demo {
namespace {

constexpr std::int64_t kMicrosecondsPerSecond = 1'000'000;

}  // namespace

FeedReport FeedVideo(const FrameSend& send, const DemoOptions& options, bool realTime,
                     const std::function<void(int)>& afterFrame) {
    FeedReport report;
    report.wanted = options.seconds * options.frameRate;
    std::vector<std::uint8_t> frame(FrameBytes(options.width, options.height));
    const auto started = Clock::now();
    const auto frameInterval = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(1.0 / options.frameRate));
    for (int index = 0; index < report.wanted; ++index) {
        // Each moment is counted from the start, so a late frame does not delay those after it.
        if (realTime) std::this_thread::sleep_until(started + index * frameInterval);
        RenderTestPattern(frame, options.width, options.height, index, options.frameRate);
        const auto before = Clock::now();
        const bool taken = send(frame.data(), index);
        report.blocked += Clock::now() - before;
        if (!taken) break;
        ++report.written;
        afterFrame(report.written);
    }
    report.elapsed = Clock::now() - started;
    return report;
}

std::int64_t FrameTimeUs(int index, int frameRate) {
    // Multiplying first keeps rounding from adding up: at 30 fps frame 1 is at 33333 and frame 3
    // at exactly 100000.
    return std::int64_t{index} * kMicrosecondsPerSecond / frameRate;
}

std::int64_t SampleFrameTimeUs(std::int64_t sampleFrame, int sampleRate) {
    // Rounds up: at 48000 Hz sample frame 1 starts at 20.83, so 21 is returned; 20 would still
    // fall in sample frame 0.
    return (sampleFrame * kMicrosecondsPerSecond + sampleRate - 1) / sampleRate;
}

void PictureClock::Reach(std::int64_t timeUs) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        reachedUs_ = timeUs;
    }
    changed_.notify_all();
}

void PictureClock::End() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        ended_ = true;
    }
    changed_.notify_all();
}

void PictureClock::WaitFor(std::int64_t timeUs) {
    std::unique_lock<std::mutex> guard(lock_);
    // The condition is tested before sleeping, so a time already reached, or an earlier End,
    // returns at once.
    changed_.wait(guard, [&] { return ended_ || reachedUs_ >= timeUs; });
}

FeedReport FeedSound(void* recorder, int chunks, PictureClock& picture,
                     std::atomic<int>& chunksDone) {
    FeedReport report;
    report.wanted = chunks;
    ToneGenerator tone;
    AudioChunk chunk;
    const auto started = Clock::now();
    for (int index = 0; index < chunks; ++index) {
        const std::int64_t timeUs =
            SampleFrameTimeUs(std::int64_t{index} * kChunkSampleFrames, kToneSampleRate);
        // Waiting for the picture stays outside the blocked time. The first chunk is at 0, where
        // the clock starts, so it goes straight through.
        picture.WaitFor(timeUs);
        tone.FillNextChunk(chunk);
        const auto before = Clock::now();
        const bool taken =
            Tessivo_RecordAudio(recorder, chunk.data(), kChunkSampleFrames, timeUs) != 0;
        report.blocked += Clock::now() - before;
        if (!taken) break;
        chunksDone.store(++report.written, std::memory_order_relaxed);
    }
    report.elapsed = Clock::now() - started;
    return report;
}

}  // namespace demo
