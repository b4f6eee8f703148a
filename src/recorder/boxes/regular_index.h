// The regular index (moov) of a fragmented file's media where it lies: the first moov's boxes as
// FFmpeg wrote them (sample entries, udta, the edit list's start), without its mvex, and with
// each track's sample tables, durations and edit list made from the fragments' samples.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "recorder/boxes/fragment_tables.h"

namespace tessivo {

// What the index gets beyond the fragments' tracks: a whole trak added after the others (its
// track ID one the moov gives no other track, its duration within the movie's), which a tref
// `chap` of every other track points to, and a whole box added to the moov's udta. Either may be
// empty.
struct IndexAdditions {
    std::span<const std::uint8_t> chapterTrak;
    std::uint32_t chapterTrackId = 0;
    std::span<const std::uint8_t> userData;
};

// The whole moov box for the first moov's payload `moov` and the `tracks` its fragments hold.
// Nothing when the moov lacks what the index needs (mvhd, each trak's tkhd, mdia, mdhd, minf,
// stbl, stsd). Throws std::bad_alloc.
std::optional<std::vector<std::uint8_t>> RegularMovie(std::span<const std::uint8_t> moov,
                                                      const std::vector<TrackSamples>& tracks,
                                                      const IndexAdditions& additions);

// The movie's duration in its time scale, as RegularMovie gives it in mvhd.
std::optional<std::uint64_t> RegularMovieDuration(std::span<const std::uint8_t> moov,
                                                  const std::vector<TrackSamples>& tracks);

// The movie's time scale (mvhd's), and the highest track ID in use + 1 (mvhd's next_track_ID
// taken into account); nothing without an mvhd.
struct MovieTimes {
    std::uint32_t timeScale = 0;
    std::uint32_t nextTrackId = 1;
};
std::optional<MovieTimes> MovieTimesOf(std::span<const std::uint8_t> moov);

// `value` in units of `from` per second, in units of `to`, rounded up or down.
std::uint64_t RescaleUp(std::uint64_t value, std::uint64_t to, std::uint64_t from);
std::uint64_t RescaleDown(std::uint64_t value, std::uint64_t to, std::uint64_t from);

}  // namespace tessivo
