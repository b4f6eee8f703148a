// BuildCommandLine: one option for each setting that is given, in a fixed order.
#include <string>
#include <string_view>

#include "engine/command_line_builder.h"
#include "engine/encoder_job.h"

namespace tessivo {
namespace {

// The library's own literals and numbers; host strings (paths and addresses) go through
// CommandLineBuilder::Path, so that no path can end its argument early or add an option.
void AddText(CommandLineBuilder& line, std::string_view option, std::string_view value) {
    // Leaves out the option together with its value; an option written alone would make FFmpeg
    // take the next word as its value.
    if (value.empty()) return;
    line.Options(option).Options(value);
}

// The value that means "not given" can be chosen, because 0 is a real setting for some options.
void AddNumber(CommandLineBuilder& line, std::string_view option, std::int32_t value,
               std::int32_t notGiven = 0) {
    if (value == notGiven) return;
    line.Options(option).Options(std::to_string(value));
}

// FFmpeg applies options to the next file named after them, so these must come before the first
// -i. The second input gets none of them.
void AddInputOptions(CommandLineBuilder& line, const EncoderJob& job) {
    AddText(line, " -f ", job.inputFormat);
    AddText(line, " -pix_fmt ", job.inputPixelFormat);
    AddNumber(line, " -r ", job.inputFrameRate);
    // Both sides are needed: 1920 and 1080 give " -s 1920x1080", while 1920 and 0 give no size at
    // all.
    if (job.width != 0 && job.height != 0) {
        line.Options(" -s " + std::to_string(job.width) + "x" + std::to_string(job.height));
    }
    AddNumber(line, " -ar ", job.audioSampleRate);
    AddNumber(line, " -ac ", job.audioChannels);
}

void AddInputs(CommandLineBuilder& line, const EncoderJob& job) {
    if (job.primaryInput.empty()) {
        // FFmpeg reads "-" as its standard input, which is where a job's pipe is connected.
        line.Options(" -i -");
    } else {
        line.Path(" -i ", job.primaryInput);
    }
    if (!job.secondInput.empty()) line.Path(" -i ", job.secondInput);
}

// Has to follow the inputs: -r, -f and -pix_fmt appear in both groups, and only their place makes
// them output settings here.
void AddOutputOptions(CommandLineBuilder& line, const EncoderJob& job) {
    AddText(line, " -pix_fmt ", job.outputPixelFormat);
    AddText(line, " -vcodec ", job.videoCodec);
    AddText(line, " -acodec ", job.audioCodec);
    AddText(line, " -preset ", job.preset);
    // A crf of 0 is written; only -1 leaves it out.
    AddNumber(line, " -crf ", job.crf, -1);
    AddText(line, " -vf ", job.videoFilter);
    AddNumber(line, " -r ", job.outputFrameRate);
    if (job.videoBitrateKbps != 0) {
        line.Options(" -b:v " + std::to_string(job.videoBitrateKbps) + "k");
    }
    AddText(line, " -tune ", job.tune);
    AddText(line, " -f ", job.outputFormat);
}

}  // namespace

EncoderJob& BuildCommandLine(EncoderJob& job) {
    if (job.executablePath.empty() || job.outputPath.empty()) return job;
    CommandLineBuilder line(job.executablePath);
    line.Options(" -y");
    AddInputOptions(line, job);
    AddInputs(line, job);
    AddOutputOptions(line, job);
    job.commandLine = line.FinishWithOutput(job.outputPath);
    return job;
}

}  // namespace tessivo
