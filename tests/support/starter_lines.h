// What a starter's child must see, derived from the row's golden command line: for tests of the
// internals, which may split a line as the library does.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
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
        if (argument == defaults.input)
            argument = args.input;
        else if (argument == defaults.secondInput)
            argument = args.secondInput;
    }
    const std::string output = args.output;
    arguments.pop_back();
    if (output.size() > 1 && output.front() == '-') arguments.push_back("--");
    arguments.push_back(output);
    return arguments;
}

// The row of the starters' table with this name.
inline const Starter& StarterNamed(std::string_view name) {
    for (const Starter& row : kStarters) {
        if (name == row.name) return row;
    }
    throw std::invalid_argument("no starter of that name");
}

// A change to a golden line: the first `from` after the previous change becomes `to`.
struct Edit {
    std::string_view from;
    std::string_view to;
};

// The golden line of the named row with the edits made in order; an edit that finds nothing
// leaves a mark that no line of the library's can equal.
inline std::string GoldenWith(std::string_view name, const std::vector<Edit>& edits) {
    std::string line = StarterNamed(name).golden;
    std::size_t from = 0;
    for (const Edit& edit : edits) {
        const std::size_t at = line.find(edit.from, from);
        if (at == std::string::npos)
            return "<no " + std::string(edit.from) + " in the golden line>";
        line.replace(at, edit.from.size(), edit.to);
        from = at + edit.to.size();
    }
    return line;
}

}  // namespace tessivo::test
