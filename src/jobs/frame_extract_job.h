// Taking one scaled still out of a video at a whole-second offset.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "jobs/process_session.h"

namespace tessivo {

struct FrameExtractRequest {
    std::int32_t offsetSeconds = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::string_view outputPath;
    std::string_view inputPath;
    std::string_view executablePath;
};

// The extraction's fixed command line.
std::string ExtractCommandLine(const FrameExtractRequest& request);

// Tessivo_StartExtractProcess: returns once FFmpeg has exited or failed to start.
void StartExtractProcess(ProcessSession& session, const FrameExtractRequest& request);

}  // namespace tessivo
