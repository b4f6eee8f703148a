// The standard file of a recording written in fragments, made where it lies: one regular index
// for the media the fragments hold, and the boxes that made the file fragmented turned into free
// space, without a second copy of the media.
#pragma once

#include <span>
#include <string>

#include "recorder/chapters/chapter_marks.h"

namespace tessivo {

enum class InPlaceFinish {
    Finished,        // the file is a regular MP4, MOV or M4A
    LeftFragmented,  // the file could not be read whole, or written: it stays as FFmpeg left it
};

// Finishes the fragmented file at `path`, complete as FFmpeg left it, with `chapters` (times from
// the file's start) in its index. At every moment the file plays, as the fragmented file or as
// the finished one.
InPlaceFinish FinishFragmentsInPlace(const std::string& path,
                                     std::span<const ChapterMark> chapters) noexcept;

}  // namespace tessivo
