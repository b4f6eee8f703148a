// The demo's picture and sound: they move, they stay inside their buffers, and the flash of the
// picture comes with the beep of the tone.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "test_pattern.h"
#include "tone.h"

namespace {

std::vector<std::uint8_t> Render(int width, int height, int frame, int frameRate = 30) {
    // Guard bytes after the frame show a write past its end.
    std::vector<std::uint8_t> rgba(demo::FrameBytes(width, height) + 64, 0xAB);
    demo::RenderTestPattern(std::span(rgba).first(demo::FrameBytes(width, height)), width, height,
                            frame, frameRate);
    return rgba;
}

TEST(DemoPattern, EveryFrameDiffersFromTheLastAndTheSameFrameIsDrawnAlike) {
    for (int frame : {0, 1, 29, 30, 9999, 10000}) {
        EXPECT_NE(Render(64, 48, frame), Render(64, 48, frame + 1)) << frame;
    }
    EXPECT_EQ(Render(64, 48, 42), Render(64, 48, 42));
}

TEST(DemoPattern, FillsEveryPixelOpaqueAndNothingBeyondAtAnySize) {
    for (auto [width, height] : {std::pair{16, 16}, {1280, 720}, {7680, 16}, {16, 4320}}) {
        const auto rgba = Render(width, height, 77);
        const std::size_t bytes = demo::FrameBytes(width, height);
        for (std::size_t alpha = 3; alpha < bytes; alpha += 4) {
            ASSERT_EQ(rgba[alpha], 255) << width << "x" << height << " at byte " << alpha;
        }
        for (std::size_t guard = bytes; guard < rgba.size(); ++guard) {
            ASSERT_EQ(rgba[guard], 0xAB) << width << "x" << height;
        }
    }
}

// The flash bar covers the bottom rows during the first tenth of each second.
bool Flashing(int frame, int frameRate) {
    const int width = 64, height = 48;
    const auto rgba = Render(width, height, frame, frameRate);
    const std::uint8_t* corner = &rgba[demo::FrameBytes(width, height) - 4];
    return corner[0] == 255 && corner[1] == 220 && corner[2] == 0;
}

bool Beeping(const demo::AudioChunk& chunk, int sampleFrame) {
    // 880 Hz beeps, 440 Hz hums: count sign changes over the next 480 samples (10 ms).
    int changes = 0;
    for (int i = sampleFrame; i < sampleFrame + 480; ++i) {
        changes += (chunk[2 * i] < 0) != (chunk[2 * i + 2] < 0);
    }
    return changes > 13;
}

TEST(DemoPattern, TheFlashAndTheBeepKeepTime) {
    for (int frameRate : {30, 25, 60}) {
        for (int frame = 0; frame < 2 * frameRate; ++frame) {
            EXPECT_EQ(Flashing(frame, frameRate), frame % frameRate < frameRate / 10)
                << frame << " at " << frameRate << " fps";
        }
    }
    // 47 chunks hold a second and a bit; 480-sample windows that fit in a chunk.
    demo::ToneGenerator tone;
    demo::AudioChunk chunk;
    long long sampleFrame = 0;
    for (int index = 0; index < 47; ++index, sampleFrame += demo::kChunkSampleFrames) {
        tone.FillNextChunk(chunk);
        for (int offset = 0; offset + 481 <= demo::kChunkSampleFrames; offset += 481) {
            const long long at = (sampleFrame + offset) % demo::kToneSampleRate;
            if (at + 480 <= 4800 || (at >= 4800 && at + 480 <= demo::kToneSampleRate)) {
                EXPECT_EQ(Beeping(chunk, offset), at < 4800) << "sample " << sampleFrame + offset;
            }
        }
    }
}

TEST(DemoTone, TheWaveRunsOnAcrossChunksWithoutAJump) {
    demo::ToneGenerator tone;
    demo::AudioChunk chunk;
    float previous = 0;
    // A 880 Hz wave at 0.3 moves at most 0.3 * 2 pi * 880 / 48000 = 0.035 a sample.
    for (int index = 0; index < 100; ++index) {
        tone.FillNextChunk(chunk);
        for (int i = 0; i < demo::kChunkSampleFrames; ++i) {
            ASSERT_EQ(chunk[2 * i], chunk[2 * i + 1]);
            ASSERT_LE(std::fabs(chunk[2 * i]), 0.3f);
            ASSERT_LE(std::fabs(chunk[2 * i] - previous), 0.036f) << "chunk " << index << ", " << i;
            previous = chunk[2 * i];
        }
    }
}

TEST(DemoTone, ChunksCoverTheWholeLength) {
    EXPECT_EQ(demo::ChunksFor(1), 47);  // 48000 / 1024 = 46.9
    EXPECT_EQ(demo::ChunksFor(5), 235);
    EXPECT_EQ(demo::ChunksFor(3, 1024), 3);
}

}  // namespace
