// Chapters written into a finished Matroska or WebM file where it lies, without a copy: a
// Chapters element appended after the Segment's last element, the Segment's size grown over it,
// and an entry for it in the room the muxer reserved after the SeekHead. Each of the three writes
// leaves a file that plays: one cut short by a host that dies between them plays without
// chapters.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "recorder/chapters/chapter_marks.h"

namespace tessivo {

struct FileWrite {
    std::uint64_t offset = 0;
    std::vector<std::uint8_t> bytes;
};

// The three writes, in the order they are made: the Chapters element at the file's end, the
// Segment's new size in place, the SeekHead with its new entry and the Void's header after it.
// Nothing when the file does not read whole as ReadMatroskaLayout needs, or has no room left.
// Throws std::bad_alloc.
std::optional<std::vector<FileWrite>> PlanMatroskaChapters(const platform::Handle& file,
                                                           std::span<const ChapterMark> chapters);

// Adds `chapters` (times from the file's start) to the finished file at `path`; false when the
// file could not be read or written. A file that does not read whole is left byte for byte as it
// was.
bool WriteMatroskaChapters(const std::string& path, std::span<const ChapterMark> chapters) noexcept;

}  // namespace tessivo
