// EBML, the element coding Matroska and WebM are written in: the IDs the chapter editor reads and
// writes, element headers read from bytes, and elements written into bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace tessivo::ebml {

// The element IDs, with their length marker bits, as they are written.
inline constexpr std::uint32_t kEbmlHeader = 0x1A45DFA3;
inline constexpr std::uint32_t kDocType = 0x4282;
inline constexpr std::uint32_t kSegment = 0x18538067;
inline constexpr std::uint32_t kSeekHead = 0x114D9B74;
inline constexpr std::uint32_t kSeek = 0x4DBB;
inline constexpr std::uint32_t kSeekId = 0x53AB;
inline constexpr std::uint32_t kSeekPosition = 0x53AC;
inline constexpr std::uint32_t kVoid = 0xEC;
inline constexpr std::uint32_t kCrc32 = 0xBF;
inline constexpr std::uint32_t kInfo = 0x1549A966;
inline constexpr std::uint32_t kTimestampScale = 0x2AD7B1;
inline constexpr std::uint32_t kDuration = 0x4489;
inline constexpr std::uint32_t kChapters = 0x1043A770;
inline constexpr std::uint32_t kEditionEntry = 0x45B9;
inline constexpr std::uint32_t kChapterAtom = 0xB6;
inline constexpr std::uint32_t kChapterUid = 0x73C4;
inline constexpr std::uint32_t kChapterTimeStart = 0x91;
inline constexpr std::uint32_t kChapterTimeEnd = 0x92;
inline constexpr std::uint32_t kChapterDisplay = 0x80;
inline constexpr std::uint32_t kChapString = 0x85;
inline constexpr std::uint32_t kChapLanguage = 0x437C;

// The longest header: an ID of 4 bytes and a size of 8.
inline constexpr std::uint32_t kLongestHeader = 12;

struct ElementHeader {
    std::uint32_t id = 0;
    std::uint64_t size = 0;         // of the content
    std::uint32_t headerBytes = 0;  // the ID's and the size's
    std::uint32_t sizeBytes = 0;    // the size's alone
};

// The header at the start of `bytes`; nothing for a malformed ID or size, an unknown size (every
// value bit set), or a header longer than `bytes`.
std::optional<ElementHeader> ReadHeader(std::span<const std::uint8_t> bytes);

// The children of an element's content, each header with its content, in order; nothing when a
// child is malformed or runs past the content.
struct Child {
    ElementHeader header;
    std::span<const std::uint8_t> content;
    std::uint64_t offset = 0;  // of its header, from the content's start
};
std::optional<std::vector<Child>> ReadChildren(std::span<const std::uint8_t> content);

// An unsigned integer's content (0 to 8 bytes); a float's (0, 4 or 8 bytes).
std::optional<std::uint64_t> ReadUnsigned(std::span<const std::uint8_t> content);
std::optional<double> ReadFloat(std::span<const std::uint8_t> content);

// The bytes a size takes at the least; whether `size` can be written in `bytes` bytes.
std::uint32_t SizeBytesFor(std::uint64_t size);
bool SizeFits(std::uint64_t size, std::uint32_t bytes);

// Writing: each Put appends to `out`, and throws std::bad_alloc.
void PutId(std::vector<std::uint8_t>& out, std::uint32_t id);
// `bytes` 0: the fewest.
void PutSize(std::vector<std::uint8_t>& out, std::uint64_t size, std::uint32_t bytes = 0);
void PutElement(std::vector<std::uint8_t>& out, std::uint32_t id,
                std::span<const std::uint8_t> content);
void PutUnsigned(std::vector<std::uint8_t>& out, std::uint32_t id, std::uint64_t value);
void PutString(std::vector<std::uint8_t>& out, std::uint32_t id, std::string_view text);
// The header of a Void element of exactly `totalBytes` bytes, header included, whose content
// (ignored by every reader) is left to what the bytes after it hold; false for 1 byte, which no
// element takes. 0 bytes: nothing.
bool PutVoidHeader(std::vector<std::uint8_t>& out, std::uint64_t totalBytes);

// The CRC-32 element's checksum (IEEE 802.3, as zlib's) of `bytes`, and the element itself, its
// value little-endian as EBML keeps it.
std::uint32_t Crc32(std::span<const std::uint8_t> bytes);
void PutCrc32(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> covered);

}  // namespace tessivo::ebml
