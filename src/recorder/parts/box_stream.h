// The top-level boxes of an MP4, MOV or M4A byte stream as it arrives in pieces: each box is
// handed on only once it is whole.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "recorder/boxes/box_bytes.h"

namespace tessivo {

// A whole top-level box of the stream, with its bytes.
struct StreamBox {
    std::uint32_t type = 0;
    std::vector<std::uint8_t> bytes;  // the whole box, its header included
};

// Big-endian fields, read where the caller has made sure they lie within the bytes.
std::uint32_t ReadU32(std::span<const std::uint8_t> bytes, std::size_t at);
std::uint64_t ReadU64(std::span<const std::uint8_t> bytes, std::size_t at);
void WriteU32(std::span<std::uint8_t> bytes, std::size_t at, std::uint32_t value);
void WriteU64(std::span<std::uint8_t> bytes, std::size_t at, std::uint64_t value);

// Where a box lies inside a parent's bytes: its type, where it starts, how long it is and where
// its content starts.
struct BoxPlace {
    std::uint32_t type = 0;
    std::size_t start = 0;
    std::size_t size = 0;
    std::size_t content = 0;
};

// The boxes that lie one after another in bytes [from, to) of `bytes`; stops at the first box
// whose header or size does not fit. Throws std::bad_alloc.
std::vector<BoxPlace> ChildBoxes(std::span<const std::uint8_t> bytes, std::size_t from,
                                 std::size_t to);

// The first child of that type, if any.
std::optional<BoxPlace> FindChild(std::span<const std::uint8_t> bytes, const BoxPlace& parent,
                                  std::uint32_t type);

// Cuts a byte stream into its top-level boxes. A box of size 0 (to the end of the stream) is
// whole at Finish; what is left of a box cut short is never handed on.
class BoxStream {
public:
    // Throws std::bad_alloc.
    void Feed(std::span<const std::uint8_t> bytes);
    // The next whole box, in the order of the stream. Throws std::bad_alloc.
    std::optional<StreamBox> Next();
    // The end of the stream: a box that runs to its end is whole now, for Next to hand on.
    void Finish();
    // The bytes fed and not handed on: after Finish and the last Next, what is left of a box cut
    // short (0 when the stream ended on a box boundary).
    std::uint64_t LeftOver() const;
    // Whether the stream held something that is not a box: everything from there on is dropped.
    bool broken() const { return broken_; }

private:
    std::vector<std::uint8_t> pending_;
    std::size_t consumed_ = 0;  // bytes of pending_ already handed on
    bool ended_ = false;
    bool broken_ = false;
};

}  // namespace tessivo
