// The demo's main road: record the pattern and the tone together in one recorder, copy the
// picture into Matroska with the muxing job, take a thumbnail, and report.
#pragma once

#include "options.h"

namespace demo {

// Returns the program's exit status: 0 when every file was written, 1 otherwise.
int RunRecording(const DemoOptions& options);

// Kilobits per second for a frame size and rate: about 0.1 bit per pixel, at least 300.
int VideoBitrateKbps(const DemoOptions& options);

}  // namespace demo
