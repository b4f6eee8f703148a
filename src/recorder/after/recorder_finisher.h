// The library's own finisher: the outputs of recorders cleaned before they were complete are
// finished on a thread of the library's, so that a clean never waits for FFmpeg or a pass.
#pragma once

#include <string>

#include "platform/platform.h"
#include "recorder/after/after_exit.h"

namespace tessivo {

// Takes over the recording's FFmpeg, whose input has ended, and its pending finishing; returns at
// once. The thread waits for FFmpeg (and for the parts' writer to have read its output to the
// end), makes the pass or finishes the last part, removes the replay's folder and reaps both
// children, and ends once no recording is left. When the process exits first, the thread lets go
// of its children: FFmpeg still completes the fragmented output, a pass under way still writes
// its temporary file, which the next recording of that output removes, and a replay's folder
// stays in the system's temporary folder; only a recording in parts holds the exit until FFmpeg's
// output has ended, for FFmpeg writes it into the parts' writer, which must read it to its end.
// Without the memory or the thread this needs, FFmpeg is given up the same way (the output stays
// fragmented).
void HandToFinisher(platform::Process recording, AfterExit finishing) noexcept;

// Returns once the finisher holds no recording of `outputPath`: a new recording of that output
// must not be read by an earlier one's pass, nor replaced by its rename.
void AwaitFinisherOf(const std::string& outputPath) noexcept;

}  // namespace tessivo
