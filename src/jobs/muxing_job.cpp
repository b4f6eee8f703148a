#include "jobs/muxing_job.h"

#include "engine/command_line_builder.h"

namespace tessivo {

// Both inputs stand in the command even when empty. Without -y, FFmpeg asks before overwriting
// an existing output; its standard input is the null device, so it declines and exits.
std::string FlvMuxingCommandLine(const MuxingRequest& request) {
    return CommandLineBuilder(request.executablePath)
        .Path(" -i ", request.primaryInput)
        .Path(" -i ", request.secondInput)
        .Options(" -vcodec copy -pix_fmt yuv420p -f flv")
        .FinishWithOutput(request.outputPath);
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

void StartMuxingProcess(ProcessSession& session, const MuxingRequest& request) {
    RunOneShotJob(session, [&request](EncoderJob& job) {
        if (request.flvOutput) {
            job.commandLine = FlvMuxingCommandLine(request);
        } else {
            SetGeneralMuxingFields(job, request);
            BuildCommandLine(job);
        }
    });
}

}  // namespace tessivo
