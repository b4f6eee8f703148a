// The codec selector shared by recordings and image-sequence encodes.
#pragma once

#include <cstdint>

#include "engine/encoder_job.h"

namespace tessivo {

enum class EncoderKind : std::int32_t {
    H264 = 0,
    H264Nvenc = 1,
    H264Lossless = 2,
    Hevc = 3,
    HevcNvenc = 4,
    Ffv1 = 5,
    Vp8 = 6,
    Vp9 = 7,
};

// Writes the kind's output pixel format, codec and, for H264Lossless, preset and crf into the
// job, touching no other field. Every value outside 1..7 selects H264.
void ApplyEncoderKind(EncoderJob& job, std::int32_t kind);

}  // namespace tessivo
