// Quoting of host strings into a command line, and splitting a command line back into
// arguments, both by the rules the Windows C runtime and CommandLineToArgvW read. The two are
// each other's inverse: splitting a line that holds QuoteArgument(s) as one token yields s.
// Windows starts a child from the line itself; POSIX starts it from the split, so that the child
// sees the same arguments on both. Free of OS calls, so every layer may use it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tessivo::platform {

// Appends `value` as one double-quoted argument: `"` becomes `\"`, and backslashes that precede
// a `"` or the closing quote are doubled. A value with neither stands between the quotes as it is.
void AppendQuoted(std::string& line, std::string_view value);
std::string QuoteArgument(std::string_view value);

// Splits at spaces and tabs outside quotes. 2n backslashes before `"` give n and the quote
// toggles quoting; 2n+1 give n and a literal `"`; other backslashes are literal; `""` inside
// quotes is a literal `"` (never produced by AppendQuoted); a quoted empty pair is an argument.
std::vector<std::string> SplitCommandLine(std::string_view line);

}  // namespace tessivo::platform
