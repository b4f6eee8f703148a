#include "sessions/live_relay_session.h"

#include <new>

#include "engine/argument_quoting.h"
#include "engine/file_feed.h"

namespace tessivo {

std::string RelayCommandLine(std::string_view executablePath, std::string_view outputPath) {
    std::string line;
    AppendQuoted(line, executablePath);
    // -re and the first -f flv describe the input: FLV on standard input, read at its own rate.
    line +=
        " -re -f flv -i - -vcodec libx264 -preset ultrafast -pix_fmt yuv420p"
        " -tune zerolatency -f flv ";
    AppendOutputArgument(line, outputPath);
    return line;
}

PipeSession* StartLiveRelay(std::string_view outputPath, std::string_view executablePath) noexcept {
    return StartPipeSession(
        [&](EncoderJob& job) { job.commandLine = RelayCommandLine(executablePath, outputPath); });
}

bool SendFile(PipeSession* session, std::string_view filePath) noexcept {
    if (session == nullptr) return false;
    try {
        if (!WriteFileToPipe(*session->job, std::string(filePath))) return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
    CountCompletedWrite(*session);
    return true;
}

}  // namespace tessivo
