#include "jobs/muxing_job.h"

#include "engine/argument_quoting.h"

namespace tessivo {

// Both inputs stand in the command even when empty. Without -y, FFmpeg asks before overwriting
// an existing output; its standard input is the null device, so it declines and exits.
std::string FlvMuxingCommandLine(const MuxingRequest& request) {
    std::string line;
    AppendQuoted(line, request.executablePath);
    line += " -i ";
    AppendQuoted(line, request.primaryInput);
    line += " -i ";
    AppendQuoted(line, request.secondInput);
    line += " -vcodec copy -pix_fmt yuv420p -f flv ";
    AppendOutputArgument(line, request.outputPath);
    return line;
}

namespace {

void SetGeneralMuxingFields(EncoderJob& job, const MuxingRequest& request) {
    job.executablePath = request.executablePath;
    job.primaryInput = request.primaryInput;
    job.secondInput = request.secondInput;
    job.videoCodec = "copy";
    job.videoBitrateKbps = request.videoBitrateKbps;
    job.outputPath = request.outputPath;
}

}  // namespace

ProcessSession* StartMuxingProcess(const MuxingRequest& request) noexcept {
    return RunOneShotJob([&request](EncoderJob& job) {
        if (request.flvOutput) {
            job.commandLine = FlvMuxingCommandLine(request);
        } else {
            SetGeneralMuxingFields(job, request);
            BuildCommandLine(job);
        }
    });
}

}  // namespace tessivo
