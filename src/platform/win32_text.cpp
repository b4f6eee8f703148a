// The Windows header comes first: the C++ headers of mingw define NOMINMAX themselves.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include "platform/win32_text.h"

#include <climits>

namespace tessivo::platform {

bool Widen(std::string_view text, std::wstring& wide) {
    wide.clear();
    // Returns before the conversion because MultiByteToWideChar fails on a length of 0, which
    // would read as an error.
    if (text.empty()) return true;
    if (text.size() > INT_MAX) return false;
    const int length = static_cast<int>(text.size());
    UINT codePage = CP_UTF8;
    DWORD flags = MB_ERR_INVALID_CHARS;
    // With no output buffer the call only counts UTF-16 units. MB_ERR_INVALID_CHARS makes
    // malformed UTF-8 count as 0, which selects the ANSI code page: a lone byte 0xE9 takes that
    // path, while the pair 0xC3 0xA9 counts as one unit here.
    int units = MultiByteToWideChar(codePage, flags, text.data(), length, nullptr, 0);
    if (units == 0) {
        codePage = CP_ACP;
        flags = 0;
        units = MultiByteToWideChar(codePage, flags, text.data(), length, nullptr, 0);
        if (units == 0) return false;
    }
    wide.resize(static_cast<std::size_t>(units));
    // Must repeat the code page and flags that gave the count, or the buffer may not fit.
    return MultiByteToWideChar(codePage, flags, text.data(), length, wide.data(), units) == units;
}

bool Narrow(std::wstring_view wide, std::string& text) {
    text.clear();
    if (wide.empty()) return true;
    if (wide.size() > INT_MAX) return false;
    const int units = static_cast<int>(wide.size());
    // With flags 0 an unpaired surrogate becomes U+FFFD instead of failing the call.
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide.data(), units, nullptr, 0, nullptr, nullptr);
    if (bytes == 0) return false;
    text.resize(static_cast<std::size_t>(bytes));
    return WideCharToMultiByte(CP_UTF8, 0, wide.data(), units, text.data(), bytes, nullptr,
                               nullptr) == bytes;
}

}  // namespace tessivo::platform
