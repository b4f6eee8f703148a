// The demo's sound: a steady tone with a short higher beep at the start of every second, made
// in chunks of 1024 stereo sample frames, the size the library's audio session takes.
#pragma once

#include <array>
#include <cstdint>

#include "tessivo/tessivo.h"

namespace demo {

constexpr int kToneSampleRate = 48000;
// Interleaved left/right pairs of one chunk.
constexpr int kChunkSampleFrames = TESSIVO_AUDIO_CHUNK_BYTES / (2 * sizeof(float));
using AudioChunk = std::array<float, 2 * kChunkSampleFrames>;

class ToneGenerator {
public:
    explicit ToneGenerator(int sampleRate = kToneSampleRate) : sampleRate_(sampleRate) {}

    // The next chunk, continuing the wave where the previous chunk left it.
    void FillNextChunk(AudioChunk& chunk);

private:
    int sampleRate_;
    std::int64_t sampleFrame_ = 0;
    double phase_ = 0;  // in turns, kept in [0, 1) so it stays exact over long runs
};

// Chunks that cover at least `seconds` of sound at `sampleRate`.
int ChunksFor(int seconds, int sampleRate = kToneSampleRate);

}  // namespace demo
