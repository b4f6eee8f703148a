// The checks of a recording's settings that need no FFmpeg: each gives the first refusal it finds,
// its reason naming the field or fields by their names in the public header and what they may be.
#pragma once

#include "recorder/plan/recorder_request.h"
#include "recorder/plan/refusal.h"

namespace tessivo {

// The highest audioSampleRate taken: FFmpeg's resampler goes far above it, but no sound device
// or file does.
inline constexpr std::int32_t kHighestSampleRate = 768'000;

// Numbers outside what their field can mean, and fields that cannot go together.
Refusal CheckFields(const RecorderRequest& request);

// Codecs (and alpha, and sound) that the output's container, the second output's FLV or the
// replay's MPEG-TS cannot carry, from the table in containers.h.
Refusal CheckContainers(const RecorderRequest& request);

// The program: the one named, which must be a program file, or else one Tessivo_FindFFmpeg finds,
// whose path goes into `program`. Throws std::bad_alloc.
Refusal CheckProgram(const RecorderRequest& request, std::string& program);

// The folders of the file outputs (the output, a second output that is a file), which must take a
// new file.
Refusal CheckOutputFolders(const RecorderRequest& request);

// All of the above, in that order; the program found goes into `program`. Throws std::bad_alloc.
Refusal CheckWithoutFFmpeg(const RecorderRequest& request, std::string& program);

}  // namespace tessivo
