#include "engine/progress_report.h"

#include <array>
#include <charconv>
#include <cmath>
#include <optional>

#include "platform/platform.h"

namespace tessivo {
namespace {

// A report is a few hundred bytes: the end of the file always holds the last whole one.
constexpr std::size_t kTailBytes = 4096;
constexpr std::string_view kBlockEnd = "progress=";

// The block before the last "progress=" line that the text holds whole.
std::optional<std::string_view> LastCompleteBlock(std::string_view text) {
    std::size_t end = text.size();
    while (true) {
        const std::size_t marker = text.rfind(kBlockEnd, end == 0 ? 0 : end - 1);
        if (marker == std::string_view::npos) return std::nullopt;
        const bool startsLine = marker == 0 || text[marker - 1] == '\n';
        if (startsLine && text.find('\n', marker) != std::string_view::npos) {
            const std::size_t previous =
                marker == 0 ? std::string_view::npos : text.rfind(kBlockEnd, marker - 1);
            const std::size_t start =
                previous == std::string_view::npos ? 0 : text.find('\n', previous) + 1;
            return text.substr(start, marker - start);
        }
        if (marker == 0) return std::nullopt;
        end = marker;
    }
}

// The value of `key=` on a line of its own in the block.
std::optional<std::string_view> ValueOf(std::string_view block, std::string_view key) {
    for (std::size_t start = 0; start < block.size();) {
        std::size_t end = block.find('\n', start);
        if (end == std::string_view::npos) end = block.size();
        const std::string_view line = block.substr(start, end - start);
        if (line.size() > key.size() && line.substr(0, key.size()) == key &&
            line[key.size()] == '=') {
            return line.substr(key.size() + 1);
        }
        start = end + 1;
    }
    return std::nullopt;
}

std::string_view TrimmedLeft(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    return text;
}

// A count on a line of its own, padded on the left; -1 when missing, "N/A" or not a count.
std::int64_t CountOf(std::string_view block, std::string_view key) {
    const std::optional<std::string_view> value = ValueOf(block, key);
    if (!value) return -1;
    const std::string_view digits = TrimmedLeft(*value);
    std::int64_t count = -1;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), count);
    return error == std::errc{} && count >= 0 ? count : -1;
}

// "speed=1.23x", padded on the left; "N/A" until FFmpeg can tell. FFmpeg divides the time it has
// written by the time it has run, so before its first output it reports "0x": unknown too.
std::int32_t SpeedPermilleOf(std::string_view block) {
    if (CountOf(block, "out_time_us") <= 0) return -1;
    const std::optional<std::string_view> value = ValueOf(block, "speed");
    if (!value) return -1;
    const std::string_view number = TrimmedLeft(*value);
    double speed = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), speed);
    if (error != std::errc{} || end == number.data() + number.size() || *end != 'x') return -1;
    if (!(speed >= 0) || speed * 1000 > 2e9) return -1;
    return static_cast<std::int32_t>(std::lround(speed * 1000));
}

}  // namespace

EncoderProgress LatestProgressIn(std::string_view text) {
    const std::optional<std::string_view> block = LastCompleteBlock(text);
    if (!block) return {};
    return {CountOf(*block, "frame"), SpeedPermilleOf(*block), CountOf(*block, "total_size")};
}

EncoderProgress LatestProgress(const EncoderJob& job) {
    std::uint64_t size = 0;
    if (!job.progressLog.isOpen() || !platform::SizeOfFile(job.progressLog, size)) return {};
    std::array<char, kTailBytes> tail;
    const std::uint64_t offset = size > tail.size() ? size - tail.size() : 0;
    std::size_t length = 0;
    while (offset + length < size && length < tail.size()) {
        std::uint32_t got = 0;
        if (!platform::ReadFileAt(job.progressLog, offset + length, tail.data() + length,
                                  static_cast<std::uint32_t>(tail.size() - length), got) ||
            got == 0) {
            break;
        }
        length += got;
    }
    return LatestProgressIn(std::string_view(tail.data(), length));
}

}  // namespace tessivo
