// The name a chapter mark gets from the host's: checked as UTF-8 and cut to a length every
// container that carries chapters takes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tessivo {

// The most bytes of a name kept: the MP4 chapter list gives a name one byte of length.
inline constexpr std::size_t kLongestChapterName = 255;

// "Chapter N" for an empty name; the name, cut after its last whole character within
// kLongestChapterName bytes; nothing for a name that is not valid UTF-8 (an overlong form, a
// surrogate, a code point past U+10FFFF, a sequence cut short). `number` counts from 1. Throws
// std::bad_alloc.
std::optional<std::string> ChapterNameOf(std::string_view given, std::size_t number);

}  // namespace tessivo
