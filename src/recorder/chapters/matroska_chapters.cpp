#include "recorder/chapters/matroska_chapters.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <string_view>

#include "recorder/chapters/ebml.h"
#include "recorder/chapters/matroska_layout.h"

namespace tessivo {
namespace {

constexpr std::uint64_t kNanosecondsPerMicrosecond = 1000;
// The chapters' names are in no language the library knows.
constexpr std::string_view kUndeterminedLanguage = "und";

// Held below what 64 bits of nanoseconds can say (some 584 years).
std::uint64_t Nanoseconds(std::int64_t timeUs) {
    constexpr std::uint64_t kLatestUs =
        std::numeric_limits<std::uint64_t>::max() / kNanosecondsPerMicrosecond;
    if (timeUs <= 0) return 0;
    return std::min(std::uint64_t(timeUs), kLatestUs) * kNanosecondsPerMicrosecond;
}

// The file's length in nanoseconds, when its Info says.
std::optional<std::uint64_t> DurationNs(const MatroskaLayout& layout) {
    if (!layout.duration || !(*layout.duration > 0)) return std::nullopt;
    const double ns = *layout.duration * double(layout.timestampScale);
    if (!(ns < 9e18)) return std::nullopt;
    return static_cast<std::uint64_t>(std::llround(ns));
}

// Each chapter ends where the next begins, the last where the file does.
std::vector<std::uint8_t> ChapterAtom(const ChapterMark& mark, std::uint64_t uid,
                                      std::optional<std::uint64_t> endNs) {
    std::vector<std::uint8_t> display;
    ebml::PutString(display, ebml::kChapString, mark.name);
    ebml::PutString(display, ebml::kChapLanguage, kUndeterminedLanguage);
    std::vector<std::uint8_t> atom;
    const std::uint64_t startNs = Nanoseconds(mark.timeUs);
    ebml::PutUnsigned(atom, ebml::kChapterUid, uid);
    ebml::PutUnsigned(atom, ebml::kChapterTimeStart, startNs);
    if (endNs && *endNs >= startNs) ebml::PutUnsigned(atom, ebml::kChapterTimeEnd, *endNs);
    ebml::PutElement(atom, ebml::kChapterDisplay, display);
    return atom;
}

std::vector<std::uint8_t> ChaptersElement(std::span<const ChapterMark> chapters,
                                          const MatroskaLayout& layout) {
    std::vector<std::uint8_t> edition;
    for (std::size_t i = 0; i < chapters.size(); ++i) {
        const std::optional<std::uint64_t> end =
            i + 1 < chapters.size() ? std::optional(Nanoseconds(chapters[i + 1].timeUs))
                                    : DurationNs(layout);
        ebml::PutElement(edition, ebml::kChapterAtom, ChapterAtom(chapters[i], i + 1, end));
    }
    std::vector<std::uint8_t> content;
    ebml::PutElement(content, ebml::kEditionEntry, edition);
    // The muxer that checksums its SeekHead checksums every top-level element.
    std::vector<std::uint8_t> checked;
    if (layout.seekHeadHasCrc) ebml::PutCrc32(checked, content);
    checked.insert(checked.end(), content.begin(), content.end());
    std::vector<std::uint8_t> element;
    ebml::PutElement(element, ebml::kChapters, checked);
    return element;
}

// The SeekHead with an entry for the Chapters at `chaptersPosition` (from the Segment's content),
// and the header of the Void that fills the rest of the room; nothing without room for both.
std::optional<std::vector<std::uint8_t>> SeekHeadWithChapters(const MatroskaLayout& layout,
                                                              std::uint64_t chaptersPosition) {
    std::vector<std::uint8_t> seek;
    std::vector<std::uint8_t> id;
    ebml::PutId(id, ebml::kChapters);
    ebml::PutElement(seek, ebml::kSeekId, id);
    ebml::PutUnsigned(seek, ebml::kSeekPosition, chaptersPosition);
    std::vector<std::uint8_t> entries = layout.seekEntries;
    ebml::PutElement(entries, ebml::kSeek, seek);
    std::vector<std::uint8_t> content;
    if (layout.seekHeadHasCrc) ebml::PutCrc32(content, entries);
    content.insert(content.end(), entries.begin(), entries.end());
    std::vector<std::uint8_t> written;
    ebml::PutElement(written, ebml::kSeekHead, content);
    const std::uint64_t room = layout.seekHeadBytes + layout.roomBytes;
    if (written.size() > room || !ebml::PutVoidHeader(written, room - written.size())) {
        return std::nullopt;
    }
    return written;
}

}  // namespace

std::optional<std::vector<FileWrite>> PlanMatroskaChapters(const platform::Handle& file,
                                                           std::span<const ChapterMark> chapters) {
    if (chapters.empty()) return std::nullopt;
    const std::optional<MatroskaLayout> layout = ReadMatroskaLayout(file);
    if (!layout) return std::nullopt;
    std::vector<std::uint8_t> element = ChaptersElement(chapters, *layout);
    if (element.size() > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    const std::uint64_t grownSize = layout->segmentSize + element.size();
    if (!ebml::SizeFits(grownSize, layout->segmentSizeBytes)) return std::nullopt;
    std::optional<std::vector<std::uint8_t>> seekHead =
        SeekHeadWithChapters(*layout, layout->segmentSize);
    if (!seekHead) return std::nullopt;
    std::vector<std::uint8_t> size;
    ebml::PutSize(size, grownSize, layout->segmentSizeBytes);
    std::vector<FileWrite> writes;
    writes.push_back({layout->fileSize, std::move(element)});
    writes.push_back({layout->segmentSizeAt, std::move(size)});
    // A short write near the file's start, which a process's end never cuts in two.
    writes.push_back({layout->seekHeadAt, std::move(*seekHead)});
    return writes;
}

bool WriteMatroskaChapters(const std::string& path,
                           std::span<const ChapterMark> chapters) noexcept {
    try {
        platform::Handle file;
        if (!platform::OpenFileForUpdating(path, file)) return false;
        const std::optional<std::vector<FileWrite>> writes = PlanMatroskaChapters(file, chapters);
        if (!writes) return false;
        for (const FileWrite& write : *writes) {
            if (!platform::WriteFileAt(file, write.offset, write.bytes.data(),
                                       static_cast<std::uint32_t>(write.bytes.size()))) {
                return false;
            }
        }
        return file.Close();
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}  // namespace tessivo
