/*
 * Turns the tables of a fragmented movie into one running sample table a track. TracksOfMovie
 * comes first and sets up the tracks with their defaults; AddFragment then takes each moof in file
 * order, and EndTracks closes the tables after the last. Within a moof, control passes from traf
 * to tfhd, tfdt and then each trun, while one running data offset is handed along by reference,
 * since a run may start where the one before it ended. Order matters because sample numbers and
 * decode times build on what the tables already hold. A failure can leave samples of the refused
 * fragment behind, so the tables are of no use after one.
 */
#include "recorder/boxes/fragment_tables.h"

#include <algorithm>
#include <limits>

#include "recorder/boxes/box_bytes.h"
#include "recorder/boxes/box_layout.h"
#include "recorder/boxes/fragment_flags.h"

namespace tessivo {
namespace {

using namespace fragment_flags;

// Far beyond any recording's length in any time scale, and far from overflowing when summed.
constexpr std::uint64_t kLatestDecodeTime = std::uint64_t{1} << 60;

// The pointer is into the vector, so it holds only while no track is added. TracksOfMovie adds
// every track before it keeps such a pointer, and AddFragment adds none.
TrackSamples* TrackOf(std::vector<TrackSamples>& tracks, std::uint32_t trackId) {
    for (TrackSamples& track : tracks) {
        if (track.trackId == trackId) return &track;
    }
    return nullptr;
}

std::optional<std::uint32_t> TrackIdOf(std::span<const std::uint8_t> trak) {
    const auto children = ChildBoxes(trak);
    const Box* tkhd = children ? FindBox(*children, FourCc("tkhd")) : nullptr;
    if (!tkhd) return std::nullopt;
    ByteCursor cursor(PayloadOf(trak, *tkhd));
    const std::uint32_t version = cursor.U32() >> 24;
    // Creation and modification times precede the track ID: 8 bytes each in version 1, 4 each
    // otherwise.
    cursor.Skip(version == 1 ? 16 : 8);
    const std::uint32_t trackId = cursor.U32();
    // An ID of 0 is refused, and TracksOfMovie then gives up the whole movie.
    if (cursor.failed() || trackId == 0) return std::nullopt;
    return trackId;
}

// The fields of a tfhd, with the track's defaults where it gives none.
struct FragmentHeader {
    // Borrowed from the caller's vector; AddRun appends samples through it.
    TrackSamples* track = nullptr;
    std::uint32_t flags = 0;
    // Means something only when flags has kBaseDataOffset.
    std::uint64_t baseDataOffset = 0;
    std::uint32_t descriptionIndex = 1;
    std::uint32_t duration = 0;
    std::uint32_t size = 0;
    std::uint32_t sampleFlags = 0;
};

std::optional<FragmentHeader> ReadFragmentHeader(std::vector<TrackSamples>& tracks,
                                                 std::span<const std::uint8_t> tfhd) {
    ByteCursor cursor(tfhd);
    FragmentHeader header;
    header.flags = cursor.U32() & 0xffffff;
    header.track = TrackOf(tracks, cursor.U32());
    if (!header.track) return std::nullopt;
    header.descriptionIndex = header.track->defaultDescriptionIndex;
    header.duration = header.track->defaultDuration;
    header.size = header.track->defaultSize;
    header.sampleFlags = header.track->defaultFlags;
    // The optional fields lie in this order with no gap for an absent one, so the reads must keep
    // it.
    if (header.flags & kBaseDataOffset) header.baseDataOffset = cursor.U64();
    if (header.flags & kSampleDescription) header.descriptionIndex = cursor.U32();
    if (header.flags & kDefaultDuration) header.duration = cursor.U32();
    if (header.flags & kDefaultSize) header.size = cursor.U32();
    if (header.flags & kDefaultFlags) header.sampleFlags = cursor.U32();
    if (cursor.failed() || header.descriptionIndex == 0) return std::nullopt;
    return header;
}

// Whether the `bytes` bytes from `start` lie within one mdat's payload.
bool WithinMdat(std::span<const ByteRange> mdats, std::uint64_t start, std::uint64_t bytes) {
    // Needs ranges sorted by start: the only candidate is the last one starting at or before
    // `start`. With payloads 100 to 200 and 300 to 400, a start of 250 picks the first and fails,
    // as it lies past 200.
    const auto after = std::upper_bound(
        mdats.begin(), mdats.end(), start,
        [](std::uint64_t offset, const ByteRange& range) { return offset < range.start; });
    if (after == mdats.begin()) return false;
    const ByteRange& range = *(after - 1);
    // Compares by subtraction, so a huge `bytes` cannot overflow a sum. From 150 in a payload
    // ending at 200, 50 bytes fit and 51 do not.
    return start >= range.start && start <= range.end && range.end - start >= bytes;
}

// Moves the track's decode time to a fragment's tfdt: the last sample so far lasts until then.
bool DecodeFrom(TrackSamples& track, std::uint64_t decodeTime) {
    if (decodeTime > kLatestDecodeTime) return false;
    // With no samples yet there is nothing to stretch, and setting both times keeps the media
    // duration at 0.
    if (track.sizes.empty()) {
        track.firstDecodeTime = track.nextDecodeTime = decodeTime;
        return true;
    }
    // With the next decode time at 3000 and a last duration of 1000, the last sample starts at
    // 2000. A tfdt of 3500 makes it last 1500; one of 1999 is refused, since it would precede that
    // sample.
    const std::uint64_t lastStart = track.nextDecodeTime - track.durations.back();
    if (decodeTime < lastStart ||
        decodeTime - lastStart > std::numeric_limits<std::uint32_t>::max()) {
        return false;
    }
    track.durations.back() = static_cast<std::uint32_t>(decodeTime - lastStart);
    track.nextDecodeTime = decodeTime;
    return true;
}

// Adds one trun's samples, whose data starts at `dataOffset` unless the trun says where from the
// track fragment's base; leaves `dataOffset` at the end of its data.
bool AddRun(const FragmentHeader& header, std::span<const std::uint8_t> trun, std::uint64_t base,
            std::uint64_t& dataOffset, std::span<const ByteRange> mdats) {
    TrackSamples& track = *header.track;
    ByteCursor cursor(trun);
    const std::uint32_t versionAndFlags = cursor.U32();
    const std::uint32_t version = versionAndFlags >> 24;
    const std::uint32_t flags = versionAndFlags & 0xffffff;
    const std::uint32_t count = cursor.U32();
    if (flags & kDataOffset) {
        const auto relative = static_cast<std::int32_t>(cursor.U32());
        // The offset is signed. From a base of 1000, -200 gives 800, while -1001 would fall before
        // the file's start and is refused.
        if (relative < 0 && base < std::uint64_t(-std::int64_t{relative})) return false;
        dataOffset = base + static_cast<std::uint64_t>(std::int64_t{relative});
    }
    // Flags for the first sample alone; flags given per sample in the trun override them in the
    // loop.
    std::uint32_t firstFlags = header.sampleFlags;
    if (flags & kFirstSampleFlags) firstFlags = cursor.U32();
    const std::size_t fieldBytes =
        4 * ((flags & kSampleDuration ? 1 : 0) + (flags & kSampleSize ? 1 : 0) +
             (flags & kSampleFlags ? 1 : 0) + (flags & kSampleCompositionOffset ? 1 : 0));
    // Every sample has bytes in an mdat, and its fields in the trun: neither can claim more
    // samples than the file holds.
    if (cursor.failed() || (fieldBytes > 0 && cursor.left() / fieldBytes < count)) return false;
    // An empty run adds no chunk, though its data offset has already taken effect for the run
    // after it.
    if (count == 0) return true;
    const std::uint64_t runStart = dataOffset;
    const std::uint32_t firstSample = static_cast<std::uint32_t>(track.sizes.size());
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t duration = flags & kSampleDuration ? cursor.U32() : header.duration;
        const std::uint32_t size = flags & kSampleSize ? cursor.U32() : header.size;
        std::uint32_t sampleFlags = i == 0 ? firstFlags : header.sampleFlags;
        if (flags & kSampleFlags) sampleFlags = cursor.U32();
        std::int64_t offset = 0;
        if (flags & kSampleCompositionOffset) {
            const std::uint32_t field = cursor.U32();
            // Version 0 holds unsigned offsets, later ones signed: 0xfffffc18 is 4294966296 in the
            // first and -1000 in the others.
            offset = version == 0 ? std::int64_t{field} : std::int64_t{std::int32_t(field)};
        }
        if (size == 0 || !WithinMdat(mdats, dataOffset, size)) return false;
        // The sum cannot wrap: the time so far is at most 2^60 and a duration is below 2^32.
        if (track.nextDecodeTime + duration > kLatestDecodeTime) return false;
        dataOffset += size;
        track.nextDecodeTime += duration;
        track.sizes.push_back(size);
        track.durations.push_back(duration);
        track.compositionOffsets.push_back(offset);
        if (!(sampleFlags & kNonSyncSample)) {
            // Pushed after the size, so the count is already the sample's number from 1.
            track.syncSamples.push_back(static_cast<std::uint32_t>(track.sizes.size()));
        }
    }
    if (!WithinMdat(mdats, runStart, dataOffset - runStart)) return false;
    track.chunks.push_back({runStart, static_cast<std::uint32_t>(track.sizes.size() - firstSample),
                            header.descriptionIndex});
    return true;
}

// Adds the samples of one traf; `dataOffset` is where the data of the fragment's track before
// it ended, or the moof's start for the first.
bool AddTrackFragment(std::vector<TrackSamples>& tracks, std::span<const std::uint8_t> traf,
                      std::uint64_t moofOffset, std::uint64_t& dataOffset,
                      std::span<const ByteRange> mdats) {
    const auto children = ChildBoxes(traf);
    if (!children) return false;
    const Box* tfhd = FindBox(*children, FourCc("tfhd"));
    if (!tfhd) return false;
    const auto header = ReadFragmentHeader(tracks, PayloadOf(traf, *tfhd));
    if (!header) return false;
    // An explicit base wins over the moof's start; with neither flag, the data goes on from where
    // the track fragment before it ended.
    if (header->flags & kBaseDataOffset) {
        dataOffset = header->baseDataOffset;
    } else if (header->flags & kDefaultBaseIsMoof) {
        dataOffset = moofOffset;
    }
    // Kept apart because AddRun moves dataOffset. With a base of 5000 and a first run ending at
    // 5500, a second run with offset 600 starts at 5600, and one without an offset at 5500.
    const std::uint64_t base = dataOffset;
    // Must come before the runs: it settles the duration of the last sample already held, which
    // after AddRun would be a new one.
    if (const Box* tfdt = FindBox(*children, FourCc("tfdt"))) {
        ByteCursor cursor(PayloadOf(traf, *tfdt));
        const std::uint32_t version = cursor.U32() >> 24;
        const std::uint64_t decodeTime = version == 1 ? cursor.U64() : cursor.U32();
        if (cursor.failed() || !DecodeFrom(*header->track, decodeTime)) return false;
    }
    for (const Box& child : *children) {
        if (child.type != FourCc("trun")) continue;
        if (!AddRun(*header, PayloadOf(traf, child), base, dataOffset, mdats)) return false;
    }
    return true;
}

}  // namespace

std::int64_t TrackSamples::presentationEnd() const {
    std::int64_t end = 0;
    std::int64_t decodeTime = 0;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        // The last sample decoded need not be the last shown, hence the maximum. Three durations
        // of 1000 with offsets 0, 2000 and 0 end at 1000, 4000 and 3000, which gives 4000.
        end = std::max(end, decodeTime + compositionOffsets[i] + std::int64_t{durations[i]});
        decodeTime += durations[i];
    }
    return end;
}

std::optional<std::vector<TrackSamples>> TracksOfMovie(std::span<const std::uint8_t> moov) {
    const auto children = ChildBoxes(moov);
    if (!children) return std::nullopt;
    const Box* mvex = FindBox(*children, FourCc("mvex"));
    if (!mvex) return std::nullopt;
    std::vector<TrackSamples> tracks;
    for (const Box& child : *children) {
        if (child.type != FourCc("trak")) continue;
        const auto trackId = TrackIdOf(PayloadOf(moov, child));
        if (!trackId || TrackOf(tracks, *trackId)) return std::nullopt;
        tracks.emplace_back().trackId = *trackId;
    }
    const std::span<const std::uint8_t> mvexBytes = PayloadOf(moov, *mvex);
    const auto extends = ChildBoxes(mvexBytes);
    if (!extends) return std::nullopt;
    for (const Box& trex : *extends) {
        if (trex.type != FourCc("trex")) continue;
        ByteCursor cursor(PayloadOf(mvexBytes, trex));
        // Passes over the version and flags.
        cursor.Skip(4);
        TrackSamples* track = TrackOf(tracks, cursor.U32());
        const std::uint32_t descriptionIndex = cursor.U32();
        const std::uint32_t duration = cursor.U32();
        const std::uint32_t size = cursor.U32();
        const std::uint32_t flags = cursor.U32();
        if (cursor.failed() || !track) return std::nullopt;
        // An index of 0 becomes 1 here, whereas a 0 in a tfhd is refused. A track without a trex
        // keeps the defaults of TrackSamples.
        track->defaultDescriptionIndex = descriptionIndex == 0 ? 1 : descriptionIndex;
        track->defaultDuration = duration;
        track->defaultSize = size;
        track->defaultFlags = flags;
    }
    return tracks;
}

bool AddFragment(std::vector<TrackSamples>& tracks, std::span<const std::uint8_t> moof,
                 std::uint64_t moofOffset, std::span<const ByteRange> mdats) {
    const auto children = ChildBoxes(moof);
    if (!children) return false;
    // Shared by all the trafs of this moof, and started afresh for the next.
    std::uint64_t dataOffset = moofOffset;
    for (const Box& child : *children) {
        if (child.type != FourCc("traf")) continue;
        if (!AddTrackFragment(tracks, PayloadOf(moof, child), moofOffset, dataOffset, mdats)) {
            return false;
        }
    }
    return true;
}

void EndTracks(std::vector<TrackSamples>& tracks) {
    for (TrackSamples& track : tracks) {
        const std::size_t count = track.durations.size();
        // A lone sample of no length stays so, having none before it to copy.
        if (count >= 2 && track.durations[count - 1] == 0) {
            track.durations[count - 1] = track.durations[count - 2];
            // Keeps mediaDuration in step: durations 1000, 1000, 0 become 1000, 1000, 1000, and
            // the total grows from 2000 to 3000.
            track.nextDecodeTime += track.durations[count - 1];
        }
    }
}

}  // namespace tessivo
