/*
 * Reads sample timing from whole MP4 boxes in memory and can patch a fragment's decode time in
 * place. ReadMovieTracks comes first: it takes each track's id, timescale, edit start and trex
 * defaults from the moov. ReadFragmentRuns needs those tracks, because a tfhd or trun may leave
 * out values that only the trex gives, and it turns each traf into a TrackRun. The run remembers
 * the byte position of its tfdt, so RewriteDecodeTime must get the same moof bytes the run was
 * read from.
 */
#include "recorder/parts/fragment_boxes.h"

#include "recorder/boxes/fragment_flags.h"
#include "recorder/parts/box_stream.h"

namespace tessivo {
namespace {

using namespace fragment_flags;

// Checks only the upper end, so `at` must already lie inside the box, as it does when counted from
// its content. This keeps a field from being read out of the following box; ReadU32 and ReadU64
// leave that check to their caller.
bool Fits(const BoxPlace& box, std::size_t at, std::size_t bytes) {
    return at + bytes <= box.start + box.size;
}

// The version is the top byte of the big-endian first word, hence the first content byte.
std::uint32_t VersionOf(std::span<const std::uint8_t> bytes, const BoxPlace& box) {
    return bytes[box.content];
}

// The low 24 bits of the same word: 0x01000205 is version 1 with flags 0x205.
std::uint32_t FlagsOf(std::span<const std::uint8_t> bytes, const BoxPlace& box) {
    return ReadU32(bytes, box.content) & 0xffffff;
}

// The first media time of the track's edit list that is not an empty edit (-1); 0 without one.
std::int64_t MediaTimeOf(std::span<const std::uint8_t> moov, const BoxPlace& trak) {
    const std::optional<BoxPlace> edts = FindChild(moov, trak, FourCc("edts"));
    if (!edts) return 0;
    const std::optional<BoxPlace> elst = FindChild(moov, *edts, FourCc("elst"));
    if (!elst || !Fits(*elst, elst->content, 8)) return 0;
    const bool longTimes = VersionOf(moov, *elst) == 1;
    // An entry is a duration, a media time and a 4-byte rate: 8 + 8 + 4 bytes in version 1, 4 + 4
    // + 4 in version 0.
    const std::size_t entryBytes = longTimes ? 20 : 12;
    const std::uint32_t entries = ReadU32(moov, elst->content + 4);
    for (std::uint32_t entry = 0; entry < entries; ++entry) {
        const std::size_t at = elst->content + 8 + entryBytes * entry;
        // The entry count comes from the box itself, so each entry is checked before it is read; a
        // list cut short counts as no edit list.
        if (!Fits(*elst, at, entryBytes)) return 0;
        // Version 0 goes through int32_t so that 0xffffffff becomes -1, an empty edit, and not
        // 4294967295, which the test below would take for a real time.
        const std::int64_t mediaTime = longTimes ? static_cast<std::int64_t>(ReadU64(moov, at + 8))
                                                 : static_cast<std::int32_t>(ReadU32(moov, at + 4));
        if (mediaTime >= 0) return mediaTime;
    }
    return 0;
}

// tkhd's track_id, mdhd's timescale and hdlr's handler type: after version 1's longer times.
std::optional<MovieTrack> ReadTrack(std::span<const std::uint8_t> moov, const BoxPlace& trak) {
    const std::optional<BoxPlace> tkhd = FindChild(moov, trak, FourCc("tkhd"));
    const std::optional<BoxPlace> mdia = FindChild(moov, trak, FourCc("mdia"));
    if (!tkhd || !mdia) return std::nullopt;
    const std::optional<BoxPlace> mdhd = FindChild(moov, *mdia, FourCc("mdhd"));
    const std::optional<BoxPlace> hdlr = FindChild(moov, *mdia, FourCc("hdlr"));
    if (!mdhd || !hdlr) return std::nullopt;
    // Two times stand before the field in tkhd and mdhd alike: 4 + 2 * 8 = 20 bytes with the
    // version word in version 1, 4 + 2 * 4 = 12 in version 0.
    const std::size_t idAt = tkhd->content + (VersionOf(moov, *tkhd) == 1 ? 20 : 12);
    const std::size_t scaleAt = mdhd->content + (VersionOf(moov, *mdhd) == 1 ? 20 : 12);
    // Past the version word and a 4-byte predefined field.
    const std::size_t handlerAt = hdlr->content + 8;
    if (!Fits(*tkhd, idAt, 4) || !Fits(*mdhd, scaleAt, 4) || !Fits(*hdlr, handlerAt, 4)) {
        return std::nullopt;
    }
    MovieTrack track;
    track.mediaTime = MediaTimeOf(moov, trak);
    track.id = ReadU32(moov, idAt);
    track.timescale = ReadU32(moov, scaleAt);
    track.isVideo = ReadU32(moov, handlerAt) == FourCc("vide");
    // A timescale of 0 would make every later conversion to seconds a division by zero, so such a
    // track is left out.
    if (track.timescale == 0) return std::nullopt;
    return track;
}

// Fills in tracks that are already read, matching them by id, so it has to run after all the
// traks. A track without a trex keeps zeros, and if two trex boxes name the same id the later one
// wins.
void ReadTrackDefaults(std::span<const std::uint8_t> moov, const BoxPlace& mvex,
                       std::vector<MovieTrack>& tracks) {
    for (const BoxPlace& trex : ChildBoxes(moov, mvex.content, mvex.start + mvex.size)) {
        // Six 4-byte fields: the version word, track id, sample description index, then the
        // duration, size and flags taken below.
        if (trex.type != FourCc("trex") || !Fits(trex, trex.content, 24)) continue;
        for (MovieTrack& track : tracks) {
            if (track.id != ReadU32(moov, trex.content + 4)) continue;
            track.defaultDuration = ReadU32(moov, trex.content + 12);
            track.defaultSize = ReadU32(moov, trex.content + 16);
            track.defaultFlags = ReadU32(moov, trex.content + 20);
        }
    }
}

// What tfhd says, with the track's own defaults where it is silent.
struct TrackFragmentHeader {
    std::uint32_t trackId = 0;
    std::uint32_t defaultDuration = 0;
    std::uint32_t defaultFlags = 0;
};

// Starts from the track's trex defaults and lets the tfhd's own fields replace them. An id that is
// not in `tracks` is no error here: its defaults just start at 0.
std::optional<TrackFragmentHeader> ReadTfhd(std::span<const std::uint8_t> moof,
                                            const BoxPlace& tfhd,
                                            std::span<const MovieTrack> tracks) {
    if (!Fits(tfhd, tfhd.content, 8)) return std::nullopt;
    const std::uint32_t flags = FlagsOf(moof, tfhd);
    TrackFragmentHeader header;
    header.trackId = ReadU32(moof, tfhd.content + 4);
    if (const MovieTrack* track = TrackOf(tracks, header.trackId)) {
        header.defaultDuration = track->defaultDuration;
        header.defaultFlags = track->defaultFlags;
    }
    std::size_t at = tfhd.content + 8;
    // The optional fields come in a fixed order, each present only if its flag is set, so even
    // those not wanted must move `at`. With a sample description and a default duration, the
    // duration lies at content + 8 + 4.
    if (flags & kBaseDataOffset) at += 8;
    if (flags & kSampleDescription) at += 4;
    if (flags & kDefaultDuration) {
        if (!Fits(tfhd, at, 4)) return std::nullopt;
        header.defaultDuration = ReadU32(moof, at);
        at += 4;
    }
    if (flags & kDefaultSize) at += 4;
    if (flags & kDefaultFlags) {
        if (!Fits(tfhd, at, 4)) return std::nullopt;
        header.defaultFlags = ReadU32(moof, at);
    }
    return header;
}

// Adds one trun's samples and duration to the run; the first trun also says whether the run
// starts with a sync sample.
bool ReadTrun(std::span<const std::uint8_t> moof, const BoxPlace& trun,
              const TrackFragmentHeader& header, bool first, TrackRun& run) {
    if (!Fits(trun, trun.content, 8)) return false;
    const std::uint32_t flags = FlagsOf(moof, trun);
    const std::uint32_t count = ReadU32(moof, trun.content + 4);
    std::size_t at = trun.content + 8;
    if (flags & kDataOffset) at += 4;
    std::optional<std::uint32_t> firstFlags;
    if (flags & kFirstSampleFlags) {
        if (!Fits(trun, at, 4)) return false;
        firstFlags = ReadU32(moof, at);
        at += 4;
    }
    // Each field present takes 4 bytes: duration, size and flags make 12. It is 0 when the samples
    // take everything from the defaults.
    const std::size_t sampleBytes =
        4 * (std::size_t((flags & kSampleDuration) != 0) + std::size_t((flags & kSampleSize) != 0) +
             std::size_t((flags & kSampleFlags) != 0) +
             std::size_t((flags & kSampleCompositionOffset) != 0));
    // Checks all the entries at once, so the loop can read its fields without further tests.
    if (!Fits(trun, at, sampleBytes * count)) return false;
    for (std::uint32_t sample = 0; sample < count; ++sample) {
        std::size_t field = at + sampleBytes * sample;
        std::uint32_t duration = header.defaultDuration;
        std::uint32_t sampleFlags = header.defaultFlags;
        if (flags & kSampleDuration) {
            duration = ReadU32(moof, field);
            field += 4;
        }
        if (flags & kSampleSize) field += 4;
        if (flags & kSampleFlags) {
            sampleFlags = ReadU32(moof, field);
            field += 4;
        }
        // Version 1 offsets are signed, version 0 ones are not.
        if (sample == 0 && first && (flags & kSampleCompositionOffset)) {
            const std::uint32_t offset = ReadU32(moof, field);
            run.firstCompositionOffset = VersionOf(moof, trun) == 1
                                             ? std::int64_t{static_cast<std::int32_t>(offset)}
                                             : std::int64_t{offset};
        }
        // The trun's first-sample flags win over both the entry's own flags and the default. A
        // fragment can so mark its samples as non-sync by default and still open with a keyframe.
        if (sample == 0 && firstFlags) sampleFlags = *firstFlags;
        if (sample == 0 && first) run.startsWithSync = (sampleFlags & kNonSyncSample) == 0;
        run.duration += duration;
    }
    run.samples += count;
    return true;
}

// Joins all truns of the traf into one run: their samples and durations add up, while `first` lets
// only the first trun set the sync mark and the composition offset. Without a tfdt the run keeps
// tfdtAt 0 and decode time 0.
std::optional<TrackRun> ReadTraf(std::span<const std::uint8_t> moof, const BoxPlace& traf,
                                 std::span<const MovieTrack> tracks) {
    const std::optional<BoxPlace> tfhd = FindChild(moof, traf, FourCc("tfhd"));
    if (!tfhd) return std::nullopt;
    const std::optional<TrackFragmentHeader> header = ReadTfhd(moof, *tfhd, tracks);
    if (!header) return std::nullopt;
    TrackRun run;
    run.trackId = header->trackId;
    bool first = true;
    for (const BoxPlace& child : ChildBoxes(moof, traf.content, traf.start + traf.size)) {
        if (child.type == FourCc("tfdt")) {
            run.tfdtIsLong = VersionOf(moof, child) == 1;
            run.tfdtAt = child.content + 4;
            if (!Fits(child, run.tfdtAt, run.tfdtIsLong ? 8 : 4)) return std::nullopt;
            run.decodeTime = run.tfdtIsLong ? ReadU64(moof, run.tfdtAt) : ReadU32(moof, run.tfdtAt);
        } else if (child.type == FourCc("trun")) {
            if (!ReadTrun(moof, child, *header, first, run)) return std::nullopt;
            first = false;
        }
    }
    return run;
}

}  // namespace

// With decode time 0, no composition offset and a media time of 1024 the result is -1024: that
// sample starts before the presentation does.
std::int64_t FirstPresentation(const TrackRun& run, const MovieTrack& track) {
    return static_cast<std::int64_t>(run.decodeTime) + run.firstCompositionOffset - track.mediaTime;
}

// The pointer leads into the caller's `tracks` and holds only as long as that storage does; null
// for an unknown id.
const MovieTrack* TrackOf(std::span<const MovieTrack> tracks, std::uint32_t id) {
    for (const MovieTrack& track : tracks) {
        if (track.id == id) return &track;
    }
    return nullptr;
}

std::vector<MovieTrack> ReadMovieTracks(std::span<const std::uint8_t> moov) {
    std::vector<MovieTrack> tracks;
    const std::vector<BoxPlace> top = ChildBoxes(moov, 0, moov.size());
    if (top.empty() || top.front().type != FourCc("moov")) return tracks;
    const BoxPlace& movie = top.front();
    for (const BoxPlace& child : ChildBoxes(moov, movie.content, movie.start + movie.size)) {
        if (child.type != FourCc("trak")) continue;
        // A trak that cannot be read is passed over and the others are kept.
        if (std::optional<MovieTrack> track = ReadTrack(moov, child)) tracks.push_back(*track);
    }
    if (const std::optional<BoxPlace> mvex = FindChild(moov, movie, FourCc("mvex"))) {
        ReadTrackDefaults(moov, *mvex, tracks);
    }
    return tracks;
}

// All or nothing, unlike ReadMovieTracks: one unreadable traf gives up the whole fragment. A moof
// without trafs gives an empty list.
std::optional<std::vector<TrackRun>> ReadFragmentRuns(std::span<const std::uint8_t> moof,
                                                      std::span<const MovieTrack> tracks) {
    const std::vector<BoxPlace> top = ChildBoxes(moof, 0, moof.size());
    if (top.empty() || top.front().type != FourCc("moof")) return std::nullopt;
    const BoxPlace& fragment = top.front();
    std::vector<TrackRun> runs;
    for (const BoxPlace& child :
         ChildBoxes(moof, fragment.content, fragment.start + fragment.size)) {
        if (child.type != FourCc("traf")) continue;
        std::optional<TrackRun> run = ReadTraf(moof, child, tracks);
        if (!run) return std::nullopt;
        runs.push_back(*run);
    }
    return runs;
}

bool RewriteDecodeTime(std::span<std::uint8_t> moof, const TrackRun& run,
                       std::uint64_t decodeTime) {
    // 0 can stand for "no tfdt" because a real one always lies behind the moof's own header.
    if (run.tfdtAt == 0) return false;
    if (run.tfdtIsLong) {
        WriteU64(moof, run.tfdtAt, decodeTime);
        return true;
    }
    // The field cannot grow in place, so a version 0 tfdt takes at most 0xffffffff; past that the
    // bytes stay untouched.
    if (decodeTime > 0xffffffffu) return false;
    WriteU32(moof, run.tfdtAt, std::uint32_t(decodeTime));
    return true;
}

}  // namespace tessivo
