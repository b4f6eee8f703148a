// A short recording for the picture tests: the same frame a number of times at 25 fps, stopped
// and waited for until FFmpeg has finished the file.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tessivo/tessivo.h"

namespace tessivo::test {

// With the rate each frame keeps its slot, the last one too: FFmpeg 4.1 drops the last frame of
// an MP4 whose frames keep their own times.
::testing::AssertionResult RecordPacedFrames(const TessivoRecorderSettings& settings,
                                             const std::vector<std::uint8_t>& picture, int frames);

}  // namespace tessivo::test
