// How a string from the host becomes a value.
#pragma once

#include <string_view>

namespace tessivo {

// Hosts pass "" when they have no value; a null pointer is read the same way instead of crashing.
inline std::string_view HostString(const char* text) { return text != nullptr ? text : ""; }

}  // namespace tessivo
