// The writes that finish a fragmented file where it lies, worked out from its bytes alone, in the
// order that keeps it playable after each: the regular index appended at the end; one write that
// turns the first moov's header into a free box reaching to the new index, which hides the
// fragments' boxes in it; each of those boxes (moof, mfra, sidx...) turned into free space; and
// one write that shrinks the first free box back to the first moov's size. An ftyp whose major
// brand promises fragments (iso5, iso6) gets isom once the fragments are hidden: some readers
// refuse those brands.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "recorder/boxes/box_layout.h"
#include "recorder/chapters/chapter_marks.h"

namespace tessivo {

struct FileWrite {
    std::uint64_t offset = 0;
    std::vector<std::uint8_t> bytes;
};

struct InPlacePlan {
    std::uint64_t originalSize = 0;
    FileWrite appended;  // at originalSize: the chapters' mdat, if any, then the new moov
    FileWrite hideFragments;
    std::optional<FileWrite> brand;
    std::vector<FileWrite> freeBoxes;
    FileWrite shrink;
};

// Nothing when the file is not one fragmented file whose boxes and samples it can read whole:
// one moov before the first of its fragments, each sample within an mdat. Throws std::bad_alloc.
std::optional<InPlacePlan> PlanInPlaceFinish(const ByteSource& file,
                                             std::span<const ChapterMark> chapters);

}  // namespace tessivo
