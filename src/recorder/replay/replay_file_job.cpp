#include "recorder/replay/replay_file_job.h"

#include "engine/command_line_builder.h"
#include "recorder/command/output_options.h"

namespace tessivo {

// The transport stream starts at a keyframe with every stream's times as they were recorded;
// FFmpeg moves the copy's start to 0.
std::string ReplayFileCommandLine(const ReplayFileRequest& request) {
    if (request.executablePath.empty() || request.keptPath.empty() || request.outputPath.empty()) {
        return {};
    }
    CommandLineBuilder line(request.executablePath);
    line.Options(" -hide_banner -y -f mpegts").Path(" -i ", FileArgument(request.keptPath));
    line.Options(" -map 0 -c copy");
    if (request.indexBeforeMedia) line.Options(" -movflags +faststart");
    return line.FinishWithOutput(FileArgument(request.outputPath));
}

}  // namespace tessivo
