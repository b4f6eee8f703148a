// A recording's plan: its settings checked, its program found and its encoder kind chosen, probed
// and fallen back from where it cannot encode here; or the refusal that says why not.
#pragma once

#include <cstdint>
#include <string>

#include "recorder/plan/recorder_request.h"
#include "recorder/plan/refusal.h"

namespace tessivo {

struct RecorderPlan {
    std::string program;           // the FFmpeg program to run
    std::int32_t encoderKind = 0;  // the kind that encodes here: the host's or its fallback
    // Why the kind is not the one the host asked for, for the recorder's messages; empty when it
    // is.
    std::string encoderNote;
};

// Every check of the start, in order: the settings (recorder_checks.h), the program, the output
// folders, then for a kind whose device may be missing the probe and the fallback, whose own kind
// must suit the recording's containers too. Throws std::bad_alloc.
Refusal PlanRecording(const RecorderRequest& request, RecorderPlan& plan);

}  // namespace tessivo
