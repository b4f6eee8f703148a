// The codec selector shared by recordings and image-sequence encodes.
#pragma once

#include <cstdint>
#include <string_view>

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

// The output options a kind selects; an empty string or a crf of -1 is not given.
struct EncoderKindOptions {
    std::string_view outputPixelFormat;
    std::string_view videoCodec;
    std::string_view preset;
    std::int32_t crf = -1;
};

// Every value outside 1..7 selects H264.
EncoderKindOptions OptionsOfEncoderKind(std::int32_t kind);

// The kind a value selects: itself for 0..7, H264 for any other.
std::int32_t SelectedEncoderKind(std::int32_t kind);

// Writes the kind's output pixel format, codec and, for H264Lossless, preset and crf into the
// job, touching no other field.
void ApplyEncoderKind(EncoderJob& job, std::int32_t kind);

}  // namespace tessivo
