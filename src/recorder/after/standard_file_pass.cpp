#include "recorder/after/standard_file_pass.h"

#include <string>

#include "engine/command_line_builder.h"
#include "recorder/command/output_options.h"

namespace tessivo {

// -copyts keeps every time as the fragments have it: the header written with the first fragment
// already gives each stream's start offset (B-frames, the audio encoder's priming), which FFmpeg
// would otherwise shift away and the output would start later than FFmpeg's plain file does.
// FFmpeg 4.1 reads the fragments' packets without their durations and would end the picture's
// edit list at the last frame's start, one frame short; the rate gives every frame its length
// again (FFmpeg 5.1 reads the durations, and the rate changes nothing there). faststart puts the
// index before the media once the copy is done. A file whose fragments were finished with chapter
// marks first has their text track as a data stream, which the copy leaves out: FFmpeg writes
// the chapters anew from the marks it reads.
std::string StandardFileCommandLine(const StandardFileRequest& request) {
    if (request.executablePath.empty() || request.fragmentedPath.empty() ||
        request.temporaryPath.empty()) {
        return {};
    }
    CommandLineBuilder line(request.executablePath);
    line.Options(" -hide_banner -y").Path(" -i ", FileArgument(request.fragmentedPath));
    line.Options(" -map 0 -map -0:d? -c copy -copyts");
    if (request.frameRateNum > 0 && request.frameRateDen > 0) {
        line.Options(" -r:v ")
            .Options(std::to_string(request.frameRateNum))
            .Options("/")
            .Options(std::to_string(request.frameRateDen));
    }
    line.Options(" -movflags +faststart");
    if (!request.outputFormat.empty()) line.Path(" -f ", request.outputFormat);
    return line.FinishWithOutput(FileArgument(request.temporaryPath));
}

std::string StandardFileTemporaryPath(std::string_view outputPath) {
    constexpr std::string_view kMark = ".tessivo-finishing";
    const std::size_t separator = outputPath.find_last_of("/\\");
    const std::size_t nameStart = separator == std::string_view::npos ? 0 : separator + 1;
    std::size_t dot = outputPath.find_last_of('.');
    // A name's leading dot starts a hidden name, not an extension.
    if (dot == std::string_view::npos || dot <= nameStart) dot = outputPath.size();
    std::string path(outputPath.substr(0, dot));
    path += kMark;
    path += outputPath.substr(dot);
    return path;
}

}  // namespace tessivo
