// BuildCommandLine: one option for each setting that is given, in a fixed order.
#include <string>
#include <string_view>

#include "engine/argument_quoting.h"
#include "engine/encoder_job.h"

namespace tessivo {
namespace {

// Host strings (paths and addresses) go through the safe quoting, so that no path can end its
// argument early or add an option. The other values are the library's own literals.
void AppendPath(std::string& line, std::string_view option, std::string_view path) {
    line += option;
    AppendQuoted(line, path);
}

void AppendText(std::string& line, std::string_view option, std::string_view value) {
    if (value.empty()) return;
    line += option;
    line += value;
}

void AppendNumber(std::string& line, std::string_view option, std::int32_t value,
                  std::int32_t notGiven = 0) {
    if (value == notGiven) return;
    line += option;
    line += std::to_string(value);
}

void AppendInputOptions(std::string& line, const EncoderJob& job) {
    AppendText(line, " -f ", job.inputFormat);
    AppendText(line, " -pix_fmt ", job.inputPixelFormat);
    AppendNumber(line, " -r ", job.inputFrameRate);
    if (job.width != 0 && job.height != 0) {
        line += " -s " + std::to_string(job.width) + "x" + std::to_string(job.height);
    }
    AppendNumber(line, " -ar ", job.audioSampleRate);
    AppendNumber(line, " -ac ", job.audioChannels);
}

void AppendInputs(std::string& line, const EncoderJob& job) {
    if (job.primaryInput.empty()) {
        line += " -i -";
    } else {
        AppendPath(line, " -i ", job.primaryInput);
    }
    if (!job.secondInput.empty()) AppendPath(line, " -i ", job.secondInput);
}

void AppendOutputOptions(std::string& line, const EncoderJob& job) {
    AppendText(line, " -pix_fmt ", job.outputPixelFormat);
    AppendText(line, " -vcodec ", job.videoCodec);
    AppendText(line, " -acodec ", job.audioCodec);
    AppendText(line, " -preset ", job.preset);
    AppendNumber(line, " -crf ", job.crf, -1);
    AppendText(line, " -vf ", job.videoFilter);
    AppendNumber(line, " -r ", job.outputFrameRate);
    if (job.videoBitrateKbps != 0) line += " -b:v " + std::to_string(job.videoBitrateKbps) + "k";
    AppendText(line, " -tune ", job.tune);
    AppendText(line, " -f ", job.outputFormat);
}

}  // namespace

EncoderJob& BuildCommandLine(EncoderJob& job) {
    if (job.executablePath.empty() || job.outputPath.empty()) return job;
    std::string line;
    AppendQuoted(line, job.executablePath);
    line += " -y";
    AppendInputOptions(line, job);
    AppendInputs(line, job);
    AppendOutputOptions(line, job);
    line += ' ';
    AppendOutputArgument(line, job.outputPath);
    job.commandLine = std::move(line);
    return job;
}

}  // namespace tessivo
