#include "recorder/boxes/box_layout.h"

#include <cstring>

#include "recorder/boxes/box_bytes.h"

namespace tessivo {
namespace {

// One box header read from `header` (at least 16 bytes, or all that are left), at `offset` of
// something `room` bytes long from there. Nothing when it claims more than the room or less than
// itself.
std::optional<Box> HeaderAt(std::span<const std::uint8_t> header, std::uint64_t offset,
                            std::uint64_t room) {
    ByteCursor cursor(header);
    Box box;
    box.offset = offset;
    box.size = cursor.U32();
    box.type = cursor.U32();
    if (box.size == 1) {
        box.size = cursor.U64();
        box.headerSize = 16;
    } else if (box.size == 0) {
        box.size = room;
        box.sizeToTheEnd = true;
    }
    if (cursor.failed() || box.size < box.headerSize || box.size > room) return std::nullopt;
    return box;
}

}  // namespace

bool MemorySource::Read(std::uint64_t offset, std::span<std::uint8_t> into) const {
    if (offset > bytes_.size() || bytes_.size() - offset < into.size()) return false;
    if (!into.empty()) std::memcpy(into.data(), bytes_.data() + offset, into.size());
    return true;
}

std::optional<std::vector<Box>> ChildBoxes(std::span<const std::uint8_t> bytes) {
    std::vector<Box> boxes;
    std::uint64_t offset = 0;
    while (bytes.size() - offset >= 8) {
        const std::uint64_t room = bytes.size() - offset;
        const auto box = HeaderAt(bytes.subspan(offset, room < 16 ? room : 16), offset, room);
        if (!box) return std::nullopt;
        boxes.push_back(*box);
        offset = box->end();
    }
    return boxes;
}

const Box* FindBox(const std::vector<Box>& boxes, std::uint32_t type) {
    for (const Box& box : boxes) {
        if (box.type == type) return &box;
    }
    return nullptr;
}

std::span<const std::uint8_t> PayloadOf(std::span<const std::uint8_t> bytes, const Box& box) {
    return bytes.subspan(box.payloadOffset(), box.payloadSize());
}

std::optional<std::vector<Box>> TopLevelBoxes(const ByteSource& file) {
    std::vector<Box> boxes;
    const std::uint64_t size = file.size();
    std::uint64_t offset = 0;
    std::uint8_t header[16];
    while (offset < size) {
        const std::uint64_t room = size - offset;
        const std::size_t headerBytes = room < 16 ? static_cast<std::size_t>(room) : 16;
        if (!file.Read(offset, std::span(header, headerBytes))) return std::nullopt;
        const auto box = HeaderAt(std::span(header, headerBytes), offset, room);
        if (!box) return std::nullopt;
        boxes.push_back(*box);
        offset = box->end();
    }
    return boxes;
}

}  // namespace tessivo
