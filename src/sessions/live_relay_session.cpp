/*
 * Starts an FFmpeg that takes FLV from its input pipe, encodes the video with x264 for low delay
 * and sends FLV to the output, then feeds it whole files. StartLiveRelay has to come before
 * SendFile, which writes to the pipe of the same job.
 */
#include "sessions/live_relay_session.h"

#include <new>

#include "engine/command_line_builder.h"
#include "engine/file_feed.h"
#include "engine/launcher.h"

namespace tessivo {

// -re and the first -f flv describe the input: FLV on standard input, read at its own rate.
std::string RelayCommandLine(std::string_view executablePath, std::string_view outputPath) {
    return CommandLineBuilder(executablePath)
        .Options(
            " -re -f flv -i - -vcodec libx264 -preset ultrafast -pix_fmt yuv420p"
            " -tune zerolatency -f flv")
        .FinishWithOutput(outputPath);
}

void StartLiveRelay(PipeSession& session, std::string_view outputPath,
                    std::string_view executablePath) {
    session.job->commandLine = RelayCommandLine(executablePath, outputPath);
    LaunchWithInputPipe(*session.job);
}

bool SendFile(PipeSession& session, std::string_view filePath) noexcept {
    try {
        // Copying the path may throw, and an exception leaving this noexcept function would end
        // the process, so running out of memory becomes a plain false.
        if (!WriteFileToPipe(*session.job, std::string(filePath))) return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
    CountCompletedWrite(session);
    return true;
}

}  // namespace tessivo
