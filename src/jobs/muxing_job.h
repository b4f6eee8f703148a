// Joining a video and a second input into one output, the video copied as it is.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "jobs/process_session.h"

namespace tessivo {

struct MuxingRequest {
    std::int32_t videoBitrateKbps = 0;  // general mode only
    std::string_view outputPath;
    std::string_view primaryInput;
    std::string_view secondInput;
    std::string_view executablePath;
    // A fixed FLV command with no -y instead of the general synthesis.
    bool flvOutput = false;
};

// The fixed command line of FLV muxing (flvOutput set).
std::string FlvMuxingCommandLine(const MuxingRequest& request);

// Tessivo_StartMuxingProcess: returns once FFmpeg has exited or failed to start.
void StartMuxingProcess(ProcessSession& session, const MuxingRequest& request);

}  // namespace tessivo
