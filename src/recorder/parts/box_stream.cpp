#include "recorder/parts/box_stream.h"

namespace tessivo {
namespace {

constexpr std::size_t kHeaderBytes = 8;
constexpr std::size_t kLargeHeaderBytes = 16;

// The box at `at` within `size` bytes: its length and header's, or nothing while its header is
// not all there. A length of 0 means "to the end", which `toEnd` gives.
struct Header {
    std::uint64_t size = 0;
    std::size_t headerBytes = 0;
};

std::optional<Header> HeaderAt(std::span<const std::uint8_t> bytes, std::size_t at,
                               std::uint64_t toEnd) {
    if (bytes.size() - at < kHeaderBytes) return std::nullopt;
    const std::uint32_t size = ReadU32(bytes, at);
    if (size == 1) {
        if (bytes.size() - at < kLargeHeaderBytes) return std::nullopt;
        return Header{ReadU64(bytes, at + kHeaderBytes), kLargeHeaderBytes};
    }
    if (size == 0) return Header{toEnd, kHeaderBytes};
    return Header{size, kHeaderBytes};
}

}  // namespace

std::uint32_t ReadU32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return std::uint32_t(bytes[at]) << 24 | std::uint32_t(bytes[at + 1]) << 16 |
           std::uint32_t(bytes[at + 2]) << 8 | std::uint32_t(bytes[at + 3]);
}

std::uint64_t ReadU64(std::span<const std::uint8_t> bytes, std::size_t at) {
    return std::uint64_t(ReadU32(bytes, at)) << 32 | ReadU32(bytes, at + 4);
}

void WriteU32(std::span<std::uint8_t> bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + std::size_t(i)] = std::uint8_t(value >> (24 - 8 * i));
}

void WriteU64(std::span<std::uint8_t> bytes, std::size_t at, std::uint64_t value) {
    WriteU32(bytes, at, std::uint32_t(value >> 32));
    WriteU32(bytes, at + 4, std::uint32_t(value));
}

std::vector<BoxPlace> ChildBoxes(std::span<const std::uint8_t> bytes, std::size_t from,
                                 std::size_t to) {
    std::vector<BoxPlace> places;
    const std::span<const std::uint8_t> within = bytes.first(to);
    std::size_t at = from;
    while (at < to) {
        const std::optional<Header> header = HeaderAt(within, at, to - at);
        if (!header || header->size < header->headerBytes || header->size > to - at) break;
        places.push_back(
            {ReadU32(within, at + 4), at, std::size_t(header->size), at + header->headerBytes});
        at += std::size_t(header->size);
    }
    return places;
}

std::optional<BoxPlace> FindChild(std::span<const std::uint8_t> bytes, const BoxPlace& parent,
                                  std::uint32_t type) {
    for (const BoxPlace& child : ChildBoxes(bytes, parent.content, parent.start + parent.size)) {
        if (child.type == type) return child;
    }
    return std::nullopt;
}

void BoxStream::Feed(std::span<const std::uint8_t> bytes) {
    if (ended_ || broken_) return;
    // What was handed on goes before the buffer grows, so that it holds about one box.
    if (consumed_ > 0) {
        pending_.erase(pending_.begin(), pending_.begin() + std::ptrdiff_t(consumed_));
        consumed_ = 0;
    }
    pending_.insert(pending_.end(), bytes.begin(), bytes.end());
}

std::optional<StreamBox> BoxStream::Next() {
    if (broken_) return std::nullopt;
    const std::span<const std::uint8_t> left = std::span(pending_).subspan(consumed_);
    const std::optional<Header> header = HeaderAt(left, 0, left.size());
    if (!header) return std::nullopt;
    // A size 0 box runs to the stream's end, which only Finish knows.
    if (ReadU32(left, 0) == 0 && !ended_) return std::nullopt;
    if (header->size < header->headerBytes) {
        broken_ = true;
        return std::nullopt;
    }
    if (header->size > left.size()) return std::nullopt;
    StreamBox box{ReadU32(left, 4), {left.begin(), left.begin() + std::ptrdiff_t(header->size)}};
    consumed_ += std::size_t(header->size);
    return box;
}

void BoxStream::Finish() { ended_ = true; }

std::uint64_t BoxStream::LeftOver() const { return pending_.size() - consumed_; }

}  // namespace tessivo
