/*
 * Turns a value into one quoted command-line argument, and takes a command line apart into
 * arguments again. Both directions count a whole run of backslashes before looking at the
 * character after it, since backslashes are special only when the run ends at a quote.
 */
#include "platform/argument_quoting.h"

#include <cstddef>

namespace tessivo::platform {
namespace {

constexpr char kQuote = '"';
constexpr char kBackslash = '\\';

bool IsSeparator(char c) { return c == ' ' || c == '\t'; }

std::size_t CountBackslashes(std::string_view text, std::size_t from) {
    std::size_t end = from;
    while (end < text.size() && text[end] == kBackslash) ++end;
    return end - from;
}

}  // namespace

void AppendQuoted(std::string& line, std::string_view value) {
    line += kQuote;
    std::size_t i = 0;
    while (i < value.size()) {
        std::size_t run = CountBackslashes(value, i);
        i += run;
        if (i == value.size()) {
            line.append(run * 2, kBackslash);  // they precede the closing quote
        } else if (value[i] == kQuote) {
            line.append(run * 2 + 1, kBackslash);
            line += kQuote;
            ++i;
        } else {
            line.append(run, kBackslash);
            line += value[i];
            ++i;
        }
    }
    line += kQuote;
}

std::string QuoteArgument(std::string_view value) {
    std::string quoted;
    AppendQuoted(quoted, value);
    return quoted;
}

std::vector<std::string> SplitCommandLine(std::string_view line) {
    std::vector<std::string> arguments;
    std::string current;
    bool inToken = false;
    bool inQuotes = false;
    std::size_t i = 0;
    while (i < line.size()) {
        char c = line[i];
        if (IsSeparator(c) && !inQuotes) {
            if (inToken) arguments.push_back(std::move(current));
            // A moved-from string has an unspecified value, so it must be cleared before the next
            // argument.
            current.clear();
            inToken = false;
            ++i;
            continue;
        }
        inToken = true;
        if (c == kBackslash) {
            std::size_t run = CountBackslashes(line, i);
            i += run;
            bool beforeQuote = i < line.size() && line[i] == kQuote;
            // Three backslashes before a quote give one and a literal quote; two give one and
            // leave the quote for the next pass, where it toggles quoting.
            current.append(beforeQuote ? run / 2 : run, kBackslash);
            if (beforeQuote && run % 2 == 1) {
                current += kQuote;
                ++i;
            }
        } else if (c == kQuote) {
            if (inQuotes && i + 1 < line.size() && line[i + 1] == kQuote) {
                current += kQuote;
                i += 2;
            } else {
                inQuotes = !inQuotes;
                ++i;
            }
        } else {
            current += c;
            ++i;
        }
    }
    // An unclosed quote is no error: the rest of the line, spaces included, ends up in the last
    // argument.
    if (inToken) arguments.push_back(std::move(current));
    return arguments;
}

}  // namespace tessivo::platform
