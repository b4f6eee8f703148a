#include "jobs/file_restream_job.h"

#include <string>

#include "engine/argument_quoting.h"

namespace tessivo {

// -re before the input makes FFmpeg read the file in real time. The video is encoded again with
// low-latency settings; there is no -y and no audio option.
std::string RestreamCommandLine(const FileRestreamRequest& request) {
    std::string line;
    AppendQuoted(line, request.executablePath);
    line += " -re -i ";
    AppendQuoted(line, request.inputPath);
    line += " -vcodec libx264 -pix_fmt yuv420p -preset ultrafast -tune zerolatency -f flv ";
    AppendOutputArgument(line, request.outputPath);
    return line;
}

ProcessSession* StartFileRestreamProcess(const FileRestreamRequest& request) noexcept {
    return RunOneShotJob(
        [&request](EncoderJob& job) { job.commandLine = RestreamCommandLine(request); });
}

}  // namespace tessivo
