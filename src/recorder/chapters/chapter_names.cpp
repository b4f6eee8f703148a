#include "recorder/chapters/chapter_names.h"

#include <cstdint>

namespace tessivo {
namespace {

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The bytes of the well-formed UTF-8 character at the start of `text` (as Unicode's table of
// well-formed byte sequences allows), or 0.
std::size_t CharacterBytes(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char first = byte(0);
    if (first < 0x80) return 1;
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (first >= 0xC2 && first <= 0xDF) {
        length = 2;
    } else if (first >= 0xE0 && first <= 0xEF) {
        length = 3;
        if (first == 0xE0) low = 0xA0;   // no overlong form
        if (first == 0xED) high = 0x9F;  // no surrogate
    } else if (first >= 0xF0 && first <= 0xF4) {
        length = 4;
        if (first == 0xF0) low = 0x90;   // no overlong form
        if (first == 0xF4) high = 0x8F;  // nothing past U+10FFFF
    } else {
        return 0;
    }
    if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (!IsContinuation(byte(i))) return 0;
    }
    return length;
}

}  // namespace

std::optional<std::string> ChapterNameOf(std::string_view given, std::size_t number) {
    if (given.empty()) return "Chapter " + std::to_string(number);
    std::size_t kept = 0;
    for (std::size_t at = 0; at < given.size();) {
        const std::size_t bytes = CharacterBytes(given.substr(at));
        if (bytes == 0) return std::nullopt;
        at += bytes;
        if (at <= kLongestChapterName) kept = at;
    }
    return std::string(given.substr(0, kept));
}

}  // namespace tessivo
