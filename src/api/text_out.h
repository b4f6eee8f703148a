// How the library's text goes into a host's buffer.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace tessivo::api {

// Copies as much of `text` as fits with its NUL; false when it did not fit whole, or there was no
// buffer to copy into.
inline bool CopyText(std::string_view text, char* buffer, std::int32_t capacity) {
    if (buffer == nullptr || capacity <= 0) return false;
    const std::size_t room = static_cast<std::size_t>(capacity) - 1;
    const std::size_t copied = std::min(text.size(), room);
    // An empty view may point nowhere, which memcpy may not be given even for no bytes.
    if (copied > 0) std::memcpy(buffer, text.data(), copied);
    buffer[copied] = '\0';
    return copied == text.size();
}

}  // namespace tessivo::api
