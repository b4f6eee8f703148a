// What the part writer reads in FFmpeg's fragmented MP4: each track's clock and defaults from the
// header (moov), and from each fragment's moof where every track's run starts, how long it lasts
// and whether its first sample is a sync sample. Times are moved by rewriting each track's
// decode time (tfdt) in place.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tessivo {

struct MovieTrack {
    std::uint32_t id = 0;
    std::uint32_t timescale = 0;
    bool isVideo = false;
    // Where the track's presentation starts in its media (the edit list's first media time):
    // what the encoder's delay hides, such as AAC's priming.
    std::int64_t mediaTime = 0;
    // The fragments' defaults (trex) for what a fragment leaves out.
    std::uint32_t defaultDuration = 0;
    std::uint32_t defaultSize = 0;
    std::uint32_t defaultFlags = 0;
};

// The tracks of a moov box (the whole box); empty when it holds none that can be read. Throws
// std::bad_alloc.
std::vector<MovieTrack> ReadMovieTracks(std::span<const std::uint8_t> moov);

// One track's run in a fragment.
struct TrackRun {
    std::uint32_t trackId = 0;
    std::size_t tfdtAt = 0;  // where the decode time lies in the moof's bytes; 0: no tfdt
    bool tfdtIsLong = true;  // version 1: 8 bytes; version 0: 4
    std::uint64_t decodeTime = 0;
    std::uint64_t samples = 0;
    std::uint64_t duration = 0;  // in the track's timescale
    bool startsWithSync = false;
    std::int64_t firstCompositionOffset = 0;  // the first sample's, from its decode time
};

// When the run's first sample is shown, in its track's timescale: its decode and composition
// times less the track's media time; negative for what the edit list hides.
std::int64_t FirstPresentation(const TrackRun& run, const MovieTrack& track);

// The runs of a moof box (the whole box), one a traf; nothing when a traf cannot be read. Throws
// std::bad_alloc.
std::optional<std::vector<TrackRun>> ReadFragmentRuns(std::span<const std::uint8_t> moof,
                                                      std::span<const MovieTrack> tracks);

// Writes `decodeTime` into the run's tfdt in the moof's bytes; false when it has no tfdt or the
// time does not fit a version 0 field.
bool RewriteDecodeTime(std::span<std::uint8_t> moof, const TrackRun& run, std::uint64_t decodeTime);

const MovieTrack* TrackOf(std::span<const MovieTrack> tracks, std::uint32_t id);

}  // namespace tessivo
