// A recording's chapter marks as MP4 and MOV readers take them: a QuickTime chapter track (a text
// track, one sample a chapter, which the other tracks reference by tref/chap) whose samples lie
// in an mdat of their own, and Nero's chapter list (udta/chpl).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "recorder/chapters/chapter_marks.h"

namespace tessivo {

struct MovieChapters {
    std::uint32_t trackId = 0;       // the chapter track's
    std::vector<std::uint8_t> mdat;  // the whole box, holding every chapter's text
    std::vector<std::uint8_t> trak;  // the whole chapter track
    std::vector<std::uint8_t> chpl;  // the whole Nero list
};

// The chapters of the marks within the movie (from 0 to `movieDuration`, in the movie's time
// scale), in the order of their times, each until the next and the last until the movie's end;
// the chapter track has the ID `trackId` and its mdat starts at `mdatOffset` in the file. Nothing
// when no mark lies within the movie. Throws std::bad_alloc.
std::optional<MovieChapters> ChaptersOfMovie(std::span<const ChapterMark> marks,
                                             std::uint32_t trackId, std::uint32_t movieTimeScale,
                                             std::uint64_t movieDuration, std::uint64_t mdatOffset);

}  // namespace tessivo
