// The part of an MPEG-TS file that FFmpeg is still writing which can be read now: FFmpeg's muxer
// writes each PES packet (one frame, or one packet of sound) whole before it starts the next, in
// 188-byte transport packets, so that every PES packet but the last one started is complete.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace tessivo {

inline constexpr std::size_t kTransportPacketBytes = 188;
// Presentation times count in 90 kHz units and wrap at 2^33 (some 26.5 hours).
inline constexpr std::int64_t kTransportClockHz = 90'000;
inline constexpr std::int64_t kTransportTimeWrap = std::int64_t{1} << 33;

struct TransportStreamTail {
    // The leading bytes that hold only whole PES packets (and the tables between them). The last
    // PES packet started counts as whole only when it says its length and has it all.
    std::size_t wholeBytes = 0;
    // The earliest and the latest presentation time of the PES packets within those bytes, as the
    // stream has them (33 bits).
    std::optional<std::int64_t> earliestTime;
    std::optional<std::int64_t> latestTime;
};

TransportStreamTail ReadTransportStreamTail(std::span<const std::uint8_t> bytes);

// A 33-bit presentation time as seconds of the recording: of all the times that read the same,
// the one nearest `nearSeconds`.
double TransportTimeNear(std::int64_t time, double nearSeconds);

}  // namespace tessivo
