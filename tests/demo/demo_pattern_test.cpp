// The demo's picture and sound: they move, they stay inside their buffers, and the sound's
// times land on its samples.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "feeding.h"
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

// The library reads a time as the sample frame it falls in: each chunk's time must fall on its
// first sample frame, and a microsecond earlier on the one before, or chunks overlap or part.
TEST(DemoTone, EachChunkTimeFallsOnItsFirstSampleFrame) {
    for (int rate : {8000, 44100, 48000, 96000}) {
        for (std::int64_t sampleFrame : {1LL, 1023LL, 1024LL, 44099LL, 1'000'000'007LL}) {
            const std::int64_t timeUs = demo::SampleFrameTimeUs(sampleFrame, rate);
            EXPECT_EQ(timeUs * rate / 1'000'000, sampleFrame) << rate << " Hz, " << sampleFrame;
            EXPECT_EQ((timeUs - 1) * rate / 1'000'000, sampleFrame - 1)
                << rate << " Hz, " << sampleFrame;
        }
    }
    EXPECT_EQ(demo::SampleFrameTimeUs(0, 48000), 0);
}

TEST(DemoTone, ChunksCoverTheWholeLength) {
    EXPECT_EQ(demo::ChunksFor(1), 47);  // 48000 / 1024 = 46.9
    EXPECT_EQ(demo::ChunksFor(5), 235);
    EXPECT_EQ(demo::ChunksFor(3, 1024), 3);
}

}  // namespace
