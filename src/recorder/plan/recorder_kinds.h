// The recorder's encoder kinds, one row each: what the pipe carries, what FFmpeg encodes it to,
// and the colour the output is tagged with; the kinds that can keep the frames' alpha have a
// second row, their first with the picture changed. The recorder and the encoder probe share
// them. The starters keep their own table (engine/encoder_kind.h), so that their command lines
// stay as they are.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/command_line_builder.h"
#include "recorder/stream/nut_writer.h"

namespace tessivo {

// What an output's pictures are, in FFmpeg's option values; every output names all four.
struct ColourTags {
    std::string_view range;      // -color_range
    std::string_view matrix;     // -colorspace
    std::string_view primaries;  // -color_primaries
    std::string_view transfer;   // -color_trc
};

// How the recorder gets a keyframe at least every keyframeIntervalMs out of the encoder.
enum class KeyframeRule {
    Forced,      // a forced keyframe is one a viewer can start from
    ForcedIdr,   // a forced keyframe must be asked to be an IDR frame, else it is a mere I frame
    EveryFrame,  // every frame is one (-g 1): FFV1 ignores a forced keyframe, ProRes has no other
};

// A row names its kind, codec, output pixel format and colours; the other fields have defaults.
struct RecorderKind {
    std::int32_t kind;  // the encoderKind value
    std::string_view videoCodec;
    std::string_view preset = "";  // not given
    std::int32_t crf = -1;         // -1: not given
    NutPictureFormat pipeFormat = NutPictureFormat::I420;
    // An I420 pipe's encoder (or its upload to the device) takes NV12 as it is: a host's NV12
    // goes into the pipe as NV12 instead of being converted to I420.
    bool takesNv12 = false;
    std::string_view outputPixelFormat;
    // The encoder takes pictures of even width and height only: the last column or row of an
    // odd size is repeated (by the conversion for I420, by FFmpeg's filters for RGBA).
    bool evenSize = false;
    ColourTags colours;
    std::string_view encoderOptions = "";  // after the codec, such as a profile
    // Before the input: the device a hardware encoder opens.
    std::string_view deviceOptions = "";
    // The last filter of the chain: frames into the device's memory.
    std::string_view uploadFilter = "";
    // Its encoder needs a device a machine may lack (a GPU's): probed before a recording starts.
    bool needsDevice = false;
    // Its encoder writes the colour of each frame, not the output's options, into its stream
    // (ProRes): a filter names it on the frames.
    bool colourOnFrames = false;
    KeyframeRule keyframes = KeyframeRule::Forced;
    // For a stream address: no lookahead or B-frames waiting on later frames.
    std::string_view lowLatencyOptions = "";
    // A row that keeps alpha: what the encoder needs after encoderOptions to code it.
    std::string_view alphaOptions = "";
    // A row that keeps alpha: its encoder codes the alpha as a second picture beside the first
    // (VP9), which of the containers only Matroska and WebM carry. Without it, the alpha is part of
    // the codec's own picture and goes wherever the codec goes.
    bool alphaBesideThePicture = false;
};

// The row of `kind`; H264's for a value that has none.
const RecorderKind& RecorderKindOf(std::int32_t kind);

// The row of `kind` that keeps the frames' alpha, the kind's own row in all but its picture; null
// for a kind that records opaque only.
const RecorderKind* RecorderAlphaKindOf(std::int32_t kind);

// The four output options that name the colours. The encoder writes them into its stream where the
// codec has room (H.264 and HEVC all four, VP9 its matrix and range), the muxer into the container
// where it has (Matroska and WebM, MP4 and MOV).
void AddColourTags(CommandLineBuilder& line, const ColourTags& colours);

// The filter that names the colours on every frame.
std::string ColourFilter(const ColourTags& colours);

}  // namespace tessivo
