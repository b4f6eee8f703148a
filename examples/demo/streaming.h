// The demo's other road: stream the pattern live to an RTMP address instead of recording files.
#pragma once

#include "options.h"

namespace demo {

// Returns the program's exit status: 0 when every frame was sent and FFmpeg ended cleanly.
int RunStreaming(const DemoOptions& options);

}  // namespace demo
