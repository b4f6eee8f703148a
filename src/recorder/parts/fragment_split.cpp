/*
 * Splits one moof and mdat pair into two by sample end time, rebuilding both moofs and sharing out
 * the payload. SplitBefore first has ReadLayout parse and vet the whole fragment into Traf
 * records, and anything it cannot rebuild exactly makes it return nothing. CountMoved then sets
 * how many leading samples of each non-video track go to the early half. AppendTraf writes the two
 * sets of trafs while the payloads are gathered beside them, and Assemble fills in the data
 * offsets last, since they depend on the finished moof's size.
 */
#include "recorder/parts/fragment_split.h"

#include <algorithm>

#include "recorder/boxes/fragment_flags.h"
#include "recorder/parts/box_stream.h"

namespace tessivo {
namespace {

using namespace fragment_flags;

// A 4-byte size and a 4-byte type; the 64-bit size form is not handled, and SplitBefore turns it
// down.
constexpr std::size_t kMdatHeaderBytes = 8;

using Bytes = std::vector<std::uint8_t>;

// One traf as FFmpeg writes it, with each sample's length and size.
struct Traf {
    BoxPlace box;
    BoxPlace tfhd;
    std::uint32_t trackId = 0;
    bool isVideo = false;
    std::uint64_t decodeTime = 0;
    std::uint8_t trunVersion = 0;
    // Written back unchanged by AppendTraf, so copied entries keep the layout these flags
    // describe.
    std::uint32_t trunFlags = 0;
    std::optional<std::uint32_t> firstFlags;
    std::size_t entriesAt = 0;  // the first sample's entry in the moof
    std::size_t entryBytes = 0;
    // One element a sample, here and in `sizes`, with the defaults already filled in where the
    // trun has no such field.
    std::vector<std::uint32_t> durations;
    std::vector<std::uint32_t> sizes;
    std::uint64_t dataStart = 0;  // in the mdat's payload
    std::uint64_t dataBytes = 0;
    // Stays 0 for video, which therefore goes to the rest whole.
    std::size_t moved = 0;  // leading samples shown before the cut
    std::uint64_t movedBytes = 0;
};

// Holds places in the original moof, not copies, so those bytes must outlive it for AppendTraf to
// copy from.
struct Layout {
    BoxPlace mfhd;
    std::vector<Traf> trafs;
};

// Leaves out the top byte, which is the version.
std::uint32_t FlagsOf(std::span<const std::uint8_t> bytes, const BoxPlace& box) {
    return ReadU32(bytes, box.content) & 0xffffff;
}

// Tests only the end of the box; `at` must be counted from inside it.
bool Fits(const BoxPlace& box, std::size_t at, std::size_t bytes) {
    return at + bytes <= box.start + box.size;
}

// tfhd's defaults over the track's; false for a base that is not the moof.
bool ReadTfhd(std::span<const std::uint8_t> moof, const MovieTrack& track, Traf& traf,
              std::uint32_t& defaultDuration, std::uint32_t& defaultSize) {
    const std::uint32_t flags = FlagsOf(moof, traf.tfhd);
    // A base data offset is an absolute position in the file, which new boxes would make wrong.
    // With the moof as base, offsets can be worked out anew from the moof's size alone.
    if ((flags & kBaseDataOffset) || !(flags & kDefaultBaseIsMoof)) return false;
    defaultDuration = track.defaultDuration;
    defaultSize = track.defaultSize;
    std::size_t at = traf.tfhd.content + 8;
    if (flags & kSampleDescription) at += 4;
    if (flags & kDefaultDuration) {
        if (!Fits(traf.tfhd, at, 4)) return false;
        defaultDuration = ReadU32(moof, at);
        at += 4;
    }
    if (flags & kDefaultSize) {
        if (!Fits(traf.tfhd, at, 4)) return false;
        defaultSize = ReadU32(moof, at);
        at += 4;
    }
    // The default flags are not used here, as the tfhd is copied whole, but the field must still
    // be there.
    return !(flags & kDefaultFlags) || Fits(traf.tfhd, at, 4);
}

// Records where the entries lie and each sample's duration and size. `payloadAt` is the distance
// from the moof's start to the mdat's payload, which turns the trun's data offset into a place in
// the payload.
bool ReadTrun(std::span<const std::uint8_t> moof, const BoxPlace& trun, std::uint32_t duration,
              std::uint32_t size, std::uint64_t payloadAt, Traf& traf) {
    // The version and flags, the sample count and the data offset; the offset's flag is checked
    // just below.
    if (!Fits(trun, trun.content, 12)) return false;
    traf.trunVersion = moof[trun.content];
    traf.trunFlags = FlagsOf(moof, trun);
    if (!(traf.trunFlags & kDataOffset)) return false;
    const std::uint32_t count = ReadU32(moof, trun.content + 4);
    const auto offset = static_cast<std::int32_t>(ReadU32(moof, trun.content + 8));
    // Data that starts before the payload would lie in the moof or the mdat's header. With a moof
    // of 600 bytes payloadAt is 608, so an offset of 608 gives dataStart 0.
    if (offset < 0 || std::uint64_t(offset) < payloadAt) return false;
    traf.dataStart = std::uint64_t(offset) - payloadAt;
    std::size_t at = trun.content + 12;
    if (traf.trunFlags & kFirstSampleFlags) {
        if (!Fits(trun, at, 4)) return false;
        traf.firstFlags = ReadU32(moof, at);
        at += 4;
    }
    const std::uint32_t f = traf.trunFlags;
    traf.entryBytes = 4 * (std::size_t((f & kSampleDuration) != 0) + ((f & kSampleSize) != 0) +
                           ((f & kSampleFlags) != 0) + ((f & kSampleCompositionOffset) != 0));
    traf.entriesAt = at;
    // The entries must fill the trun to its last byte. With 8-byte entries, 10 samples and no
    // first-sample flags, the box is 8 + 12 + 80 = 100 bytes.
    if (!Fits(trun, at, traf.entryBytes * count) ||
        at + traf.entryBytes * count != trun.start + trun.size) {
        return false;
    }
    for (std::uint32_t sample = 0; sample < count; ++sample) {
        std::size_t field = at + traf.entryBytes * sample;
        std::uint32_t sampleDuration = duration;
        std::uint32_t sampleSize = size;
        if (f & kSampleDuration) {
            sampleDuration = ReadU32(moof, field);
            field += 4;
        }
        // The size comes right after the duration if there is one, which is why `field` moves
        // above. The flags and composition offset behind it are not needed, since entries are
        // copied as bytes.
        if (f & kSampleSize) sampleSize = ReadU32(moof, field);
        traf.durations.push_back(sampleDuration);
        traf.sizes.push_back(sampleSize);
        traf.dataBytes += sampleSize;
    }
    return true;
}

// Accepts exactly a tfhd, a tfdt and one trun, in that order, because AppendTraf writes back just
// these three; another child would be lost. The track must be known, as its defaults and its media
// time are needed.
std::optional<Traf> ReadTraf(std::span<const std::uint8_t> moof, const BoxPlace& box,
                             std::span<const MovieTrack> tracks, std::uint64_t payloadAt) {
    const std::vector<BoxPlace> children = ChildBoxes(moof, box.content, box.start + box.size);
    if (children.size() != 3 || children[0].type != FourCc("tfhd") ||
        children[1].type != FourCc("tfdt") || children[2].type != FourCc("trun") ||
        !Fits(children[0], children[0].content, 8)) {
        return std::nullopt;
    }
    Traf traf;
    traf.box = box;
    traf.tfhd = children[0];
    traf.trackId = ReadU32(moof, traf.tfhd.content + 4);
    const MovieTrack* track = TrackOf(tracks, traf.trackId);
    std::uint32_t duration = 0;
    std::uint32_t size = 0;
    if (track == nullptr || !ReadTfhd(moof, *track, traf, duration, size)) return std::nullopt;
    traf.isVideo = track->isVideo;
    const BoxPlace& tfdt = children[1];
    const bool longTime = moof[tfdt.content] == 1;
    if (!Fits(tfdt, tfdt.content + 4, longTime ? 8 : 4)) return std::nullopt;
    traf.decodeTime = longTime ? ReadU64(moof, tfdt.content + 4) : ReadU32(moof, tfdt.content + 4);
    if (!ReadTrun(moof, children[2], duration, size, payloadAt, traf)) return std::nullopt;
    // The sound's samples are shown at their decode times, less the edit list's start.
    if (!traf.isVideo && (traf.trunFlags & kSampleCompositionOffset)) return std::nullopt;
    return traf;
}

std::optional<Layout> ReadLayout(std::span<const std::uint8_t> moof,
                                 std::span<const MovieTrack> tracks, std::uint64_t payloadEnd) {
    const std::vector<BoxPlace> top = ChildBoxes(moof, 0, moof.size());
    if (top.size() != 1 || top[0].type != FourCc("moof")) return std::nullopt;
    // The mdat is taken to follow the moof directly, so its payload starts one moof and one mdat
    // header after the base of the data offsets.
    const std::uint64_t payloadAt = moof.size() + kMdatHeaderBytes;
    Layout layout;
    bool first = true;
    // The mfhd must come first and only trafs may follow, at least one of them.
    for (const BoxPlace& child : ChildBoxes(moof, top[0].content, moof.size())) {
        if (first) {
            if (child.type != FourCc("mfhd")) return std::nullopt;
            layout.mfhd = child;
            first = false;
            continue;
        }
        if (child.type != FourCc("traf")) return std::nullopt;
        std::optional<Traf> traf = ReadTraf(moof, child, tracks, payloadAt);
        // Checked once all sizes are summed, so that the payload ranges copied later lie inside
        // the mdat.
        if (!traf || traf->dataStart + traf->dataBytes > payloadEnd) return std::nullopt;
        layout.trafs.push_back(std::move(*traf));
    }
    if (first || layout.trafs.empty()) return std::nullopt;
    return layout;
}

// How many leading samples of a track other than the picture's end by the cut: a sample that
// lasts past it stays with the part that begins there, a little before its picture.
void CountMoved(Traf& traf, const MovieTrack& track, std::int64_t cutUs) {
    const auto shownUs = [&](std::int64_t shown) {
        // The product is formed in long double because a large time multiplied by a million could
        // overflow 64 bits. The timescale must not be 0; ReadMovieTracks leaves such tracks out.
        return static_cast<std::int64_t>(static_cast<long double>(shown) * 1e6 / track.timescale);
    };
    std::int64_t shown = static_cast<std::int64_t>(traf.decodeTime) - track.mediaTime;
    // Stops at the first sample that ends after the cut, so what moves is an unbroken run from the
    // front. At timescale 48000, with 1024-tick samples shown from 0, the first ends at 21333 us
    // and the second at 42666, so a cut at 40000 moves one.
    while (traf.moved < traf.durations.size() &&
           shownUs(shown + traf.durations[traf.moved]) <= cutUs) {
        shown += traf.durations[traf.moved];
        traf.movedBytes += traf.sizes[traf.moved];
        traf.moved += 1;
    }
}

// Big-endian, the highest byte first, as MP4 fields are stored.
void Append32(Bytes& bytes, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(std::uint8_t(value >> shift));
}

// `from` must not be a view of `bytes` itself, as the insertion may move its storage.
void AppendRange(Bytes& bytes, std::span<const std::uint8_t> from, std::size_t at,
                 std::size_t count) {
    bytes.insert(bytes.end(), from.begin() + std::ptrdiff_t(at),
                 from.begin() + std::ptrdiff_t(at + count));
}

// Starts a box; EndBox writes its size once its content is in.
std::size_t BeginBox(Bytes& bytes, const char* type) {
    // The position is kept as an index, not a pointer, because the vector may reallocate while the
    // content is added.
    const std::size_t at = bytes.size();
    Append32(bytes, 0);
    Append32(bytes, FourCc(type));
    return at;
}

// The size counts the header too. An inner box has to be ended before the one around it, or the
// outer size would miss what is still to come.
void EndBox(Bytes& bytes, std::size_t at) {
    WriteU32(bytes, at, static_cast<std::uint32_t>(bytes.size() - at));
}

// A traf of samples [from, to) of `traf`: its tfhd as it was, a version 1 tfdt of the first one's
// decode time, and its trun with those entries. Returns where the data offset lies, to be set.
std::size_t AppendTraf(Bytes& moof, std::span<const std::uint8_t> original, const Traf& traf,
                       std::size_t from, std::size_t to) {
    const std::size_t box = BeginBox(moof, "traf");
    AppendRange(moof, original, traf.tfhd.start, traf.tfhd.size);
    std::uint64_t decodeTime = traf.decodeTime;
    // The decode time moves on by the samples left out in front: from 48000, with two samples of
    // 1024 skipped, it becomes 50048.
    for (std::size_t sample = 0; sample < from; ++sample) decodeTime += traf.durations[sample];
    const std::size_t tfdt = BeginBox(moof, "tfdt");
    // The version word of a version 1 tfdt, whose decode time takes 8 bytes whatever the original
    // used.
    Append32(moof, 1u << 24);
    Append32(moof, std::uint32_t(decodeTime >> 32));
    Append32(moof, std::uint32_t(decodeTime));
    EndBox(moof, tfdt);
    const std::size_t trun = BeginBox(moof, "trun");
    Append32(moof, std::uint32_t(traf.trunVersion) << 24 | traf.trunFlags);
    Append32(moof, static_cast<std::uint32_t>(to - from));
    const std::size_t dataOffset = moof.size();
    // Holds the place of the data offset until Assemble knows how long the whole moof is.
    Append32(moof, 0);
    if (traf.firstFlags) Append32(moof, *traf.firstFlags);
    AppendRange(moof, original, traf.entriesAt + traf.entryBytes * from,
                traf.entryBytes * (to - from));
    EndBox(moof, trun);
    EndBox(moof, box);
    return dataOffset;
}

// Ties an offset field still to be filled in to the payload position it should point at.
struct Placed {
    std::size_t dataOffsetAt;  // in the new moof
    std::uint64_t payloadAt;   // in the new mdat's payload
};

// Needs the moof complete, with its size final: each offset is that size plus the mdat header plus
// the run's place in the payload. A moof of 300 bytes and a run at 1000 give 300 + 8 + 1000 =
// 1308.
Fragment Assemble(Bytes moof, const std::vector<Placed>& placed, Bytes payload) {
    const std::size_t mdatAt = moof.size();
    for (const Placed& run : placed) {
        WriteU32(moof, run.dataOffsetAt,
                 static_cast<std::uint32_t>(mdatAt + kMdatHeaderBytes + run.payloadAt));
    }
    Bytes mdat(kMdatHeaderBytes + payload.size());
    WriteU32(mdat, 0, static_cast<std::uint32_t>(mdat.size()));
    WriteU32(mdat, 4, FourCc("mdat"));
    std::copy(payload.begin(), payload.end(), mdat.begin() + kMdatHeaderBytes);
    return {std::move(moof), std::move(mdat)};
}

}  // namespace

std::optional<SplitFragment> SplitBefore(const Fragment& fragment,
                                         std::span<const MovieTrack> tracks, std::int64_t cutUs) {
    // The mdat's 32-bit size must match its bytes, which also rules out the special sizes 0 and 1.
    // The total is held to 31 bits because the trun's data offset is a signed 32-bit field.
    if (fragment.mdat.size() < kMdatHeaderBytes ||
        ReadU32(fragment.mdat, 0) != fragment.mdat.size() ||
        fragment.moof.size() + fragment.mdat.size() > 0x7fffffffu) {
        return std::nullopt;
    }
    const std::span<const std::uint8_t> original = fragment.moof;
    const std::span<const std::uint8_t> payload =
        std::span(fragment.mdat).subspan(kMdatHeaderBytes);
    std::optional<Layout> layout = ReadLayout(original, tracks, payload.size());
    if (!layout) return std::nullopt;
    bool anyMoved = false;
    bool anyLeft = false;
    for (Traf& traf : layout->trafs) {
        // TrackOf cannot give null here: ReadTraf has already turned down trafs of unknown tracks.
        if (!traf.isVideo) CountMoved(traf, *TrackOf(tracks, traf.trackId), cutUs);
        anyMoved = anyMoved || traf.moved > 0;
        anyLeft = anyLeft || traf.moved < traf.durations.size();
    }
    // Both halves must hold samples; a fragment that falls wholly on one side of the cut is not
    // split.
    if (!anyMoved || !anyLeft) return std::nullopt;

    SplitFragment split;
    Bytes earlyMoof;
    Bytes restMoof;
    std::vector<Placed> earlyRuns;
    std::vector<Placed> restRuns;
    Bytes earlyPayload;
    Bytes restPayload;
    const std::size_t early = BeginBox(earlyMoof, "moof");
    const std::size_t rest = BeginBox(restMoof, "moof");
    // Both halves carry the same mfhd, and with it the same sequence number.
    AppendRange(earlyMoof, original, layout->mfhd.start, layout->mfhd.size);
    AppendRange(restMoof, original, layout->mfhd.start, layout->mfhd.size);
    for (const Traf& traf : layout->trafs) {
        if (traf.moved > 0) {
            // The payload's size is taken before the run's bytes are appended, so it is where they
            // will start.
            earlyRuns.push_back(
                {AppendTraf(earlyMoof, original, traf, 0, traf.moved), earlyPayload.size()});
            AppendRange(earlyPayload, payload, traf.dataStart, traf.movedBytes);
        }
        if (traf.moved < traf.durations.size()) {
            restRuns.push_back(
                {AppendTraf(restMoof, original, traf, traf.moved, traf.durations.size()),
                 restPayload.size()});
            // The rest begins right after the moved bytes. For a video traf movedBytes is 0 and
            // the whole run is copied.
            AppendRange(restPayload, payload, traf.dataStart + traf.movedBytes,
                        traf.dataBytes - traf.movedBytes);
        }
    }
    // Only now, with every traf in, is a moof's size known; Assemble relies on these finished
    // boxes.
    EndBox(earlyMoof, early);
    EndBox(restMoof, rest);
    split.early = Assemble(std::move(earlyMoof), earlyRuns, std::move(earlyPayload));
    split.rest = Assemble(std::move(restMoof), restRuns, std::move(restPayload));
    return split;
}

}  // namespace tessivo
