#include "recorder/chapters/matroska_layout.h"

#include <algorithm>
#include <span>
#include <string_view>

#include "recorder/chapters/ebml.h"

namespace tessivo {
namespace {

// The EBML header, the SeekHead and the Info are small; one larger than this is not read.
constexpr std::uint64_t kLargestReadElement = 1 << 20;

// Exactly `count` bytes at `offset`, all inside the file.
bool ReadExactly(const platform::Handle& file, std::uint64_t fileSize, std::uint64_t offset,
                 std::uint64_t count, std::vector<std::uint8_t>& bytes) {
    if (offset > fileSize || count > fileSize - offset || count > kLargestReadElement) return false;
    bytes.resize(static_cast<std::size_t>(count));
    std::uint64_t done = 0;
    while (done < count) {
        std::uint32_t got = 0;
        const auto want = static_cast<std::uint32_t>(count - done);
        if (!platform::ReadFileAt(file, offset + done, bytes.data() + done, want, got) ||
            got == 0) {
            return false;
        }
        done += got;
    }
    return true;
}

// The header at `offset`, which with its content must end by `end`.
std::optional<ebml::ElementHeader> ReadHeaderAt(const platform::Handle& file, std::uint64_t end,
                                                std::uint64_t offset) {
    std::vector<std::uint8_t> bytes;
    if (offset >= end) return std::nullopt;
    const std::uint64_t count = std::min<std::uint64_t>(ebml::kLongestHeader, end - offset);
    if (!ReadExactly(file, end, offset, count, bytes)) return std::nullopt;
    const std::optional<ebml::ElementHeader> header = ebml::ReadHeader(bytes);
    if (!header || header->size > end - offset - header->headerBytes) return std::nullopt;
    return header;
}

std::optional<std::vector<std::uint8_t>> ReadContent(const platform::Handle& file,
                                                     std::uint64_t fileSize, std::uint64_t offset,
                                                     const ebml::ElementHeader& header) {
    std::vector<std::uint8_t> content;
    if (!ReadExactly(file, fileSize, offset + header.headerBytes, header.size, content)) {
        return std::nullopt;
    }
    return content;
}

bool IsMatroskaDocType(std::span<const std::uint8_t> content) {
    std::string_view type(reinterpret_cast<const char*>(content.data()), content.size());
    type = type.substr(0, type.find('\0'));  // a string may be padded with zeros
    return type == "matroska" || type == "webm";
}

bool ReadsAsMatroskaHeader(std::span<const std::uint8_t> content) {
    const auto children = ebml::ReadChildren(content);
    if (!children) return false;
    return std::any_of(children->begin(), children->end(), [](const ebml::Child& child) {
        return child.header.id == ebml::kDocType && IsMatroskaDocType(child.content);
    });
}

// The SeekHead's entries: Seek elements (none of them for chapters), Voids and its CRC-32.
bool TakeSeekHead(std::span<const std::uint8_t> content, MatroskaLayout& layout) {
    const auto children = ebml::ReadChildren(content);
    if (!children) return false;
    for (const ebml::Child& child : *children) {
        if (child.header.id == ebml::kCrc32) {
            layout.seekHeadHasCrc = true;
            continue;
        }
        if (child.header.id == ebml::kSeek) {
            const auto parts = ebml::ReadChildren(child.content);
            if (!parts) return false;
            for (const ebml::Child& part : *parts) {
                if (part.header.id == ebml::kSeekId &&
                    ebml::ReadUnsigned(part.content) == std::uint64_t{ebml::kChapters}) {
                    return false;
                }
            }
        } else if (child.header.id != ebml::kVoid) {
            return false;
        }
        const auto whole = content.subspan(static_cast<std::size_t>(child.offset),
                                           child.header.headerBytes + child.content.size());
        layout.seekEntries.insert(layout.seekEntries.end(), whole.begin(), whole.end());
    }
    return true;
}

void TakeInfo(std::span<const std::uint8_t> content, MatroskaLayout& layout) {
    const auto children = ebml::ReadChildren(content);
    if (!children) return;
    for (const ebml::Child& child : *children) {
        if (child.header.id == ebml::kTimestampScale) {
            const std::optional<std::uint64_t> scale = ebml::ReadUnsigned(child.content);
            if (scale && *scale > 0) layout.timestampScale = *scale;
        } else if (child.header.id == ebml::kDuration) {
            layout.duration = ebml::ReadFloat(child.content);
        }
    }
}

// The Segment's top-level elements, each read by its header alone but for the SeekHead and the
// Info.
bool WalkSegment(const platform::Handle& file, MatroskaLayout& layout) {
    const std::uint64_t end = layout.segmentDataAt + layout.segmentSize;
    bool seekHeadSeen = false;
    bool afterSeekHead = false;
    for (std::uint64_t at = layout.segmentDataAt; at < end;) {
        const std::optional<ebml::ElementHeader> header = ReadHeaderAt(file, end, at);
        if (!header || header->id == ebml::kChapters) return false;
        if (afterSeekHead) {
            if (header->id != ebml::kVoid) return false;
            layout.roomBytes = header->headerBytes + header->size;
            afterSeekHead = false;
        }
        if (header->id == ebml::kSeekHead && !seekHeadSeen) {
            const auto content = ReadContent(file, layout.fileSize, at, *header);
            if (!content || !TakeSeekHead(*content, layout)) return false;
            layout.seekHeadAt = at;
            layout.seekHeadBytes = header->headerBytes + header->size;
            seekHeadSeen = afterSeekHead = true;
        } else if (header->id == ebml::kInfo) {
            const auto content = ReadContent(file, layout.fileSize, at, *header);
            if (!content) return false;
            TakeInfo(*content, layout);
        }
        at += header->headerBytes + header->size;
    }
    return seekHeadSeen && layout.roomBytes > 0;
}

}  // namespace

std::optional<MatroskaLayout> ReadMatroskaLayout(const platform::Handle& file) {
    MatroskaLayout layout;
    if (!platform::SizeOfFile(file, layout.fileSize)) return std::nullopt;
    const std::optional<ebml::ElementHeader> head = ReadHeaderAt(file, layout.fileSize, 0);
    if (!head || head->id != ebml::kEbmlHeader) return std::nullopt;
    const auto headContent = ReadContent(file, layout.fileSize, 0, *head);
    if (!headContent || !ReadsAsMatroskaHeader(*headContent)) return std::nullopt;

    const std::uint64_t segmentAt = head->headerBytes + head->size;
    const std::optional<ebml::ElementHeader> segment =
        ReadHeaderAt(file, layout.fileSize, segmentAt);
    if (!segment || segment->id != ebml::kSegment) return std::nullopt;
    layout.segmentSizeBytes = segment->sizeBytes;
    layout.segmentSizeAt = segmentAt + (segment->headerBytes - segment->sizeBytes);
    layout.segmentDataAt = segmentAt + segment->headerBytes;
    layout.segmentSize = segment->size;
    // Chapters go after the Segment's last element: at the end of the file, and nowhere else.
    if (layout.segmentDataAt + layout.segmentSize != layout.fileSize) return std::nullopt;
    if (!WalkSegment(file, layout)) return std::nullopt;
    return layout;
}

}  // namespace tessivo
