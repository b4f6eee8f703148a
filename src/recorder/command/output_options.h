// The options of one output, built once and then written either as FFmpeg's arguments before that
// output or inside its "[...]" among the outputs of the tee: never read back from either.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/command_line_builder.h"

namespace tessivo {

struct Option {
    std::string name;  // FFmpeg's name, without the '-'
    std::string value;
    // A host's string goes as one quoted argument; the library's own values go as they stand.
    bool fromHost = false;
};

using OutputOptions = std::vector<Option>;

// Appends the options as arguments: " -name value" each.
void AddArguments(CommandLineBuilder& line, const OutputOptions& options);

// What FFmpeg takes as a file, whatever its name looks like: "file:" and the name, so that no
// name is read as a protocol (tee:, pipe:, a drive letter's "d:"). Throws std::bad_alloc.
std::string FileArgument(std::string_view path);

}  // namespace tessivo
