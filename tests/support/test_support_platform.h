// What the shared test helpers ask of the platform's own helpers.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

namespace tessivo::test {

// Creates a folder of a name no one else has under the system's temporary folder.
std::filesystem::path MakeScratchFolder();

// Runs the command through the system's shell, its standard output to be read from the stream.
FILE* OpenCommandPipe(const std::string& command);
void CloseCommandPipe(FILE* pipe);

}  // namespace tessivo::test
