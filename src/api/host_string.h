// How the host's strings and booleans become values, and how a result goes back.
#pragma once

#include <cstdint>
#include <string_view>

namespace tessivo::api {

// Hosts pass "" when they have no value; a null pointer is read the same way instead of crashing.
inline std::string_view HostString(const char* text) { return text != nullptr ? text : ""; }

// Any non-zero byte is true; a result is 1 or 0.
inline bool HostFlag(std::uint8_t flag) { return flag != 0; }
inline std::uint8_t Result(bool value) { return value ? 1 : 0; }

}  // namespace tessivo::api
