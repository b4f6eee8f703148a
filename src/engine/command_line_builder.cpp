/*
 * Grows one string from left to right, so the order of the calls is the order of the arguments.
 */
#include "engine/command_line_builder.h"

#include <utility>

#include "platform/argument_quoting.h"

namespace tessivo {

CommandLineBuilder::CommandLineBuilder(std::string_view executablePath) {
    platform::AppendQuoted(line_, executablePath);
}

CommandLineBuilder& CommandLineBuilder::Options(std::string_view text) {
    line_ += text;
    return *this;
}

CommandLineBuilder& CommandLineBuilder::Path(std::string_view option, std::string_view path) {
    line_ += option;
    platform::AppendQuoted(line_, path);
    return *this;
}

std::string CommandLineBuilder::FinishWithOutput(std::string_view outputPath) {
    line_ += ' ';
    // An output named "-a.mp4" is written after "-- ", while "-" alone has size 1 and skips this.
    if (outputPath.size() > 1 && outputPath.front() == '-') line_ += "-- ";
    platform::AppendQuoted(line_, outputPath);
    return std::move(line_);
}

// With both flags set, the vertical test comes first and the result is "vflip" alone.
std::string_view FlipFilter(bool flipVertical, bool flipHorizontal) {
    if (flipVertical) return "vflip";
    if (flipHorizontal) return "hflip";
    return "";
}

}  // namespace tessivo
