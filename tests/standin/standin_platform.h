// What the stand-in encoder asks of its operating system.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tessivo::standin {

// The arguments as the program itself sees them, in UTF-8.
std::vector<std::string> Arguments(int argc, char** argv);

// The C runtime's file descriptors that are open at start, ascending and comma-separated.
std::string OpenDescriptors();

// What standard stream 0, 1 or 2 is connected to: "null", "pipe", "file", "closed" or
// "other".
const char* StandardStreamKind(int stream);

// Reads from standard input; 0 at its end or on an error.
std::size_t ReadStandardInput(unsigned char* buffer, std::size_t capacity);

void CloseStandardInput();

// Writes the bytes to standard error as they are, without line-end translation.
void WriteStandardError(const std::string& text);

// Writes the bytes to standard output as they are; false once they cannot all be written.
bool WriteStandardOutput(const unsigned char* bytes, std::size_t count);

// The signals that were blocked, ignored or caught by a handler when the program started, each a
// list of signal numbers, ascending and comma-separated, or "none". Windows has no such signals.
struct SignalState {
    std::string blocked;
    std::string ignored;
    std::string handled;
};
SignalState SignalsAtStart();

// From now on a SIGINT, the request to stop that FFmpeg answers, is caught, so that Interrupted()
// turns true; with `ignore` it is ignored instead. Windows has no such request: nothing changes.
void CatchInterrupt(bool ignore);
bool Interrupted();

}  // namespace tessivo::standin
