/*
 * Runs ffprobe on a file and turns its compact text output into a MediaInfo. ProbeMedia feeds the
 * output line by line to ReadCompactLine, which adds one StreamInfo for each stream line and takes
 * the fields of other lines as facts about the whole file. Numbers that cannot be read fall back
 * to a default instead of failing the probe.
 */
#include "media_probe.h"

#include <charconv>
#include <filesystem>
#include <sstream>
#include <string_view>

#include "child_process.h"

namespace demo {
namespace {

// The whole text must be the number: "320" gives 320, while "N/A", "12x" and empty text give the
// fallback.
template <typename Number>
Number NumberOr(std::string_view text, Number fallback) {
    Number value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() ? value : fallback;
}

// One line of ffprobe's compact output: "stream|codec_name=h264|codec_type=video|width=320".
void ReadCompactLine(std::string_view line, MediaInfo& info) {
    const bool isStream = line.starts_with("stream|");
    if (isStream) info.streams.emplace_back();
    std::size_t start = line.find('|');
    while (start != std::string_view::npos) {
        const std::size_t end = line.find('|', start + 1);
        // For the last field `end` is npos, which makes the length huge; substr cuts it to what is
        // left of the line.
        const std::string_view field = line.substr(start + 1, end - start - 1);
        const std::size_t equals = field.find('=');
        const std::string_view key = field.substr(0, equals);
        const std::string_view value =
            equals == std::string_view::npos ? std::string_view() : field.substr(equals + 1);
        if (isStream) {
            StreamInfo& stream = info.streams.back();
            if (key == "codec_type") stream.type = value;
            if (key == "codec_name") stream.codec = value;
            if (key == "width") stream.width = NumberOr(value, 0);
            if (key == "height") stream.height = NumberOr(value, 0);
        } else if (key == "format_name") {
            info.formatName = value;
        } else if (key == "duration") {
            // An unreadable duration such as "N/A" becomes -1 and leaves the optional empty, so
            // unknown stays distinct from zero. The size below works the same way.
            const double seconds = NumberOr(value, -1.0);
            if (seconds >= 0) info.durationSeconds = seconds;
        } else if (key == "size") {
            const long long bytes = NumberOr(value, -1LL);
            if (bytes >= 0) info.sizeBytes = bytes;
        }
        start = end;
    }
}

}  // namespace

std::optional<MediaInfo> ProbeMedia(const std::string& ffprobe, const std::string& path) {
    const auto output =
        RunForOutput({ffprobe, "-v", "error", "-show_entries",
                      "format=format_name,duration,size:stream=codec_type,codec_name,width,height",
                      "-of", "compact", path});
    if (!output) return std::nullopt;
    MediaInfo info;
    std::istringstream lines(*output);
    std::string line;
    while (std::getline(lines, line)) ReadCompactLine(line, info);
    // Output without a stream line counts as unreadable, even if format fields were found.
    if (info.streams.empty()) return std::nullopt;
    return info;
}

std::string FfprobeBeside(const std::string& ffmpeg) {
    const std::filesystem::path program(ffmpeg);
    if (!program.has_parent_path()) return "ffprobe";
    std::filesystem::path probe = program.parent_path() / "ffprobe";
    // Keeps the program's suffix, so "ffmpeg.exe" leads to "ffprobe.exe".
    probe += program.extension();
    std::error_code error;
    return std::filesystem::exists(probe, error) ? probe.string() : "ffprobe";
}

}  // namespace demo
