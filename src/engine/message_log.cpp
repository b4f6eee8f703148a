#include "engine/message_log.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "platform/platform.h"

namespace tessivo {
namespace {

bool EndsLine(char c) { return c == '\n' || c == '\r'; }

// Reads `count` bytes from `offset`, fewer only at the end of the file or on an error.
std::size_t ReadRange(const platform::Handle& log, std::uint64_t offset, char* buffer,
                      std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        const std::size_t asked =
            std::min<std::size_t>(count - done, std::numeric_limits<std::uint32_t>::max());
        std::uint32_t got = 0;
        if (!platform::ReadFileAt(log, offset + done, buffer + done,
                                  static_cast<std::uint32_t>(asked), got) ||
            got == 0) {
            break;
        }
        done += got;
    }
    return done;
}

// `text` begins with the byte just before the part; drops everything up to the first line start
// after it, or only that byte when the part holds no line start.
std::size_t DropPartialLine(char* text, std::size_t length) {
    char* end = text + length;
    char* lineStart = std::find_if_not(std::find_if(text, end, EndsLine), end, EndsLine);
    const std::size_t drop = lineStart != end ? static_cast<std::size_t>(lineStart - text) : 1;
    std::memmove(text, text + drop, length - drop);
    return length - drop;
}

}  // namespace

std::string LastMessageBytes(const EncoderJob& job, std::size_t count) {
    std::uint64_t size = 0;
    if (!platform::SizeOfFile(job.messageLog, size)) return {};
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(size, count));
    std::string tail(wanted, '\0');
    tail.resize(ReadRange(job.messageLog, size - wanted, tail.data(), wanted));
    return tail;
}

std::size_t CopyRecentMessages(const EncoderJob& job, char* buffer, std::size_t capacity,
                               std::string_view lead) {
    if (buffer == nullptr || capacity == 0) return 0;
    // The library's words come whole before the part of FFmpeg's that still fits: the lead line
    // first, then what the library said at the start.
    const std::size_t leading = std::min(lead.size(), capacity - 1);
    // An empty lead may point nowhere, which memcpy may not be given even for no bytes.
    if (leading > 0) std::memcpy(buffer, lead.data(), leading);
    const std::size_t preface =
        leading + std::min(job.messagePreface.size(), capacity - 1 - leading);
    std::memcpy(buffer + leading, job.messagePreface.data(), preface - leading);
    char* text = buffer + preface;
    const std::size_t room = capacity - preface;
    std::uint64_t size = 0;
    if (!platform::SizeOfFile(job.messageLog, size)) size = 0;
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(size, room - 1));
    // One byte more, read from just before the part, tells whether the part begins a line.
    const bool startsInside = wanted < size;
    const std::uint64_t offset = size - wanted - (startsInside ? 1 : 0);
    std::size_t length = ReadRange(job.messageLog, offset, text, wanted + (startsInside ? 1 : 0));
    if (startsInside && length > 0) length = DropPartialLine(text, length);
    text[length] = '\0';
    return preface + length;
}

}  // namespace tessivo
