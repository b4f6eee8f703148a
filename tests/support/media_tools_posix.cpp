/*
 * Runs the tools through the shell: RunLibraryFfmpeg puts the program's name before the arguments
 * and hands them to RunTool, which builds one command line for RunCommand.
 */
#include "support/media_tools.h"
#include "support/test_support.h"

namespace tessivo::test {

const char* LibraryFfmpeg() { return "ffmpeg"; }

const char* LibraryFfmpegPath() { return "/usr/bin/ffmpeg"; }

std::string RunLibraryFfmpeg(const std::vector<std::string>& arguments) {
    std::vector<std::string> command{LibraryFfmpeg()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return RunTool(command);
}

std::string RunTool(const std::vector<std::string>& arguments) {
    std::string command;
    for (const std::string& argument : arguments) {
        if (!command.empty()) command += ' ';
        // Quoted one by one, so that a space inside an argument does not split it.
        command += ShellQuote(argument);
    }
    return RunCommand(command);
}

std::string ToolPath(const std::string& path) { return path; }

}  // namespace tessivo::test
