// Text between the library's 8-bit strings and the wide strings of Windows' own calls. Included
// only by the Windows implementation files of the platform layer.
#pragma once

#include <string>
#include <string_view>

namespace tessivo::platform {

// Host strings are read as UTF-8 when they are valid UTF-8, and otherwise in the ANSI code page,
// the narrow encoding of the host's own Windows calls. ASCII reads the same either way.
bool Widen(std::string_view text, std::wstring& wide);

// What Windows gives back (paths, the environment), as UTF-8.
bool Narrow(std::wstring_view wide, std::string& text);

}  // namespace tessivo::platform
