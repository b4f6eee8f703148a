/*
 * Rebuilds a fragmented file's moov as a regular one, copying the boxes that still hold and
 * writing anew those that depend on the samples. RegularMovie works in two passes: LayoutOf first
 * works out each track's edits and duration, because mvhd and tkhd state durations and may precede
 * the boxes they come from; the moov's children are then written in their old order, each Write
 * function descending one level through trak, mdia, minf and stbl. Media durations stay in the
 * track's time scale, while edits and track durations are in the movie's. A failure at any depth
 * returns false up the chain, and the partly written buffer is dropped.
 */
#include "recorder/boxes/regular_index.h"

#include <algorithm>
#include <limits>

#include "recorder/boxes/box_bytes.h"
#include "recorder/boxes/box_layout.h"

namespace tessivo {
namespace {

using Bytes = std::span<const std::uint8_t>;

// The largest value a 32-bit field holds, which decides between the narrow and wide forms of
// headers, edit lists and chunk offsets. It also bounds track IDs, since adding 1 to it would wrap
// to 0.
constexpr std::uint64_t kMax32 = std::numeric_limits<std::uint32_t>::max();

// The boxes of a fragmented file's stbl that describe no sample of the regular one: FFmpeg leaves
// them empty there, and the new tables take their place.
bool IsSampleTable(std::uint32_t type) {
    for (const char* table : {"stts", "ctts", "cslg", "stss", "stsh", "sdtp", "stsc", "stsz",
                              "stz2", "stco", "co64", "sbgp", "subs", "saiz", "saio", "padb"}) {
        if (type == FourCc(table)) return true;
    }
    return false;
}

// `box.offset` counts from the start of `parent`, so `parent` must be the same span whose children
// were listed, not the box's own payload or the whole moov.
void CopyBox(ByteWriter& out, Bytes parent, const Box& box) {
    out.Bytes(parent.subspan(box.offset, box.size));
}

// mvhd, tkhd and mdhd: the creation and modification times, `fieldsBefore` 32-bit fields, then
// the duration, whose width the version sets. The version becomes 1 where the duration needs it.
bool WriteTimeHeader(ByteWriter& out, std::uint32_t type, Bytes payload, int fieldsBefore,
                     std::uint64_t duration) {
    // `fieldsBefore` is 1 for mvhd and mdhd (the time scale) and 2 for tkhd (the track ID and a
    // reserved field), and may not exceed the two slots of `fields`. The old duration is skipped,
    // and what follows it is copied as it is.
    ByteCursor cursor(payload);
    const std::uint32_t versionAndFlags = cursor.U32();
    const std::uint32_t version = versionAndFlags >> 24;
    const std::size_t wide = version == 1 ? 8 : 4;
    const std::uint64_t created = cursor.Read(wide);
    const std::uint64_t modified = cursor.Read(wide);
    std::uint32_t fields[2] = {};
    for (int i = 0; i < fieldsBefore; ++i) fields[i] = cursor.U32();
    cursor.Skip(wide);
    // Checked before anything is written, so a header that is too short or of an unknown version
    // leaves `out` untouched.
    if (cursor.failed() || version > 1) return false;
    // A version 1 header stays version 1 even for a short duration, since its creation and
    // modification times may need the 64 bits. A version 0 header with a duration of 4294967296
    // becomes version 1, and both times widen with it.
    const std::uint8_t newVersion = version == 1 || duration > kMax32 ? 1 : 0;
    const std::size_t newWide = newVersion == 1 ? 8 : 4;
    const std::size_t start = out.OpenFull(type, newVersion, versionAndFlags);
    out.Write(created, newWide);
    out.Write(modified, newWide);
    for (int i = 0; i < fieldsBefore; ++i) out.U32(fields[i]);
    out.Write(duration, newWide);
    out.Bytes(cursor.rest());
    out.Close(start);
    return true;
}

// The time scale that a mvhd or an mdhd gives.
std::optional<std::uint32_t> TimeScaleOf(Bytes payload) {
    ByteCursor cursor(payload);
    const std::uint32_t version = cursor.U32() >> 24;
    // Steps over the creation and modification times, 8 bytes each in version 1 and 4 in version
    // 0.
    cursor.Skip(version == 1 ? 16 : 8);
    const std::uint32_t timeScale = cursor.U32();
    // A time scale of 0 is refused here because RescaleUp and RescaleDown later divide by the
    // media's.
    if (cursor.failed() || version > 1 || timeScale == 0) return std::nullopt;
    return timeScale;
}

// One entry of an edit list: how long it lasts on the movie's timeline and where in the media it
// starts. The two are in different time scales, so they can't be added or compared without
// rescaling. The default rate is normal speed.
struct Edit {
    std::uint64_t duration = 0;   // in the movie's time scale
    std::int64_t mediaTime = -1;  // -1: an empty edit
    std::uint32_t rate = 0x00010000;
};

std::optional<std::vector<Edit>> EditsOf(Bytes elst) {
    ByteCursor cursor(elst);
    const std::uint32_t version = cursor.U32() >> 24;
    const std::uint32_t count = cursor.U32();
    const std::size_t wide = version == 1 ? 8 : 4;
    // An entry takes 12 bytes in version 0 and 20 in version 1. Comparing the count with what the
    // remaining bytes can hold, before the vector is made, keeps a corrupt count from causing a
    // huge allocation: 24 bytes left in version 0 allow at most 2 entries.
    if (cursor.failed() || version > 1 || cursor.left() / (2 * wide + 4) < count) {
        return std::nullopt;
    }
    std::vector<Edit> edits(count);
    for (Edit& edit : edits) {
        edit.duration = cursor.Read(wide);
        const std::uint64_t time = cursor.Read(wide);
        // The 32-bit form has to be sign-extended: 0xFFFFFFFF must become -1, the mark of an empty
        // edit, and not 4294967295.
        edit.mediaTime = version == 1 ? static_cast<std::int64_t>(time)
                                      : std::int64_t{static_cast<std::int32_t>(time)};
        edit.rate = cursor.U32();
    }
    return edits;
}

// What one trak of the regular file needs to know beyond its samples.
struct TrackTimes {
    std::vector<Edit> edits;     // empty: no edit list
    std::uint64_t duration = 0;  // the track's, in the movie's time scale
};

// FFmpeg's fragmented moov ends its edit list with an edit of duration 0, which reaches to the
// end of whatever fragments follow: here it gets the length of the media from its start to the
// latest end of a sample's presentation, rounded up as FFmpeg's own index has it.
// The fragments' media times count from their tfdt, the regular index's from its first sample: a
// track whose first fragment starts after 0 (a part of a longer recording) keeps the moment the
// fragmented file presents its first sample at (the tfdt, less what its one media edit skips) as
// an empty edit before a media edit that starts at that sample. Sound that the edit skipped at
// the recording's start (the encoder's priming) is the part's own sound here, and stays.
std::vector<Edit> RegularEdits(std::vector<Edit> edits, const TrackSamples& track,
                               std::uint32_t movieScale, std::uint32_t mediaScale) {
    if (edits.empty()) {
        // Without an edit list a track that starts at 0 needs none. One that starts later gets a
        // media edit from 0 with an open duration, which the steps below place and fill in like
        // one read from the file.
        if (track.firstDecodeTime == 0) return edits;
        edits.push_back({0, 0});
    }
    std::uint64_t emptyLead = 0;  // in the movie's time scale
    // Leading empty edits are summed and taken out, so that any delay found below joins them in a
    // single empty edit. The last remaining edit is never removed, which keeps front() and back()
    // valid.
    while (edits.size() > 1 && edits.front().mediaTime == -1) {
        emptyLead += edits.front().duration;
        edits.erase(edits.begin());
    }
    if (track.firstDecodeTime > 0 && edits.size() == 1 && edits.front().mediaTime >= 0) {
        Edit& media = edits.front();
        const std::int64_t firstComposition =
            track.compositionOffsets.empty() ? 0 : track.compositionOffsets.front();
        // In the media's time scale. With a first decode time of 48000, no composition offset and
        // an edit that skips 1024, the first sample is presented at 46976; at 48000 a second and a
        // movie scale of 1000, that gives an empty lead of 978.
        const std::int64_t presentedAt =
            static_cast<std::int64_t>(track.firstDecodeTime) + firstComposition - media.mediaTime;
        if (presentedAt > 0) {
            emptyLead += RescaleDown(std::uint64_t(presentedAt), movieScale, mediaScale);
            media.mediaTime = firstComposition;
        } else {
            // The edit skips past the first sample's presentation, so only the skip that is left
            // applies: a media time of 3000 with a first decode time of 1000 becomes 2000,
            // whatever the composition offset.
            media.mediaTime = firstComposition - presentedAt;
        }
    } else if (track.firstDecodeTime > 0) {
        // With several edits, or a lone empty one, the media times stay as they are and the whole
        // first decode time goes into the lead.
        emptyLead += RescaleDown(track.firstDecodeTime, movieScale, mediaScale);
    }
    Edit& last = edits.back();
    // Only an open media edit at the end is filled in; a duration the file already states is kept.
    // A presentation end of 96000 and a media time of 1024 leave 94976, which at 48000 a second
    // becomes 1979 in a movie scale of 1000.
    if (last.duration == 0 && last.mediaTime >= 0) {
        const std::int64_t presented = track.presentationEnd() - last.mediaTime;
        last.duration =
            presented > 0 ? RescaleUp(std::uint64_t(presented), movieScale, mediaScale) : 0;
    }
    // Inserted last, since inserting into the vector invalidates the references to its edits taken
    // above.
    if (emptyLead > 0) edits.insert(edits.begin(), Edit{emptyLead, -1});
    return edits;
}

// The version applies to the whole elst, so one duration or media time beyond 32 bits widens every
// entry. Durations are compared as unsigned and media times as signed, matching how EditsOf reads
// them.
void WriteEdits(ByteWriter& out, const std::vector<Edit>& edits) {
    bool wide = false;
    for (const Edit& edit : edits) {
        wide = wide || edit.duration > kMax32 || edit.mediaTime > std::int64_t{INT32_MAX} ||
               edit.mediaTime < std::int64_t{INT32_MIN};
    }
    const std::size_t edts = out.Open(FourCc("edts"));
    const std::size_t elst = out.OpenFull(FourCc("elst"), wide ? 1 : 0, 0);
    out.U32(static_cast<std::uint32_t>(edits.size()));
    for (const Edit& edit : edits) {
        out.Write(edit.duration, wide ? 8 : 4);
        // The -1 of an empty edit turns into all ones here, which EditsOf reads back as -1 in
        // either width.
        out.Write(static_cast<std::uint64_t>(edit.mediaTime), wide ? 8 : 4);
        out.U32(edit.rate);
    }
    out.Close(elst);
    out.Close(edts);
}

// Writes a run-length table: a count of runs, then one entry for each stretch of equal neighbours.
// Durations 1024, 1024, 512 give 2 runs, (2, 1024) and (1, 512); no values give a count of 0.
// `writeEntry` writes only the entry itself.
template <typename Value, typename WriteEntry>
void WriteRuns(ByteWriter& out, const std::vector<Value>& values, WriteEntry writeEntry) {
    // The number of runs is known only at the end, so its place is kept and filled in afterwards,
    // most significant byte first. It is kept as an index, because the buffer may move as it
    // grows.
    const std::size_t countAt = out.size();
    out.U32(0);
    std::uint32_t runs = 0;
    for (std::size_t i = 0; i < values.size();) {
        std::size_t j = i + 1;
        while (j < values.size() && values[j] == values[i]) ++j;
        writeEntry(static_cast<std::uint32_t>(j - i), values[i]);
        ++runs;
        i = j;
    }
    for (int i = 0; i < 4; ++i) out.bytes()[countAt + i] = std::uint8_t(runs >> (24 - 8 * i));
}

// Writes the tables that replace those IsSampleTable names. The order of `sizes`, `durations` and
// `compositionOffsets` is the samples' own, and the chunks must cover the samples in that same
// order, since readers find a sample's position by counting through the chunks.
void WriteSampleTables(ByteWriter& out, const TrackSamples& track) {
    std::size_t box = out.OpenFull(FourCc("stts"), 0, 0);
    WriteRuns(out, track.durations, [&](std::uint32_t count, std::uint32_t duration) {
        out.U32(count);
        out.U32(duration);
    });
    out.Close(box);

    const auto& offsets = track.compositionOffsets;
    // Without a ctts each sample is presented at its decode time, so the table is needed only when
    // some offset isn't 0. Negative offsets need version 1, where the field is signed.
    if (std::any_of(offsets.begin(), offsets.end(), [](std::int64_t v) { return v != 0; })) {
        const bool negative =
            std::any_of(offsets.begin(), offsets.end(), [](std::int64_t v) { return v < 0; });
        box = out.OpenFull(FourCc("ctts"), negative ? 1 : 0, 0);
        WriteRuns(out, offsets, [&](std::uint32_t count, std::int64_t offset) {
            out.U32(count);
            out.U32(static_cast<std::uint32_t>(offset));
        });
        out.Close(box);
    }

    // A missing stss means that every sample is a sync sample, so it is left out exactly when the
    // counts match. With samples but no sync sample, an empty stss is written, which says that
    // none is.
    if (track.syncSamples.size() != track.sizes.size()) {
        box = out.OpenFull(FourCc("stss"), 0, 0);
        out.U32(static_cast<std::uint32_t>(track.syncSamples.size()));
        for (std::uint32_t number : track.syncSamples) out.U32(number);
        out.Close(box);
    }

    box = out.OpenFull(FourCc("stsc"), 0, 0);
    const std::size_t countAt = out.size();
    out.U32(0);
    std::uint32_t entries = 0;
    for (std::size_t i = 0; i < track.chunks.size(); ++i) {
        const Chunk& chunk = track.chunks[i];
        // An stsc entry holds until the next one's first chunk, so a chunk like its predecessor
        // adds nothing. Chunks of 10, 10 and 4 samples with the same description give two entries,
        // starting at chunks 1 and 3; chunk numbers count from 1.
        if (i > 0 && chunk.samples == track.chunks[i - 1].samples &&
            chunk.descriptionIndex == track.chunks[i - 1].descriptionIndex) {
            continue;
        }
        out.U32(static_cast<std::uint32_t>(i + 1));
        out.U32(chunk.samples);
        out.U32(chunk.descriptionIndex);
        ++entries;
    }
    for (int i = 0; i < 4; ++i) out.bytes()[countAt + i] = std::uint8_t(entries >> (24 - 8 * i));
    out.Close(box);

    box = out.OpenFull(FourCc("stsz"), 0, 0);
    // A common size is stated once in place of the table: three samples of 100 bytes give the size
    // 100 and the count 3. Otherwise the size field is 0, which tells readers that a table
    // follows.
    const bool sameSize = !track.sizes.empty() &&
                          std::all_of(track.sizes.begin(), track.sizes.end(),
                                      [&](std::uint32_t size) { return size == track.sizes[0]; });
    out.U32(sameSize ? track.sizes[0] : 0);
    out.U32(static_cast<std::uint32_t>(track.sizes.size()));
    if (!sameSize) {
        for (std::uint32_t size : track.sizes) out.U32(size);
    }
    out.Close(box);

    // One offset past 32 bits moves the whole table to co64, as a table has a single width. The
    // offsets are written unchanged, so they must already be positions in the finished file.
    const bool far = std::any_of(track.chunks.begin(), track.chunks.end(),
                                 [](const Chunk& chunk) { return chunk.offset > kMax32; });
    box = out.OpenFull(FourCc(far ? "co64" : "stco"), 0, 0);
    out.U32(static_cast<std::uint32_t>(track.chunks.size()));
    for (const Chunk& chunk : track.chunks) out.Write(chunk.offset, far ? 8 : 4);
    out.Close(box);
}

// The stsd is copied first and the new tables follow it. Children that are neither, such as sgpd,
// are kept after them.
bool WriteSampleTable(ByteWriter& out, Bytes stbl, const TrackSamples& track) {
    const auto children = ChildBoxes(stbl);
    const Box* stsd = children ? FindBox(*children, FourCc("stsd")) : nullptr;
    if (!stsd) return false;
    const std::size_t box = out.Open(FourCc("stbl"));
    CopyBox(out, stbl, *stsd);
    WriteSampleTables(out, track);
    for (const Box& child : *children) {
        if (child.type != FourCc("stsd") && !IsSampleTable(child.type)) CopyBox(out, stbl, child);
    }
    out.Close(box);
    return true;
}

bool WriteMediaInformation(ByteWriter& out, Bytes minf, const TrackSamples& track) {
    const auto children = ChildBoxes(minf);
    // Checked up front, because the loop would otherwise copy a minf without an stbl and report
    // success for a track with no samples.
    if (!children || !FindBox(*children, FourCc("stbl"))) return false;
    const std::size_t box = out.Open(FourCc("minf"));
    for (const Box& child : *children) {
        if (child.type != FourCc("stbl")) {
            CopyBox(out, minf, child);
        } else if (!WriteSampleTable(out, PayloadOf(minf, child), track)) {
            return false;
        }
    }
    out.Close(box);
    return true;
}

bool WriteMedia(ByteWriter& out, Bytes mdia, const TrackSamples& track) {
    const auto children = ChildBoxes(mdia);
    if (!children || !FindBox(*children, FourCc("minf"))) return false;
    const std::size_t box = out.Open(FourCc("mdia"));
    for (const Box& child : *children) {
        bool written = true;
        if (child.type == FourCc("mdhd")) {
            // The mdhd duration is in the media's own time scale, unlike those of tkhd and mvhd,
            // so it takes no rescaling and ignores the edit list.
            written =
                WriteTimeHeader(out, child.type, PayloadOf(mdia, child), 1, track.mediaDuration());
        } else if (child.type == FourCc("minf")) {
            written = WriteMediaInformation(out, PayloadOf(mdia, child), track);
        } else {
            CopyBox(out, mdia, child);
        }
        if (!written) return false;
    }
    out.Close(box);
    return true;
}

// Finds the media's time scale and the old edit list, then lets RegularEdits complete the list. An
// edts without an elst counts as no edit list, while an elst that can't be read fails the whole
// track.
std::optional<TrackTimes> TimesOfTrack(Bytes trak, const TrackSamples& track,
                                       std::uint32_t movieScale) {
    const auto children = ChildBoxes(trak);
    const Box* mdia = children ? FindBox(*children, FourCc("mdia")) : nullptr;
    if (!mdia || !FindBox(*children, FourCc("tkhd"))) return std::nullopt;
    const Bytes media = PayloadOf(trak, *mdia);
    const auto mediaChildren = ChildBoxes(media);
    const Box* mdhd = mediaChildren ? FindBox(*mediaChildren, FourCc("mdhd")) : nullptr;
    if (!mdhd) return std::nullopt;
    const auto mediaScale = TimeScaleOf(PayloadOf(media, *mdhd));
    if (!mediaScale) return std::nullopt;
    TrackTimes times;
    if (const Box* edts = FindBox(*children, FourCc("edts"))) {
        const Bytes editBytes = PayloadOf(trak, *edts);
        const auto editChildren = ChildBoxes(editBytes);
        const Box* elst = editChildren ? FindBox(*editChildren, FourCc("elst")) : nullptr;
        if (elst) {
            auto edits = EditsOf(PayloadOf(editBytes, *elst));
            if (!edits) return std::nullopt;
            times.edits = std::move(*edits);
        }
    }
    times.edits = RegularEdits(std::move(times.edits), track, movieScale, *mediaScale);
    // A track lasts as long as its edits together, empty ones included: a lead of 978 and a media
    // edit of 1979 make 2957. Only without edits does the media's length stand in, and then the
    // loop below adds nothing.
    if (times.edits.empty()) {
        times.duration = RescaleUp(track.mediaDuration(), movieScale, *mediaScale);
    }
    for (const Edit& edit : times.edits) times.duration += edit.duration;
    return times;
}

// Writes a new tref whose one reference, of type chap, names the chapter track. The reference sits
// in the track that has the chapters, not in the chapter track.
void WriteChapterReference(ByteWriter& out, std::uint32_t chapterTrackId) {
    const std::size_t tref = out.Open(FourCc("tref"));
    const std::size_t chap = out.Open(FourCc("chap"));
    out.U32(chapterTrackId);
    out.Close(chap);
    out.Close(tref);
}

// Boxes the trak lacks are added right after its tkhd, and those it has are replaced or extended
// where they stand; the two cases exclude each other, so neither edts nor tref is added a second
// time. A `chapterTrackId` of 0 means no chapters and leaves any tref as it was.
bool WriteTrack(ByteWriter& out, Bytes trak, const TrackSamples& track, const TrackTimes& times,
                std::uint32_t chapterTrackId) {
    const auto children = ChildBoxes(trak);
    if (!children) return false;
    const std::size_t box = out.Open(FourCc("trak"));
    for (const Box& child : *children) {
        bool written = true;
        if (child.type == FourCc("tkhd")) {
            written = WriteTimeHeader(out, child.type, PayloadOf(trak, child), 2, times.duration);
            if (!FindBox(*children, FourCc("edts")) && !times.edits.empty()) {
                WriteEdits(out, times.edits);
            }
            if (chapterTrackId != 0 && !FindBox(*children, FourCc("tref"))) {
                WriteChapterReference(out, chapterTrackId);
            }
        } else if (child.type == FourCc("edts")) {
            // With no edits left the old edts is dropped, not written empty.
            if (!times.edits.empty()) WriteEdits(out, times.edits);
        } else if (child.type == FourCc("mdia")) {
            written = WriteMedia(out, PayloadOf(trak, child), track);
        } else if (child.type == FourCc("tref") && chapterTrackId != 0) {
            // A track's own references stay; the chapters' is added beside them.
            const std::size_t tref = out.Open(FourCc("tref"));
            out.Bytes(PayloadOf(trak, child));
            const std::size_t chap = out.Open(FourCc("chap"));
            out.U32(chapterTrackId);
            out.Close(chap);
            out.Close(tref);
        } else {
            CopyBox(out, trak, child);
        }
        if (!written) return false;
    }
    out.Close(box);
    return true;
}

// Matches a trak to its samples by track ID, not by position, so `tracks` may be in any order. The
// pointer refers into `tracks` and is null when the tkhd can't be read or no track has its ID.
const TrackSamples* SamplesOf(const std::vector<TrackSamples>& tracks, Bytes trak) {
    const auto children = ChildBoxes(trak);
    const Box* tkhd = children ? FindBox(*children, FourCc("tkhd")) : nullptr;
    if (!tkhd) return nullptr;
    ByteCursor cursor(PayloadOf(trak, *tkhd));
    const std::uint32_t version = cursor.U32() >> 24;
    cursor.Skip(version == 1 ? 16 : 8);
    const std::uint32_t trackId = cursor.U32();
    for (const TrackSamples& track : tracks) {
        if (!cursor.failed() && track.trackId == trackId) return &track;
    }
    return nullptr;
}

// mvhd with its duration, and a next_track_ID past `nextTrackId`.
bool WriteMovieHeader(ByteWriter& out, Bytes mvhd, std::uint64_t duration,
                      std::uint32_t nextTrackId) {
    const std::size_t start = out.size();
    if (!WriteTimeHeader(out, FourCc("mvhd"), mvhd, 1, duration)) return false;
    // next_track_ID ends the box.
    if (out.size() - start < 12) return false;
    // WriteTimeHeader has copied the old next_track_ID with the rest of the header, so it is read
    // back from the end of the buffer and raised in place. It is never lowered: an old 3 with
    // `nextTrackId` 5 becomes 5, an old 9 stays 9.
    auto& bytes = out.bytes();
    const std::size_t at = bytes.size() - 4;
    std::uint32_t next = 0;
    for (int i = 0; i < 4; ++i) next = next << 8 | bytes[at + i];
    next = std::max(next, nextTrackId);
    for (int i = 0; i < 4; ++i) bytes[at + i] = std::uint8_t(next >> (24 - 8 * i));
    return true;
}
}  // namespace

// The product is formed in 128 bits, since a long duration times a time scale can pass 64. `from`
// must not be 0. For example, 1001 at 48000 a second is 20.85 in units of 1000, so this gives 21
// and RescaleDown 20.
std::uint64_t RescaleUp(std::uint64_t value, std::uint64_t to, std::uint64_t from) {
    const unsigned __int128 product = static_cast<unsigned __int128>(value) * to;
    return static_cast<std::uint64_t>((product + from - 1) / from);
}

std::uint64_t RescaleDown(std::uint64_t value, std::uint64_t to, std::uint64_t from) {
    return static_cast<std::uint64_t>(static_cast<unsigned __int128>(value) * to / from);
}

std::optional<MovieTimes> MovieTimesOf(Bytes moov) {
    const auto children = ChildBoxes(moov);
    const Box* mvhd = children ? FindBox(*children, FourCc("mvhd")) : nullptr;
    if (!mvhd) return std::nullopt;
    const Bytes header = PayloadOf(moov, *mvhd);
    const auto timeScale = TimeScaleOf(header);
    if (!timeScale || header.size() < 4) return std::nullopt;
    MovieTimes times;
    times.timeScale = *timeScale;
    ByteCursor last(header.subspan(header.size() - 4));
    // next_track_ID is the last field of mvhd in both versions, hence the read from the end. It is
    // only a lower bound here: a stored 2 in a moov with tracks 1 and 2 gives 3.
    times.nextTrackId = std::max<std::uint32_t>(last.U32(), 1);
    for (const Box& child : *children) {
        if (child.type != FourCc("trak")) continue;
        const auto trak = PayloadOf(moov, child);
        const auto trakChildren = ChildBoxes(trak);
        const Box* tkhd = trakChildren ? FindBox(*trakChildren, FourCc("tkhd")) : nullptr;
        // A trak whose tkhd is missing is passed over and not treated as an error; LayoutOf is
        // where such a trak makes the index fail.
        if (!tkhd) continue;
        ByteCursor cursor(PayloadOf(trak, *tkhd));
        const std::uint32_t version = cursor.U32() >> 24;
        cursor.Skip(version == 1 ? 16 : 8);
        const std::uint32_t trackId = cursor.U32();
        if (!cursor.failed() && trackId < kMax32) {
            times.nextTrackId = std::max(times.nextTrackId, trackId + 1);
        }
    }
    return times;
}

namespace {

// Each trak's times, and the movie's duration: the longest track's.
struct MovieLayout {
    std::vector<TrackTimes> tracks;
    std::uint64_t duration = 0;
};

// Fails unless every trak has its samples and times. RegularMovie depends on this: it takes
// `tracks` of the layout by position, in the order of the moov's traks, and dereferences SamplesOf
// without a check.
std::optional<MovieLayout> LayoutOf(Bytes moov, const std::vector<Box>& children,
                                    const std::vector<TrackSamples>& tracks,
                                    std::uint32_t movieScale) {
    MovieLayout layout;
    for (const Box& child : children) {
        if (child.type != FourCc("trak")) continue;
        const TrackSamples* track = SamplesOf(tracks, PayloadOf(moov, child));
        if (!track) return std::nullopt;
        auto trackTimes = TimesOfTrack(PayloadOf(moov, child), *track, movieScale);
        if (!trackTimes) return std::nullopt;
        layout.duration = std::max(layout.duration, trackTimes->duration);
        layout.tracks.push_back(std::move(*trackTimes));
    }
    return layout;
}

// `udta` and `added` are joined inside one new box, so `udta` is a payload without its header,
// while `added` is a whole box with one.
void WriteUserData(ByteWriter& out, Bytes udta, Bytes added) {
    const std::size_t box = out.Open(FourCc("udta"));
    out.Bytes(udta);
    out.Bytes(added);
    out.Close(box);
}

}  // namespace

std::optional<std::vector<std::uint8_t>> RegularMovie(Bytes moov,
                                                      const std::vector<TrackSamples>& tracks,
                                                      const IndexAdditions& additions) {
    const auto children = ChildBoxes(moov);
    const auto movie = MovieTimesOf(moov);
    if (!children || !movie) return std::nullopt;
    const auto layout = LayoutOf(moov, *children, tracks, movie->timeScale);
    if (!layout) return std::nullopt;
    const bool chapters = !additions.chapterTrak.empty();
    const std::uint32_t chapterTrackId = chapters ? additions.chapterTrackId : 0;
    // An ID of 4294967295 has no successor, so it leaves the moov's own value. Without chapters
    // the ID is 0 and the sum 1, which never exceeds what MovieTimesOf gives.
    const std::uint32_t nextTrackId = chapterTrackId < kMax32
                                          ? std::max(movie->nextTrackId, chapterTrackId + 1)
                                          : movie->nextTrackId;
    ByteWriter out;
    const std::size_t box = out.Open(FourCc("moov"));
    std::size_t trackIndex = 0;
    bool userDataWritten = additions.userData.empty();
    for (const Box& child : *children) {
        const Bytes payload = PayloadOf(moov, child);
        bool written = true;
        if (child.type == FourCc("mvhd")) {
            written = WriteMovieHeader(out, payload, layout->duration, nextTrackId);
        } else if (child.type == FourCc("trak")) {
            written = WriteTrack(out, payload, *SamplesOf(tracks, payload),
                                 layout->tracks[trackIndex++], chapterTrackId);
            // The chapter track goes in once the last of the moov's own traks is written, so it
            // comes after them and isn't counted in the layout.
            if (trackIndex == layout->tracks.size() && chapters) out.Bytes(additions.chapterTrak);
        } else if (child.type == FourCc("udta") && !userDataWritten) {
            WriteUserData(out, payload, additions.userData);
            userDataWritten = true;
        } else if (child.type != FourCc("mvex")) {
            CopyBox(out, moov, child);
        }
        if (!written) return std::nullopt;
    }
    // The moov had no udta to extend, so one is made with the addition alone.
    if (!userDataWritten) WriteUserData(out, {}, additions.userData);
    out.Close(box);
    return std::move(out.bytes());
}

// Runs the same layout pass as RegularMovie without writing anything, so the duration is known
// before the additions exist. ChaptersOfMovie needs it to end the last chapter, and its track is
// then passed to RegularMovie.
std::optional<std::uint64_t> RegularMovieDuration(Bytes moov,
                                                  const std::vector<TrackSamples>& tracks) {
    const auto children = ChildBoxes(moov);
    const auto movie = MovieTimesOf(moov);
    if (!children || !movie) return std::nullopt;
    const auto layout = LayoutOf(moov, *children, tracks, movie->timeScale);
    if (!layout) return std::nullopt;
    return layout->duration;
}

}  // namespace tessivo
