// Encoding a numbered sequence of images on disk into one video.
#pragma once

#include <cstdint>
#include <string_view>

#include "jobs/process_session.h"

namespace tessivo {

struct SequenceEncodeRequest {
    std::int32_t encoderKind = 0;
    std::int32_t inputFrameRate = 0;  // 0: FFmpeg's default
    std::string_view outputPath;
    std::string_view inputPattern;  // FFmpeg's image2 pattern, e.g. frame%04d.png
    std::string_view executablePath;
};

// Tessivo_StartSeqEncodeProcess: returns once FFmpeg has exited or failed to start.
void StartSeqEncodeProcess(ProcessSession& session, const SequenceEncodeRequest& request);

}  // namespace tessivo
