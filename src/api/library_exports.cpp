// The library itself: its version.
#include <cstdint>

#include "tessivo/tessivo.h"

// Gives the host the library's version packed into one integer, after the build has proved that
// header and project agree on its three parts.
static_assert(TESSIVO_VERSION_MAJOR == TESSIVO_PROJECT_VERSION_MAJOR &&
                  TESSIVO_VERSION_MINOR == TESSIVO_PROJECT_VERSION_MINOR &&
                  TESSIVO_VERSION_PATCH == TESSIVO_PROJECT_VERSION_PATCH,
              "the header's version is the project's");

extern "C" {

TESSIVO_API std::uint32_t Tessivo_GetVersion(void) {
    // Version 1.2.3 gives 0x010203; a minor or patch above 255 would run into the part above it.
    return (std::uint32_t{TESSIVO_VERSION_MAJOR} << 16) |
           (std::uint32_t{TESSIVO_VERSION_MINOR} << 8) | std::uint32_t{TESSIVO_VERSION_PATCH};
}

}  // extern "C"
