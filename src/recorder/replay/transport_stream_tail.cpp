#include "recorder/replay/transport_stream_tail.h"

#include <cmath>

namespace tessivo {
namespace {

constexpr std::uint8_t kSyncByte = 0x47;

// One transport packet's payload, and whether a PES packet or a table starts in it.
struct TransportPacket {
    bool valid = false;
    bool unitStart = false;
    std::uint16_t pid = 0;
    std::span<const std::uint8_t> payload;
};

TransportPacket PacketAt(std::span<const std::uint8_t> packet) {
    TransportPacket read;
    if (packet[0] != kSyncByte) return read;
    read.valid = true;
    read.unitStart = (packet[1] & 0x40) != 0;
    read.pid = static_cast<std::uint16_t>(((packet[1] & 0x1F) << 8) | packet[2]);
    const int control = (packet[3] >> 4) & 0x3;
    std::size_t start = 4;
    if ((control & 0x2) != 0) start += 1 + std::size_t(packet[4]);
    if ((control & 0x1) != 0 && start < packet.size()) read.payload = packet.subspan(start);
    return read;
}

// The start of a PES packet: its prefix 00 00 01 and a stream that has the optional header
// (audio, video, private streams), of which the times are read.
struct PesStart {
    std::uint32_t length = 0;  // the bytes after the length field; 0: not given
    std::optional<std::int64_t> time;
};

std::optional<PesStart> PesStartIn(std::span<const std::uint8_t> payload) {
    if (payload.size() < 9 || payload[0] != 0 || payload[1] != 0 || payload[2] != 1) {
        return std::nullopt;
    }
    PesStart start;
    start.length = (std::uint32_t(payload[4]) << 8) | payload[5];
    const bool hasTime = (payload[7] & 0x80) != 0;
    if (hasTime && payload.size() >= 14) {
        const auto* t = payload.data() + 9;
        start.time = (std::int64_t(t[0] >> 1) & 0x7) << 30 | std::int64_t(t[1]) << 22 |
                     std::int64_t(t[2] >> 1) << 15 | std::int64_t(t[3]) << 7 |
                     std::int64_t(t[4] >> 1);
    }
    return start;
}

}  // namespace

TransportStreamTail ReadTransportStreamTail(std::span<const std::uint8_t> bytes) {
    TransportStreamTail tail;
    // The PES packet started last, and how much of it the bytes hold.
    std::size_t lastStart = 0;
    std::uint16_t lastPid = 0;
    std::optional<PesStart> last;
    std::uint64_t lastBytes = 0;
    std::optional<std::int64_t> earliestBefore;
    std::optional<std::int64_t> latestBefore;
    std::size_t offset = 0;
    for (; offset + kTransportPacketBytes <= bytes.size(); offset += kTransportPacketBytes) {
        const TransportPacket packet = PacketAt(bytes.subspan(offset, kTransportPacketBytes));
        if (!packet.valid) break;
        const std::optional<PesStart> start =
            packet.unitStart ? PesStartIn(packet.payload) : std::nullopt;
        if (start) {
            // Every PES packet started before this one is whole.
            tail.wholeBytes = offset;
            if (last && last->time) {
                if (!earliestBefore || *last->time < *earliestBefore) earliestBefore = last->time;
                if (!latestBefore || *last->time > *latestBefore) latestBefore = last->time;
            }
            tail.earliestTime = earliestBefore;
            tail.latestTime = latestBefore;
            last = start;
            lastStart = offset;
            lastPid = packet.pid;
            lastBytes = 0;
        }
        if (last && packet.pid == lastPid) lastBytes += packet.payload.size();
    }
    if (!last) {
        // Tables only, or nothing: whole as they are.
        tail.wholeBytes = offset;
        return tail;
    }
    const bool lastIsWhole = last->length != 0 && lastBytes >= 6 + std::uint64_t(last->length);
    if (!lastIsWhole) {
        tail.wholeBytes = lastStart;
        return tail;
    }
    tail.wholeBytes = offset;
    if (last->time) {
        if (!tail.earliestTime || *last->time < *tail.earliestTime) tail.earliestTime = last->time;
        if (!tail.latestTime || *last->time > *tail.latestTime) tail.latestTime = last->time;
    }
    return tail;
}

double TransportTimeNear(std::int64_t time, double nearSeconds) {
    const double wrap = double(kTransportTimeWrap) / kTransportClockHz;
    const double seconds = double(time) / kTransportClockHz;
    return seconds + wrap * std::round((nearSeconds - seconds) / wrap);
}

}  // namespace tessivo
