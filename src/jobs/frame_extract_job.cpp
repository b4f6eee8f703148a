#include "jobs/frame_extract_job.h"

#include <string>

#include "engine/argument_quoting.h"

namespace tessivo {

// Every option follows the input, so the offset, the single frame and the size apply to the
// output: FFmpeg decodes up to the offset instead of seeking. The numbers go in unchecked.
std::string ExtractCommandLine(const FrameExtractRequest& request) {
    std::string line;
    AppendQuoted(line, request.executablePath);
    line += " -i ";
    AppendQuoted(line, request.inputPath);
    line += " -y -f image2 -ss  " + std::to_string(request.offsetSeconds);
    line += " -vframes 1 -s " + std::to_string(request.width) + "x" +
            std::to_string(request.height) + " ";
    AppendOutputArgument(line, request.outputPath);
    return line;
}

ProcessSession* StartExtractProcess(const FrameExtractRequest& request) noexcept {
    return RunOneShotJob(
        [&request](EncoderJob& job) { job.commandLine = ExtractCommandLine(request); });
}

}  // namespace tessivo
