// Running a helper program (ffprobe) as a child of the demo and reading what it prints.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace demo {

// Runs `arguments` (the program first, looked up on PATH when it has no slash) with no shell,
// its standard error discarded, and returns its standard output. Nothing when it could not be
// started or did not exit with status 0.
std::optional<std::string> RunForOutput(const std::vector<std::string>& arguments);

}  // namespace demo
