// The FFmpeg line that makes a recording.
#pragma once

#include <string>
#include <string_view>

#include "recorder/plan/recorder_request.h"

namespace tessivo {

// FFmpeg's filter graph (for -filter_complex) that mixes the request's sound tracks, the input's
// sound streams, into one labelled `output` ("[sound]"), each track at its own level whichever
// tracks are sounding or have ended, each first following its timestamps as a single track does.
// The same graph serves FFmpeg 4.1 and 5.1. Throws std::bad_alloc.
std::string SoundMixGraph(const RecorderRequest& request, std::string_view output);

// FFmpeg reading NUT from standard input and writing the requested streams, in the container's
// crash-safe form unless plainOutput is set; empty when the program or the output is empty. Throws
// std::bad_alloc.
std::string RecorderCommandLine(const RecorderRequest& request);

}  // namespace tessivo
