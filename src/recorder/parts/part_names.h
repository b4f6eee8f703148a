// The files a recording cut into parts is written to.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tessivo {

// The output's name with the part's number, four digits or more, before its extension
// ("take.mp4", 2: "take-0002.mp4"), or at its end when it has none ("take": "take-0002").
// Throws std::bad_alloc.
std::string PartPath(std::string_view outputPath, std::int32_t part);

}  // namespace tessivo
