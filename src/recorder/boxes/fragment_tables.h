// The samples of a fragmented file, gathered from its movie fragments' tables (tfhd, tfdt, trun
// in each moof's traf, with the defaults of the first moov's trex) into one table a track:
// where each run of samples lies in the file, and each sample's size, duration, composition
// offset and whether it is a sync sample.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tessivo {

// Where a run of samples lies, one chunk of the regular index.
struct Chunk {
    std::uint64_t offset = 0;
    std::uint32_t samples = 0;
    std::uint32_t descriptionIndex = 1;
};

struct TrackSamples {
    std::uint32_t trackId = 0;
    // The trex defaults.
    std::uint32_t defaultDescriptionIndex = 1;
    std::uint32_t defaultDuration = 0;
    std::uint32_t defaultSize = 0;
    std::uint32_t defaultFlags = 0;

    std::vector<std::uint32_t> sizes;
    std::vector<std::uint32_t> durations;
    std::vector<std::int64_t> compositionOffsets;
    std::vector<std::uint32_t> syncSamples;  // numbered from 1, as stss has them
    std::vector<Chunk> chunks;
    // The decode time of the first fragment's first sample (its tfdt), and of the sample that
    // would follow the last.
    std::uint64_t firstDecodeTime = 0;
    std::uint64_t nextDecodeTime = 0;

    std::uint64_t mediaDuration() const { return nextDecodeTime - firstDecodeTime; }
    // The latest end of a sample's presentation, from the first sample's decode time.
    std::int64_t presentationEnd() const;
};

// The bytes where a top-level mdat's payload lies in the file.
struct ByteRange {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
};

// The tracks that the payload of the first moov announces, each with the defaults of its trex;
// nothing when it announces no fragments (no mvex) or a track twice. Throws std::bad_alloc.
std::optional<std::vector<TrackSamples>> TracksOfMovie(std::span<const std::uint8_t> moov);

// Adds the samples of one moof (its payload, and where the box starts in the file) to their
// tracks; false when it names a track the moov did not, or places a sample outside every mdat
// payload of `mdats` (in the file's order). Throws std::bad_alloc.
bool AddFragment(std::vector<TrackSamples>& tracks, std::span<const std::uint8_t> moof,
                 std::uint64_t moofOffset, std::span<const ByteRange> mdats);

// Gives each track's last sample a length when its fragment left it none: that of the sample
// before it.
void EndTracks(std::vector<TrackSamples>& tracks);

}  // namespace tessivo
