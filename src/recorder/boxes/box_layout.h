// Where the boxes of an ISO base media file (MP4, MOV, M4A) lie: the top-level ones of a whole
// file and the children of one box, each found only where its parent has room for it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tessivo {

struct Box {
    std::uint32_t type = 0;
    std::uint64_t offset = 0;  // of its header, from the start of what it was found in
    std::uint64_t size = 0;    // with its header
    std::uint32_t headerSize = 8;
    bool sizeToTheEnd = false;  // its header's size was 0: it reaches to the end of its parent

    std::uint64_t payloadOffset() const { return offset + headerSize; }
    std::uint64_t payloadSize() const { return size - headerSize; }
    std::uint64_t end() const { return offset + size; }
};

// Bytes read at any offset: a file, or bytes in memory.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual std::uint64_t size() const = 0;
    // Fills all of `into` from `offset`; false when the source has not that many bytes there, or
    // could not read them.
    virtual bool Read(std::uint64_t offset, std::span<std::uint8_t> into) const = 0;
};

class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::uint64_t size() const override { return bytes_.size(); }
    bool Read(std::uint64_t offset, std::span<std::uint8_t> into) const override;

private:
    std::span<const std::uint8_t> bytes_;
};

// The boxes laid end to end in `bytes`, their offsets from its start. Up to 7 bytes left over
// at the end are allowed (QuickTime ends some lists with 4 zero bytes). Nothing when a box
// claims more room than is left or less than its own header. Throws std::bad_alloc.
std::optional<std::vector<Box>> ChildBoxes(std::span<const std::uint8_t> bytes);

// The first child of that type, if any.
const Box* FindBox(const std::vector<Box>& boxes, std::uint32_t type);

// The payload of a box found in `bytes`.
std::span<const std::uint8_t> PayloadOf(std::span<const std::uint8_t> bytes, const Box& box);

// The file's top-level boxes, which must fill it exactly (a size of 0 reaches to its end).
// Nothing when they do not, or it could not be read. Throws std::bad_alloc.
std::optional<std::vector<Box>> TopLevelBoxes(const ByteSource& file);

}  // namespace tessivo
