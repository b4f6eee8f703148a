// What a starter's child must see, derived from the row's golden command line: for tests of the
// internals, which may split a line as the library does.
#pragma once

#include <string>
#include <vector>

#include "platform/argument_quoting.h"
#include "support/starters.h"

namespace tessivo::test {

// The arguments after the program that the child of `row` started with `args` sees: the golden
// line's, with the default strings replaced by the ones given, and the "--" that tells FFmpeg an
// output which would read as an option is a file name.
inline std::vector<std::string> ExpectedArguments(const Starter& row, const StartArgs& args) {
    const StartArgs defaults;
    std::vector<std::string> arguments = platform::SplitCommandLine(row.golden);
    arguments.erase(arguments.begin());
    for (std::string& argument : arguments) {
        if (argument == defaults.input) argument = args.input;
        else if (argument == defaults.secondInput) argument = args.secondInput;
    }
    const std::string output = args.output;
    arguments.pop_back();
    if (output.size() > 1 && output.front() == '-') arguments.push_back("--");
    arguments.push_back(output);
    return arguments;
}

}  // namespace tessivo::test
