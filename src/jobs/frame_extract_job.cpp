#include "jobs/frame_extract_job.h"

#include <string>

#include "engine/command_line_builder.h"

namespace tessivo {

// Every option follows the input, so the offset, the single frame and the size apply to the
// output: FFmpeg decodes up to the offset instead of seeking. The numbers go in unchecked.
std::string ExtractCommandLine(const FrameExtractRequest& request) {
    return CommandLineBuilder(request.executablePath)
        .Path(" -i ", request.inputPath)
        .Options(" -y -f image2 -ss  " + std::to_string(request.offsetSeconds))
        .Options(" -vframes 1 -s " + std::to_string(request.width) + "x" +
                 std::to_string(request.height))
        .FinishWithOutput(request.outputPath);
}

void StartExtractProcess(ProcessSession& session, const FrameExtractRequest& request) {
    RunOneShotJob(session,
                  [&request](EncoderJob& job) { job.commandLine = ExtractCommandLine(request); });
}

}  // namespace tessivo
