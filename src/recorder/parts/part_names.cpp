#include "recorder/parts/part_names.h"

#include <string>

namespace tessivo {

std::string PartPath(std::string_view outputPath, std::int32_t part) {
    std::string number = std::to_string(part);
    if (number.size() < 4) number.insert(0, 4 - number.size(), '0');
    const std::size_t separator = outputPath.find_last_of("/\\");
    const std::size_t nameStart = separator == std::string_view::npos ? 0 : separator + 1;
    std::size_t dot = outputPath.find_last_of('.');
    // A dot that starts the name (".mp4") or lies in a folder's name is no extension's.
    if (dot == std::string_view::npos || dot <= nameStart) dot = outputPath.size();
    std::string path(outputPath.substr(0, dot));
    path += '-';
    path += number;
    path += outputPath.substr(dot);
    return path;
}

}  // namespace tessivo
