/*
 * Makes the tone chunk by chunk, carrying sample count and phase between calls, and works out how
 * many chunks a duration needs.
 */
#include "tone.h"

#include <bit>
#include <cmath>
#include <numbers>

namespace demo {

// The session's samples are little-endian floats; this host writes its own floats as they are.
static_assert(std::endian::native == std::endian::little);

void ToneGenerator::FillNextChunk(AudioChunk& chunk) {
    for (int i = 0; i < kChunkSampleFrames; ++i, ++sampleFrame_) {
        const bool beeping = sampleFrame_ % sampleRate_ < sampleRate_ / 10;
        const double frequency = beeping ? 880.0 : 440.0;
        const float sample = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * phase_));
        chunk[2 * i] = sample;
        chunk[2 * i + 1] = sample;
        // Advancing the phase step by step keeps the wave continuous when the frequency changes.
        phase_ += frequency / sampleRate_;
        phase_ -= std::floor(phase_);
    }
}

int ChunksFor(int seconds, int sampleRate) {
    const std::int64_t sampleFrames = static_cast<std::int64_t>(seconds) * sampleRate;
    // Rounds up: one second at 48000 is 46.875 chunks, so 47.
    return static_cast<int>((sampleFrames + kChunkSampleFrames - 1) / kChunkSampleFrames);
}

}  // namespace demo
