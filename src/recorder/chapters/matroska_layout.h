// What the chapter editor needs to know of a finished Matroska or WebM file, read whole from its
// top level: where the Segment's size lies, the SeekHead and the room reserved after it, and the
// timing of its Info.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/platform.h"

namespace tessivo {

struct MatroskaLayout {
    std::uint64_t fileSize = 0;
    std::uint64_t segmentSizeAt = 0;  // the offset of the Segment's size field
    std::uint32_t segmentSizeBytes = 0;
    std::uint64_t segmentDataAt = 0;  // of its content, where the SeekHead's positions count from
    std::uint64_t segmentSize = 0;
    std::uint64_t seekHeadAt = 0;     // the offset of the first SeekHead's header
    std::uint64_t seekHeadBytes = 0;  // its header and content
    // The SeekHead's children but its CRC-32, byte for byte, and whether it had one.
    std::vector<std::uint8_t> seekEntries;
    bool seekHeadHasCrc = false;
    std::uint64_t roomBytes = 0;  // the Void right after the SeekHead, its header included
    std::uint64_t timestampScale = 1000000;  // nanoseconds per timestamp unit
    std::optional<double> duration;          // in timestamp units
};

// The layout of the file, or nothing unless the whole of it reads as a Matroska or WebM file that
// can take chapters: an EBML header of one of those document types, then one Segment of known
// size that ends where the file does, whose top-level elements each have a known size and fit
// it, with a SeekHead followed by a Void and no chapters yet. Reads nothing outside the file.
// Throws std::bad_alloc.
std::optional<MatroskaLayout> ReadMatroskaLayout(const platform::Handle& file);

}  // namespace tessivo
