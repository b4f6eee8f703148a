// FFmpeg's tee muxer reads its one output argument in two rounds: the argument splits into outputs
// at each '|', and an output's leading "[...]" into options at each ':' up to its ']', each round
// taking a '\' before any character, and text between single quotes, as it stands, and dropping
// unescaped spaces at either end. A host string written through these functions reaches FFmpeg
// exactly as it is and can add no output and no option.
#pragma once

#include <string>
#include <string_view>

#include "recorder/command/output_options.h"

namespace tessivo {

// Appends an output's name: the text after its options' ']', read by the first round only.
void AppendTeeName(std::string& argument, std::string_view name);

// Appends the value of an option inside an output's "[...]", read by both rounds.
void AppendTeeOptionValue(std::string& argument, std::string_view value);

// Appends one output of the tee, after a '|' unless it is the first: "[name=value:...]" and its
// name. An output without options keeps an empty "[]", so that a name starting with '[' is never
// read as options.
void AppendTeeOutput(std::string& argument, const OutputOptions& options, std::string_view name);

}  // namespace tessivo
