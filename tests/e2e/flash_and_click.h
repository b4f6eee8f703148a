// A recording marked for checking sync: black video with a white frame at every whole second,
// and silence with a short 1 kHz click at the same instants. Read back from the finished file,
// each click's distance from its flash is how far the sound has moved from the picture.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tessivo::test {

// Whether frame `index` of a video at `framesPerSecond` starts a whole second.
bool IsFlashFrame(int index, int framesPerSecond);

// A frame of width x height RGBA: white for a flash, black otherwise.
std::vector<std::uint8_t> MarkFrame(std::int32_t width, std::int32_t height, bool flash);

// `sampleFrames` frames of `channels` interleaved floats, the first being sample `firstSample`
// of the recording: silence, but for a click of a `hz` tone in every channel from each whole
// second on.
std::vector<float> ClickSamples(std::int64_t firstSample, std::int32_t sampleFrames,
                                std::int32_t sampleRate, std::int32_t channels, double hz = 1000);

// The marks a finished file shows, in seconds of its timeline: each stream's decoded data placed
// by its own timestamps, so that a stream that starts later counts as later.
struct Marks {
    std::vector<double> flashes;  // the first white frame of each run of white frames
    std::vector<double> clicks;   // the onset of each click
    int whiteFrames = 0;
};

// The flashes of the first video stream and the clicks of the sound stream `audioStream`.
Marks ReadMarks(const std::string& path, int audioStream = 0);

// The sound stream `audioStream` decoded to one channel of 32-bit floats at its own rate.
std::vector<float> DecodeMonoFloats(const std::string& path, int audioStream = 0);

// Success when the file shows `expected` flashes and as many clicks, and every click starts
// within one frame at `framesPerSecond` of its flash; the failure lists each click's offset.
::testing::AssertionResult ClicksOnFlashes(const Marks& marks, int expected, int framesPerSecond);

// Each click's time minus its flash's; empty when the counts differ.
std::vector<double> ClickOffsets(const Marks& marks);

// The video stream's r_frame_rate as ffprobe writes it, such as "30/1".
std::string VideoFrameRate(const std::string& path);

}  // namespace tessivo::test
