// Where a recording's parts end: the rule of splitSeconds and splitBytes, asked at each fragment
// that could begin a part (one whose picture starts with a keyframe).
#pragma once

#include <cstdint>

namespace tessivo {

struct PartLimits {
    std::int64_t seconds = 0;  // 0: no limit in time
    std::int64_t bytes = 0;    // 0: no limit in size
    // How far apart the fragments that can begin a part lie, at most: the keyframe interval.
    std::int64_t cutPointIntervalUs = 0;
};

class PartCuts {
public:
    explicit PartCuts(const PartLimits& limits) : limits_(limits) {}

    // A part begins at `timeUs` (the recording's time) with its header's bytes, its first
    // fragment next; EndsBefore is asked from the fragment after that on.
    void Begin(std::int64_t timeUs, std::uint64_t headerBytes);
    // Bytes written into the part under way, `indexBytes` of them the fragments' own index
    // (their moof boxes), from which the index the finishing writes is judged.
    void Add(std::uint64_t bytes, std::uint64_t indexBytes = 0) {
        partBytes_ += bytes;
        indexBytes_ += indexBytes;
    }
    // A fragment at `timeUs` that could begin a part: whether the part under way ends before it.
    // By time: once splitSeconds have passed since the part began. By size: when the part, grown
    // until the next such fragment as it has grown so far (by its rate over the interval, or its
    // largest stretch between two of them, each with a margin), would reach the limit once
    // finished: with room for the index the finishing writes, twice what the fragments' moofs take
    // and a margin.
    bool EndsBefore(std::int64_t timeUs);

    std::uint64_t partBytes() const { return partBytes_; }

private:
    PartLimits limits_;
    std::int64_t partStartUs_ = 0;
    std::uint64_t headerBytes_ = 0;
    std::uint64_t partBytes_ = 0;
    std::uint64_t indexBytes_ = 0;
    std::uint64_t bytesAtCutPoint_ = 0;
    // Kept from part to part: how much the encoder has put between two cut points at most.
    std::uint64_t largestStretch_ = 0;
};

}  // namespace tessivo
