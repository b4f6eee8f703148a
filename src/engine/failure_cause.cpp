#include "engine/failure_cause.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/message_log.h"
#include "platform/platform.h"

namespace tessivo {
namespace {

// FFmpeg prints its cause among its last lines: this much of the log's end holds them.
constexpr std::size_t kTailBytes = 8192;

constexpr std::string_view kClosingLines[] = {
    "Conversion failed!",
    "Error initializing output stream",
    "Could not write header for output file",
    "Exiting normally",
    // After the line that names an option FFmpeg does not know, or one it cannot apply.
    "Error splitting the argument list",
};

bool StartsWith(std::string_view text, std::string_view start) {
    return text.substr(0, start.size()) == start;
}

bool IsClosingLine(std::string_view line) {
    return std::any_of(std::begin(kClosingLines), std::end(kClosingLines),
                       [line](std::string_view closing) { return StartsWith(line, closing); });
}

// Lines FFmpeg prints while it runs, which may come after its cause: its progress, and its input
// thread's note that the pipe's packets waited for a reader busy failing.
bool IsRunningLine(std::string_view line) {
    return StartsWith(line, "frame=") || StartsWith(line, "size=") || StartsWith(line, "video:") ||
           StartsWith(line, "Press [q]") ||
           line.find("Thread message queue blocking") != std::string_view::npos;
}

std::string_view Trimmed(std::string_view line) {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    return line;
}

// "[webm @ 0x55d0] text" as "[webm] text": the address differs in every run.
std::string WithoutAddress(std::string_view line) {
    const std::size_t at = line.find(" @ 0x");
    const std::size_t close = line.find(']');
    if (line.empty() || line.front() != '[' || at == std::string_view::npos ||
        close == std::string_view::npos || at > close) {
        return std::string(line);
    }
    return std::string(line.substr(0, at)) + std::string(line.substr(close));
}

std::vector<std::string_view> LinesOf(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = Trimmed(text.substr(start, end - start));
        if (!line.empty()) lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

}  // namespace

std::string CauseLine(std::string_view messages) {
    const std::vector<std::string_view> lines = LinesOf(messages);
    std::string_view closing;
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        if (IsRunningLine(*line)) continue;
        if (!IsClosingLine(*line)) return WithoutAddress(*line);
        // Of FFmpeg's closing lines, its first is the most particular.
        closing = *line;
    }
    return std::string(closing);
}

std::string FailureLine(const EncoderJob& job) {
    const platform::Process& child = job.child;
    if (!child.isStarted() || !child.hasExited() || child.exitedWithZero() ||
        job.stoppedBy != StopRung::None) {
        return {};
    }
    const std::int32_t ending = child.ending();
    std::string line = "Tessivo: FFmpeg ";
    if (ending == platform::Process::kEndingUnknown) {
        line += "ended, how could not be read";
    } else if (ending < 0) {
        line += "ended by signal " + std::to_string(-ending);
    } else {
        line += "exited with code " + std::to_string(ending);
    }
    const std::string cause = CauseLine(LastMessageBytes(job, kTailBytes));
    if (!cause.empty()) line += ": " + cause;
    return line + "\n";
}

}  // namespace tessivo
