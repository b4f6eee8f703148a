// Re-streaming a recorded file to a live endpoint at the file's own pace.
#pragma once

#include <string>
#include <string_view>

#include "jobs/process_session.h"

namespace tessivo {

struct FileRestreamRequest {
    std::string_view outputPath;  // the endpoint's address
    std::string_view inputPath;
    std::string_view executablePath;
};

// The restream's fixed command line.
std::string RestreamCommandLine(const FileRestreamRequest& request);

// Tessivo_StartLiveStreamProcess_Deprecated: returns once FFmpeg has exited or failed to start,
// about as long after the call as the file plays.
void StartFileRestreamProcess(ProcessSession& session, const FileRestreamRequest& request);

}  // namespace tessivo
