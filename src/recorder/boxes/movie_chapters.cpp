#include "recorder/boxes/movie_chapters.h"

#include <algorithm>
#include <limits>
#include <string>

#include "recorder/boxes/box_bytes.h"
#include "recorder/boxes/regular_index.h"

namespace tessivo {
namespace {

// Chapter times in milliseconds: within a frame, and a chapter may last 49 days.
constexpr std::uint32_t kChapterTimeScale = 1000;

struct Chapter {
    std::uint64_t startMs = 0;
    std::uint64_t endMs = 0;
    std::string name;
};

// The longest prefix of `name` of at most `limit` bytes that ends on a whole UTF-8 character.
std::string Truncated(const std::string& name, std::size_t limit) {
    if (name.size() <= limit) return name;
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xc0) == 0x80) --end;
    return name.substr(0, end);
}

std::vector<Chapter> ChaptersWithin(std::span<const ChapterMark> marks, std::uint64_t endMs) {
    std::vector<ChapterMark> sorted(marks.begin(), marks.end());
    std::stable_sort(sorted.begin(), sorted.end(), [](const ChapterMark& a, const ChapterMark& b) {
        return a.timeUs < b.timeUs;
    });
    std::vector<Chapter> chapters;
    for (const ChapterMark& mark : sorted) {
        if (mark.timeUs < 0 || std::uint64_t(mark.timeUs) / 1000 >= endMs) continue;
        const std::uint64_t startMs = std::uint64_t(mark.timeUs) / 1000;
        // Two marks at one time: the later one names the chapter.
        if (!chapters.empty() && chapters.back().startMs == startMs) chapters.pop_back();
        chapters.push_back({startMs, endMs, Truncated(mark.name, 0xffff)});
    }
    for (std::size_t i = 0; i + 1 < chapters.size(); ++i) {
        chapters[i].endMs = chapters[i + 1].startMs;
    }
    return chapters;
}

// One QuickTime text sample: the text's length, the UTF-8 text, and an encd atom that names
// its encoding (0x100: UTF-8).
void WriteTextSample(ByteWriter& out, const std::string& name) {
    out.U16(static_cast<std::uint32_t>(name.size()));
    out.Bytes({reinterpret_cast<const std::uint8_t*>(name.data()), name.size()});
    const std::size_t encd = out.Open(FourCc("encd"));
    out.U32(0x00000100);
    out.Close(encd);
}

void WriteMatrix(ByteWriter& out) {
    for (std::uint32_t value : {0x00010000u, 0u, 0u, 0u, 0x00010000u, 0u, 0u, 0u, 0x40000000u}) {
        out.U32(value);
    }
}

// QuickTime's text sample description, every field at its default.
void WriteTextSampleEntry(ByteWriter& out) {
    const std::size_t stsd = out.OpenFull(FourCc("stsd"), 0, 0);
    out.U32(1);
    const std::size_t text = out.Open(FourCc("text"));
    out.Write(0, 6);  // reserved
    out.U16(1);       // data reference index
    out.U32(0);       // display flags
    out.U32(0);       // text justification
    out.Write(0, 6);  // background colour
    out.Write(0, 8);  // default text box
    out.Write(0, 8);  // reserved
    out.U16(0);       // font number
    out.U16(0);       // font face
    out.U8(0);        // reserved
    out.U16(0);       // reserved
    out.Write(0, 6);  // foreground colour
    out.U8(0);        // an empty font name
    out.Close(text);
    out.Close(stsd);
}

void WriteSampleTables(ByteWriter& out, const std::vector<Chapter>& chapters,
                       const std::vector<std::uint32_t>& sizes, std::uint64_t dataOffset) {
    const std::size_t stbl = out.Open(FourCc("stbl"));
    WriteTextSampleEntry(out);
    std::size_t box = out.OpenFull(FourCc("stts"), 0, 0);
    out.U32(static_cast<std::uint32_t>(chapters.size()));
    for (std::size_t i = 0; i < chapters.size(); ++i) {
        // The last sample also lasts the first chapter's delay: see WriteTrack.
        std::uint64_t duration = chapters[i].endMs - chapters[i].startMs;
        if (i + 1 == chapters.size()) duration += chapters.front().startMs;
        out.U32(1);
        out.U32(static_cast<std::uint32_t>(
            std::min<std::uint64_t>(duration, std::numeric_limits<std::uint32_t>::max())));
    }
    out.Close(box);
    box = out.OpenFull(FourCc("stsc"), 0, 0);
    out.U32(1);
    out.U32(1);
    out.U32(static_cast<std::uint32_t>(chapters.size()));
    out.U32(1);
    out.Close(box);
    box = out.OpenFull(FourCc("stsz"), 0, 0);
    out.U32(0);
    out.U32(static_cast<std::uint32_t>(sizes.size()));
    for (std::uint32_t size : sizes) out.U32(size);
    out.Close(box);
    const bool far = dataOffset > std::numeric_limits<std::uint32_t>::max();
    box = out.OpenFull(FourCc(far ? "co64" : "stco"), 0, 0);
    out.U32(1);
    out.Write(dataOffset, far ? 8 : 4);
    out.Close(box);
    out.Close(stbl);
}

void WriteTrack(ByteWriter& out, const std::vector<Chapter>& chapters,
                const std::vector<std::uint32_t>& sizes, std::uint32_t trackId,
                std::uint32_t movieTimeScale, std::uint64_t movieDuration,
                std::uint64_t dataOffset) {
    const bool wide = movieDuration > std::numeric_limits<std::uint32_t>::max();
    const std::size_t trak = out.Open(FourCc("trak"));
    // Not enabled: a player shows the chapters as chapters, not as text over the picture.
    std::size_t box = out.OpenFull(FourCc("tkhd"), wide ? 1 : 0, 0);
    out.Write(0, wide ? 16 : 8);  // creation and modification times
    out.U32(trackId);
    out.U32(0);
    out.Write(movieDuration, wide ? 8 : 4);
    out.Write(0, 8);
    out.U16(0);  // layer
    out.U16(0);  // alternate group
    out.U16(0);  // volume
    out.U16(0);
    WriteMatrix(out);
    out.U32(0);  // width
    out.U32(0);  // height
    out.Close(box);
    const std::uint64_t firstMs = chapters.front().startMs;
    if (firstMs > 0) {
        // The first chapter starts after an empty edit.
        const std::uint64_t delay = RescaleDown(firstMs, movieTimeScale, kChapterTimeScale);
        const std::size_t edts = out.Open(FourCc("edts"));
        box = out.OpenFull(FourCc("elst"), 1, 0);
        out.U32(2);
        out.U64(delay);
        out.U64(std::uint64_t(-1));
        out.U32(0x00010000);
        out.U64(movieDuration - std::min(delay, movieDuration));
        out.U64(0);
        out.U32(0x00010000);
        out.Close(box);
        out.Close(edts);
    }
    const std::size_t mdia = out.Open(FourCc("mdia"));
    // The media lasts as long as the movie, the first chapter's delay included, and the edit
    // ends it with the movie: readers take the media's end for the last chapter's.
    const std::uint64_t mediaMs = chapters.back().endMs;
    const bool wideMedia = mediaMs > std::numeric_limits<std::uint32_t>::max();
    box = out.OpenFull(FourCc("mdhd"), wideMedia ? 1 : 0, 0);
    out.Write(0, wideMedia ? 16 : 8);
    out.U32(kChapterTimeScale);
    out.Write(mediaMs, wideMedia ? 8 : 4);
    out.U16(0x55c4);  // "und"
    out.U16(0);
    out.Close(box);
    box = out.OpenFull(FourCc("hdlr"), 0, 0);
    out.U32(0);
    out.U32(FourCc("text"));
    out.Write(0, 12);
    out.U8(0);  // no name
    out.Close(box);
    const std::size_t minf = out.Open(FourCc("minf"));
    box = out.OpenFull(FourCc("nmhd"), 0, 0);
    out.Close(box);
    const std::size_t dinf = out.Open(FourCc("dinf"));
    const std::size_t dref = out.OpenFull(FourCc("dref"), 0, 0);
    out.U32(1);
    box = out.OpenFull(FourCc("url "), 0, 1);  // the media is in this file
    out.Close(box);
    out.Close(dref);
    out.Close(dinf);
    WriteSampleTables(out, chapters, sizes, dataOffset);
    out.Close(minf);
    out.Close(mdia);
    out.Close(trak);
}

// Nero's list: at most 255 chapters, each name at most 255 bytes, times in 100 ns.
std::vector<std::uint8_t> NeroList(const std::vector<Chapter>& chapters) {
    ByteWriter out;
    const std::size_t chpl = out.OpenFull(FourCc("chpl"), 1, 0);
    out.U32(0);
    const std::size_t count = std::min<std::size_t>(chapters.size(), 255);
    out.U8(static_cast<std::uint32_t>(count));
    for (std::size_t i = 0; i < count; ++i) {
        const std::string name = Truncated(chapters[i].name, 255);
        out.U64(chapters[i].startMs * 10000);
        out.U8(static_cast<std::uint32_t>(name.size()));
        out.Bytes({reinterpret_cast<const std::uint8_t*>(name.data()), name.size()});
    }
    out.Close(chpl);
    return std::move(out.bytes());
}

}  // namespace

std::optional<MovieChapters> ChaptersOfMovie(std::span<const ChapterMark> marks,
                                             std::uint32_t trackId, std::uint32_t movieTimeScale,
                                             std::uint64_t movieDuration,
                                             std::uint64_t mdatOffset) {
    if (movieTimeScale == 0) return std::nullopt;
    const std::uint64_t endMs = RescaleDown(movieDuration, kChapterTimeScale, movieTimeScale);
    const std::vector<Chapter> chapters = ChaptersWithin(marks, endMs);
    if (chapters.empty()) return std::nullopt;
    MovieChapters result;
    result.trackId = trackId;
    ByteWriter mdat;
    const std::size_t box = mdat.Open(FourCc("mdat"));
    std::vector<std::uint32_t> sizes;
    for (const Chapter& chapter : chapters) {
        const std::size_t start = mdat.size();
        WriteTextSample(mdat, chapter.name);
        sizes.push_back(static_cast<std::uint32_t>(mdat.size() - start));
    }
    mdat.Close(box);
    result.mdat = std::move(mdat.bytes());
    ByteWriter trak;
    WriteTrack(trak, chapters, sizes, trackId, movieTimeScale, movieDuration, mdatOffset + 8);
    result.trak = std::move(trak.bytes());
    result.chpl = NeroList(chapters);
    return result;
}

}  // namespace tessivo
