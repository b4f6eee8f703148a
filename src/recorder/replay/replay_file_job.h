// The one-shot FFmpeg run that makes a saved replay: the kept MPEG-TS copied stream for stream,
// as it is, into a file of the container its name asks for.
#pragma once

#include <string>
#include <string_view>

namespace tessivo {

struct ReplayFileRequest {
    std::string_view executablePath;
    std::string_view keptPath;      // the kept seconds, one MPEG-TS file
    std::string_view outputPath;    // the host's file: FFmpeg picks the container from its name
    bool indexBeforeMedia = false;  // MP4, MOV and their kin: the index first (streamable)
};

// Empty when a path is empty. Throws std::bad_alloc.
std::string ReplayFileCommandLine(const ReplayFileRequest& request);

}  // namespace tessivo
