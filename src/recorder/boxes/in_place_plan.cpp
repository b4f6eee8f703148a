#include "recorder/boxes/in_place_plan.h"

#include <limits>

#include "recorder/boxes/box_bytes.h"
#include "recorder/boxes/fragment_tables.h"
#include "recorder/boxes/movie_chapters.h"
#include "recorder/boxes/regular_index.h"

namespace tessivo {
namespace {

// A moov or moof larger than this is not one that FFmpeg wrote for a recording.
constexpr std::uint64_t kLargestIndexBox = std::uint64_t{64} << 20;

bool IsFragmentBox(std::uint32_t type) {
    for (const char* fragment : {"moof", "mfra", "sidx", "ssix", "styp", "prft", "emsg"}) {
        if (type == FourCc(fragment)) return true;
    }
    return false;
}

std::optional<std::vector<std::uint8_t>> PayloadRead(const ByteSource& file, const Box& box) {
    if (box.payloadSize() > kLargestIndexBox) return std::nullopt;
    std::vector<std::uint8_t> payload(static_cast<std::size_t>(box.payloadSize()));
    if (!file.Read(box.payloadOffset(), payload)) return std::nullopt;
    return payload;
}

// A header that makes a free box of `size` bytes: 16 bytes for a size past 32 bits.
std::vector<std::uint8_t> FreeHeader(std::uint64_t size) {
    ByteWriter out;
    if (size <= std::numeric_limits<std::uint32_t>::max()) {
        out.U32(static_cast<std::uint32_t>(size));
        out.U32(FourCc("free"));
    } else {
        out.U32(1);
        out.U32(FourCc("free"));
        out.U64(size);
    }
    return std::move(out.bytes());
}

// The one moov, before every fragment, and at least one fragment, each box of a size of its own:
// the file as FFmpeg writes it in fragments.
const Box* FirstMovie(const std::vector<Box>& boxes) {
    const Box* moov = nullptr;
    bool fragments = false;
    for (const Box& box : boxes) {
        // It would reach over whatever is appended.
        if (box.sizeToTheEnd) return nullptr;
        if (box.type == FourCc("moov")) {
            if (moov) return nullptr;
            moov = &box;
        } else if (box.type == FourCc("moof")) {
            if (!moov) return nullptr;
            fragments = true;
        }
    }
    return fragments ? moov : nullptr;
}

std::optional<std::vector<TrackSamples>> SamplesOfFragments(const ByteSource& file,
                                                            const std::vector<Box>& boxes,
                                                            std::span<const std::uint8_t> moov) {
    auto tracks = TracksOfMovie(moov);
    if (!tracks) return std::nullopt;
    std::vector<ByteRange> mdats;
    for (const Box& box : boxes) {
        if (box.type == FourCc("mdat")) mdats.push_back({box.payloadOffset(), box.end()});
    }
    for (const Box& box : boxes) {
        if (box.type != FourCc("moof")) continue;
        const auto moof = PayloadRead(file, box);
        if (!moof || !AddFragment(*tracks, *moof, box.offset, mdats)) return std::nullopt;
    }
    EndTracks(*tracks);
    return tracks;
}

// isom in place of a major brand that promises fragments, in an ftyp before the first moov.
std::optional<FileWrite> RegularBrand(const ByteSource& file, const std::vector<Box>& boxes,
                                      const Box& moov) {
    for (const Box& box : boxes) {
        if (box.offset >= moov.offset) break;
        if (box.type != FourCc("ftyp") || box.payloadSize() < 4) continue;
        std::uint8_t brand[4];
        if (!file.Read(box.payloadOffset(), brand)) return std::nullopt;
        const std::uint32_t major = std::uint32_t(brand[0]) << 24 | std::uint32_t(brand[1]) << 16 |
                                    std::uint32_t(brand[2]) << 8 | brand[3];
        if (major != FourCc("iso5") && major != FourCc("iso6")) return std::nullopt;
        ByteWriter isom;
        isom.U32(FourCc("isom"));
        return FileWrite{box.payloadOffset(), std::move(isom.bytes())};
    }
    return std::nullopt;
}

// The chapters of the marks, their mdat appended at `mdatOffset`; nothing without a mark within
// the movie.
std::optional<MovieChapters> ChaptersOf(std::span<const std::uint8_t> moov,
                                        const std::vector<TrackSamples>& tracks,
                                        std::span<const ChapterMark> marks,
                                        std::uint64_t mdatOffset) {
    if (marks.empty()) return std::nullopt;
    const auto movie = MovieTimesOf(moov);
    const auto duration = RegularMovieDuration(moov, tracks);
    if (!movie || !duration || movie->nextTrackId == 0) return std::nullopt;
    return ChaptersOfMovie(marks, movie->nextTrackId, movie->timeScale, *duration, mdatOffset);
}

}  // namespace

std::optional<InPlacePlan> PlanInPlaceFinish(const ByteSource& file,
                                             std::span<const ChapterMark> chapters) {
    const auto boxes = TopLevelBoxes(file);
    if (!boxes) return std::nullopt;
    const Box* moov = FirstMovie(*boxes);
    // The free box that hides the fragments needs room for a 64-bit size.
    if (!moov || moov->size < 16) return std::nullopt;
    const auto moovPayload = PayloadRead(file, *moov);
    if (!moovPayload) return std::nullopt;
    const auto tracks = SamplesOfFragments(file, *boxes, *moovPayload);
    if (!tracks) return std::nullopt;

    InPlacePlan plan;
    plan.originalSize = file.size();
    plan.appended.offset = plan.originalSize;
    IndexAdditions additions;
    const auto movieChapters = ChaptersOf(*moovPayload, *tracks, chapters, plan.originalSize);
    if (movieChapters) {
        additions.chapterTrak = movieChapters->trak;
        additions.chapterTrackId = movieChapters->trackId;
        additions.userData = movieChapters->chpl;
        plan.appended.bytes = movieChapters->mdat;
    }
    const auto regular = RegularMovie(*moovPayload, *tracks, additions);
    if (!regular) return std::nullopt;
    const std::uint64_t newMoov = plan.originalSize + plan.appended.bytes.size();
    plan.appended.bytes.insert(plan.appended.bytes.end(), regular->begin(), regular->end());
    plan.hideFragments = {moov->offset, FreeHeader(newMoov - moov->offset)};
    plan.brand = RegularBrand(file, *boxes, *moov);
    // Only what the first free box hides can become free space without a reader seeing it change.
    for (const Box& box : *boxes) {
        if (!IsFragmentBox(box.type) || box.offset < moov->end()) continue;
        ByteWriter type;
        type.U32(FourCc("free"));
        plan.freeBoxes.push_back({box.offset + 4, std::move(type.bytes())});
    }
    plan.shrink = {moov->offset, FreeHeader(moov->size)};
    return plan;
}

}  // namespace tessivo
