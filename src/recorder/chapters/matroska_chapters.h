// Chapters written into a finished Matroska or WebM file where it lies.
#pragma once

#include <span>
#include <string>

#include "recorder/chapters/chapter_marks.h"

namespace tessivo {

// Adds `chapters` (times from the file's start) to the finished file at `path`; false when the
// file could not be read or written, which leaves it as it was.
bool WriteMatroskaChapters(const std::string& path, std::span<const ChapterMark> chapters) noexcept;

}  // namespace tessivo
