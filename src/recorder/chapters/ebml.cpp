#include "recorder/chapters/ebml.h"

#include <array>
#include <bit>
#include <cstring>

namespace tessivo::ebml {
namespace {

// The length of a coded number from its first byte's marker: 1 for 1xxxxxxx, 2 for 01xxxxxx...;
// 0 when the first `longest` bits are all zero.
std::uint32_t CodedLength(std::uint8_t first, std::uint32_t longest) {
    const auto length = static_cast<std::uint32_t>(std::countl_zero(first)) + 1;
    return length <= longest ? length : 0;
}

std::uint64_t MostForSizeBytes(std::uint32_t bytes) {
    return (std::uint64_t{1} << (7 * bytes)) - 1;
}

void PutBigEndian(std::vector<std::uint8_t>& out, std::uint64_t value, std::uint32_t bytes) {
    for (std::uint32_t i = bytes; i-- > 0;)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::uint32_t BytesOfValue(std::uint64_t value) {
    std::uint32_t bytes = 1;
    while (bytes < 8 && (value >> (8 * bytes)) != 0) ++bytes;
    return bytes;
}

constexpr std::array<std::uint32_t, 256> MakeCrcTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

constexpr std::array<std::uint32_t, 256> kCrcTable = MakeCrcTable();

}  // namespace

std::optional<ElementHeader> ReadHeader(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return std::nullopt;
    const std::uint32_t idBytes = CodedLength(bytes[0], 4);
    if (idBytes == 0 || bytes.size() <= idBytes) return std::nullopt;
    ElementHeader header;
    for (std::uint32_t i = 0; i < idBytes; ++i) header.id = (header.id << 8) | bytes[i];
    const std::uint32_t sizeBytes = CodedLength(bytes[idBytes], 8);
    if (sizeBytes == 0 || bytes.size() < idBytes + sizeBytes) return std::nullopt;
    std::uint64_t size = bytes[idBytes] & (0xFFu >> sizeBytes);
    for (std::uint32_t i = 1; i < sizeBytes; ++i) size = (size << 8) | bytes[idBytes + i];
    if (size == MostForSizeBytes(sizeBytes)) return std::nullopt;  // unknown
    header.size = size;
    header.sizeBytes = sizeBytes;
    header.headerBytes = idBytes + sizeBytes;
    return header;
}

std::optional<std::vector<Child>> ReadChildren(std::span<const std::uint8_t> content) {
    std::vector<Child> children;
    std::uint64_t at = 0;
    while (at < content.size()) {
        const auto rest = content.subspan(static_cast<std::size_t>(at));
        const std::optional<ElementHeader> header = ReadHeader(rest);
        if (!header || header->size > rest.size() - header->headerBytes) return std::nullopt;
        children.push_back(
            {*header, rest.subspan(header->headerBytes, static_cast<std::size_t>(header->size)),
             at});
        at += header->headerBytes + header->size;
    }
    return children;
}

std::optional<std::uint64_t> ReadUnsigned(std::span<const std::uint8_t> content) {
    if (content.size() > 8) return std::nullopt;
    std::uint64_t value = 0;
    for (std::uint8_t byte : content) value = (value << 8) | byte;
    return value;
}

std::optional<double> ReadFloat(std::span<const std::uint8_t> content) {
    const std::optional<std::uint64_t> bits = ReadUnsigned(content);
    if (!bits) return std::nullopt;
    if (content.empty()) return 0.0;
    if (content.size() == 4) return std::bit_cast<float>(static_cast<std::uint32_t>(*bits));
    if (content.size() == 8) return std::bit_cast<double>(*bits);
    return std::nullopt;
}

std::uint32_t SizeBytesFor(std::uint64_t size) {
    std::uint32_t bytes = 1;
    while (bytes < 8 && !SizeFits(size, bytes)) ++bytes;
    return bytes;
}

// The value of all ones means "unknown", so a size takes one less than the bits allow.
bool SizeFits(std::uint64_t size, std::uint32_t bytes) {
    return bytes >= 1 && bytes <= 8 && size < MostForSizeBytes(bytes);
}

void PutId(std::vector<std::uint8_t>& out, std::uint32_t id) {
    std::uint32_t bytes = 1;
    while (bytes < 4 && (id >> (8 * bytes)) != 0) ++bytes;
    PutBigEndian(out, id, bytes);
}

void PutSize(std::vector<std::uint8_t>& out, std::uint64_t size, std::uint32_t bytes) {
    if (bytes == 0) bytes = SizeBytesFor(size);
    const std::uint64_t marker = std::uint64_t{1} << (7 * bytes);
    PutBigEndian(out, size | marker, bytes);
}

void PutElement(std::vector<std::uint8_t>& out, std::uint32_t id,
                std::span<const std::uint8_t> content) {
    PutId(out, id);
    PutSize(out, content.size());
    out.insert(out.end(), content.begin(), content.end());
}

void PutUnsigned(std::vector<std::uint8_t>& out, std::uint32_t id, std::uint64_t value) {
    const std::uint32_t bytes = BytesOfValue(value);
    PutId(out, id);
    PutSize(out, bytes);
    PutBigEndian(out, value, bytes);
}

void PutString(std::vector<std::uint8_t>& out, std::uint32_t id, std::string_view text) {
    PutElement(out, id, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

bool PutVoidHeader(std::vector<std::uint8_t>& out, std::uint64_t totalBytes) {
    if (totalBytes == 0) return true;
    // The ID takes one byte; the size the fewest bytes that leave the rest to the content.
    for (std::uint32_t sizeBytes = 1; sizeBytes <= 8; ++sizeBytes) {
        if (totalBytes < 1 + sizeBytes) return false;
        const std::uint64_t content = totalBytes - 1 - sizeBytes;
        if (!SizeFits(content, sizeBytes)) continue;
        PutId(out, kVoid);
        PutSize(out, content, sizeBytes);
        return true;
    }
    return false;
}

std::uint32_t Crc32(std::span<const std::uint8_t> bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::uint8_t byte : bytes) crc = kCrcTable[(crc ^ byte) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

void PutCrc32(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> covered) {
    const std::uint32_t crc = Crc32(covered);
    PutId(out, kCrc32);
    PutSize(out, 4);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
}

}  // namespace tessivo::ebml
