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
