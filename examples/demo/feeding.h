// Feeding the library's sessions as a host does: render, write, and account for the time the
// writes blocked.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

#include "options.h"

namespace demo {

using Clock = std::chrono::steady_clock;

struct FeedReport {
    int written = 0;  // frames or chunks the pipe took
    int wanted = 0;
    Clock::duration elapsed{};  // from the first render to the return of the last write
    Clock::duration blocked{};  // spent inside the library's write calls
    bool complete() const { return written == wanted; }
};

// A frame write of the library: any of its names.
using FrameWrite = std::uint8_t (*)(void* session, const void* frame);

// Renders options.seconds * options.frameRate frames of the test pattern and writes each into
// `session`, stopping at the first refused write. With `realTime` every frame waits for its
// moment, as a live host renders; otherwise frames go as fast as FFmpeg takes them.
// `afterFrame` sees the number of frames written so far.
FeedReport FeedVideo(void* session, FrameWrite write, const DemoOptions& options, bool realTime,
                     const std::function<void(int)>& afterFrame);

// Writes `chunks` chunks of the tone into an audio session, stopping at the first refused write.
// `chunksDone` follows along for another thread to read.
FeedReport FeedAudio(void* session, int chunks, std::atomic<int>& chunksDone);

}  // namespace demo
