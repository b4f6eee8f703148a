#include "recorder/command/output_options.h"

namespace tessivo {

void AddArguments(CommandLineBuilder& line, const OutputOptions& options) {
    for (const Option& option : options) {
        line.Options(" -").Options(option.name);
        if (option.fromHost) {
            line.Path(" ", option.value);
        } else {
            line.Options(" ").Options(option.value);
        }
    }
}

std::string FileArgument(std::string_view path) {
    std::string argument = "file:";
    argument += path;
    return argument;
}

}  // namespace tessivo
