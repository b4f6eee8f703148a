// Big-endian fields as ISO base media boxes hold them: a cursor that reads them from bytes and
// fails, rather than reading past its end, and a writer that appends them and closes boxes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace tessivo {

// A box type's four characters as one number, as the box header holds them.
constexpr std::uint32_t FourCc(std::string_view type) {
    return std::uint32_t(std::uint8_t(type[0])) << 24 | std::uint32_t(std::uint8_t(type[1])) << 16 |
           std::uint32_t(std::uint8_t(type[2])) << 8 | std::uint32_t(std::uint8_t(type[3]));
}

class ByteCursor {
public:
    explicit ByteCursor(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    // Each read past the end gives 0 and leaves the cursor failed for good.
    std::uint64_t Read(std::size_t count) {
        if (failed_ || bytes_.size() - position_ < count) {
            failed_ = true;
            return 0;
        }
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < count; ++i) value = value << 8 | bytes_[position_ + i];
        position_ += count;
        return value;
    }
    std::uint32_t U32() { return static_cast<std::uint32_t>(Read(4)); }
    std::uint64_t U64() { return Read(8); }
    void Skip(std::size_t count) {
        if (failed_ || bytes_.size() - position_ < count) {
            failed_ = true;
            return;
        }
        position_ += count;
    }

    bool failed() const { return failed_; }
    std::size_t left() const { return failed_ ? 0 : bytes_.size() - position_; }
    std::span<const std::uint8_t> rest() const {
        return failed_ ? std::span<const std::uint8_t>{} : bytes_.subspan(position_);
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t position_ = 0;
    bool failed_ = false;
};

// Throws std::bad_alloc.
class ByteWriter {
public:
    // `count` bytes, the low ones of `value`; past 8 the leading ones are 0.
    void Write(std::uint64_t value, std::size_t count) {
        for (std::size_t i = count; i > 0; --i) {
            bytes_.push_back(i > 8 ? 0 : static_cast<std::uint8_t>(value >> (8 * (i - 1))));
        }
    }
    void U8(std::uint32_t value) { Write(value, 1); }
    void U16(std::uint32_t value) { Write(value, 2); }
    void U32(std::uint32_t value) { Write(value, 4); }
    void U64(std::uint64_t value) { Write(value, 8); }
    void Bytes(std::span<const std::uint8_t> bytes) {
        bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    }

    // Starts a box whose size Close fills in; returns where it starts.
    std::size_t Open(std::uint32_t type) {
        const std::size_t start = bytes_.size();
        U32(0);
        U32(type);
        return start;
    }
    // A full box: its version and flags follow the header.
    std::size_t OpenFull(std::uint32_t type, std::uint8_t version, std::uint32_t flags) {
        const std::size_t start = Open(type);
        U32(std::uint32_t{version} << 24 | (flags & 0xffffff));
        return start;
    }
    // Boxes of the index stay far below 4 GB: the sample tables hold a few bytes per sample.
    void Close(std::size_t start) {
        const auto size = static_cast<std::uint32_t>(bytes_.size() - start);
        for (int i = 0; i < 4; ++i)
            bytes_[start + i] = static_cast<std::uint8_t>(size >> (24 - 8 * i));
    }

    std::size_t size() const { return bytes_.size(); }
    std::vector<std::uint8_t>& bytes() { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
};

}  // namespace tessivo
