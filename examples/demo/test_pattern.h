// The demo's picture: what a game would render, drawn on the CPU into an RGBA buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace demo {

// Bytes of one RGBA frame, top row first, four bytes a pixel.
std::size_t FrameBytes(int width, int height);

// Draws frame number `frame` of a pattern that moves at `frameRate`: scrolling colour bands, a
// bouncing square, a disc circling the centre, the frame number in large digits, and a bar that
// flashes during the first tenth of every second, while the tone beeps. `rgba` holds
// FrameBytes(width, height) bytes.
void RenderTestPattern(std::span<std::uint8_t> rgba, int width, int height, int frame,
                       int frameRate);

}  // namespace demo
