// The recorder's encoder kinds, one row each: what the pipe carries, what FFmpeg encodes it to,
// and the colour the output is tagged with. The starters keep their own table
// (engine/encoder_kind.h), so that their command lines stay as they are.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/command_line_builder.h"
#include "engine/nut_writer.h"

namespace tessivo {

// What an output's pictures are, in FFmpeg's option values; every output names all four.
struct ColourTags {
    std::string_view range;      // -color_range
    std::string_view matrix;     // -colorspace
    std::string_view primaries;  // -color_primaries
    std::string_view transfer;   // -color_trc
};

// A row names its kind, codec, output pixel format and colours; the other fields have defaults.
struct RecorderKind {
    std::int32_t kind;  // the encoderKind value
    std::string_view videoCodec;
    std::string_view preset = "";  // not given
    std::int32_t crf = -1;         // -1: not given
    NutPictureFormat pipeFormat = NutPictureFormat::I420;
    std::string_view outputPixelFormat;
    // The encoder takes 4:2:0 pictures of even width and height only: the conversion repeats the
    // last column or row of an odd size.
    bool evenSize = false;
    ColourTags colours;
};

// The row of `kind`; H264's for a value that has none.
const RecorderKind& RecorderKindOf(std::int32_t kind);

// The four output options that name the colours. The encoder writes them into its stream where the
// codec has room (H.264 and HEVC all four, VP9 its matrix and range), the muxer into the container
// where it has (Matroska and WebM, MP4 and MOV).
void AddColourTags(CommandLineBuilder& line, const ColourTags& colours);

}  // namespace tessivo
