#include "jobs/file_restream_job.h"

#include <string>

#include "engine/command_line_builder.h"

namespace tessivo {

// -re before the input makes FFmpeg read the file in real time. The video is encoded again with
// low-latency settings; there is no -y and no audio option.
std::string RestreamCommandLine(const FileRestreamRequest& request) {
    return CommandLineBuilder(request.executablePath)
        .Path(" -re -i ", request.inputPath)
        .Options(" -vcodec libx264 -pix_fmt yuv420p -preset ultrafast -tune zerolatency -f flv")
        .FinishWithOutput(request.outputPath);
}

void StartFileRestreamProcess(ProcessSession& session, const FileRestreamRequest& request) {
    RunOneShotJob(session,
                  [&request](EncoderJob& job) { job.commandLine = RestreamCommandLine(request); });
}

}  // namespace tessivo
