#include "recorder/command/tee_syntax.h"

namespace tessivo {
namespace {

// FFmpeg's tokenizer trims these at the ends of every part it reads.
constexpr std::string_view kSpaces = " \n\t\r";

void AppendEscaped(std::string& out, std::string_view text, std::string_view special) {
    for (const char c : text) {
        if (special.find(c) != std::string_view::npos ||
            kSpaces.find(c) != std::string_view::npos) {
            out += '\\';
        }
        out += c;
    }
}

}  // namespace

void AppendTeeName(std::string& argument, std::string_view name) {
    AppendEscaped(argument, name, "\\'|");
}

void AppendTeeOptionValue(std::string& argument, std::string_view value) {
    std::string option;
    AppendEscaped(option, value, "\\':]");
    AppendTeeName(argument, option);
}

}  // namespace tessivo

namespace tessivo {

void AppendTeeOutput(std::string& argument, const OutputOptions& options, std::string_view name) {
    if (!argument.empty()) argument += '|';
    argument += '[';
    for (std::size_t i = 0; i < options.size(); ++i) {
        if (i > 0) argument += ':';
        argument += options[i].name;
        argument += '=';
        AppendTeeOptionValue(argument, options[i].value);
    }
    argument += ']';
    AppendTeeName(argument, name);
}

}  // namespace tessivo
