#include "recorder/stream/nut_writer.h"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <cstring>
#include <string_view>

namespace tessivo {
namespace {

constexpr std::string_view kFileId{"nut/multimedia container\0", 25};
constexpr std::uint64_t kMainStartcode = 0x4E4D7A561F5F04ADull;
constexpr std::uint64_t kStreamStartcode = 0x4E5311405BF2F9DBull;
constexpr std::uint64_t kSyncpointStartcode = 0x4E4BE4ADEECA4569ull;
constexpr std::uint64_t kInfoStartcode = 0x4E49AB68B596BA78ull;

constexpr std::uint64_t kVersion = 3;
// The most bytes from one syncpoint to the next, unless a syncpoint and a single frame are all
// there is between them; FFmpeg reads no larger value.
constexpr std::uint64_t kMaxDistance = 65536;
// A frame's time is sent as its low 15 bits, which the reader places nearest its stream's last
// time: within this many units of it, kept clear of the edge of that window.
constexpr std::uint64_t kMsbPtsShift = 15;
constexpr std::uint64_t kShortTimeReach = (std::uint64_t{1} << (kMsbPtsShift - 1)) - 16;
constexpr std::uint64_t kMaxPtsDistance = 65536;

enum FrameFlag : std::uint64_t {
    kKey = 1,
    kCodedPts = 8,
    kStreamId = 16,
    kSizeMsb = 32,
    kChecksum = 64,
    kInvalid = 8192,
};
// Frame code 0 is the only one used: it names its stream, codes its time and its whole size,
// and checks its header. Every other code is invalid.
constexpr std::uint64_t kFrameCodeFlags = kKey | kCodedPts | kStreamId | kSizeMsb | kChecksum;
constexpr std::uint8_t kFrameCode = 0;

enum StreamClass : std::uint64_t { kVideoClass = 0, kAudioClass = 1 };
constexpr std::uint64_t kColourSpaceUnknown = 0;
constexpr std::uint64_t kColourSpaceBt601Limited = 1;  // Y 16..235, Cb and Cr 16..240

// A CRC-32 with the generator 0x04C11DB7, most significant bit first, starting from 0.
std::uint32_t Crc32(const std::uint8_t* bytes, std::size_t count) {
    std::uint32_t crc = 0;
    for (std::size_t i = 0; i < count; ++i) {
        crc ^= std::uint32_t{bytes[i]} << 24;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc << 1) ^ ((crc & 0x80000000u) != 0 ? 0x04C11DB7u : 0u);
        }
    }
    return crc;
}

__extension__ typedef unsigned __int128 WideUnsigned;

std::size_t VSize(std::uint64_t value) {
    std::size_t groups = 1;
    while (groups < 10 && (value >> (7 * groups)) != 0) ++groups;
    return groups;
}

// Fixed-capacity bytes: every header the writer makes has a bound below the capacity, given by
// the format's fields (a number takes at most 10 bytes, a string is one of the writer's own).
class Bytes {
public:
    static constexpr std::size_t kCapacity = 256;

    void Put(std::uint8_t byte) {
        assert(size_ < kCapacity);
        bytes_[size_++] = byte;
    }
    void PutBigEndian(std::uint64_t value, int byteCount) {
        for (int i = byteCount - 1; i >= 0; --i) Put(static_cast<std::uint8_t>(value >> (8 * i)));
    }
    // The format's variable-length number: 7 bits a byte, most significant first, the top bit
    // set on every byte but the last.
    void PutV(std::uint64_t value) {
        const int groups = static_cast<int>(VSize(value));
        for (int i = groups - 1; i > 0; --i) {
            Put(static_cast<std::uint8_t>(0x80 | ((value >> (7 * i)) & 0x7F)));
        }
        Put(static_cast<std::uint8_t>(value & 0x7F));
    }
    void PutS(std::int64_t value) {
        PutV(value > 0 ? 2 * static_cast<std::uint64_t>(value) - 1
                       : 2 * (0 - static_cast<std::uint64_t>(value)));
    }
    // The format's string: its length as a variable-length number, then its bytes.
    void PutString(std::string_view text) {
        PutV(text.size());
        for (char c : text) Put(static_cast<std::uint8_t>(c));
    }
    void PutCrc() { PutBigEndian(Crc32(bytes_.data(), size_), 4); }
    void Append(const Bytes& other) {
        assert(other.size_ <= kCapacity - size_);
        std::memcpy(bytes_.data() + size_, other.bytes_.data(), other.size_);
        size_ += other.size_;
    }
    void AppendTo(std::vector<std::uint8_t>& out) const {
        out.insert(out.end(), bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(size_));
    }

    const std::uint8_t* data() const { return bytes_.data(); }
    std::size_t size() const { return size_; }

private:
    std::array<std::uint8_t, kCapacity> bytes_{};
    std::size_t size_ = 0;
};

// startcode, forward pointer, the body and the body's checksum. Bodies stay far below the 4096
// bytes past which the header would need a checksum of its own.
void PutPacket(Bytes& out, std::uint64_t startcode, Bytes body) {
    assert(body.size() + 4 <= 4096);
    out.PutBigEndian(startcode, 8);
    out.PutV(body.size() + 4);
    body.PutCrc();
    out.Append(body);
}

void PutFrameCodeTable(Bytes& body) {
    // Code 0: the used one. The fields are: pts delta, size multiplier, stream, size lsb,
    // reserved count, and how many codes share them.
    body.PutV(kFrameCodeFlags);
    body.PutV(6);
    body.PutS(0);
    body.PutV(1);
    body.PutV(0);
    body.PutV(0);
    body.PutV(0);
    body.PutV(1);
    // Codes 1 to 255 but 'N', which is invalid by definition.
    body.PutV(kInvalid);
    body.PutV(6);
    body.PutS(0);
    body.PutV(1);
    body.PutV(0);
    body.PutV(0);
    body.PutV(0);
    body.PutV(254);
}

// An info packet of one stream with one text item, `name` = `value`.
Bytes StreamInfo(std::uint64_t stream, std::string_view name, std::string_view value) {
    Bytes body;
    body.PutV(stream + 1);
    body.PutS(0);  // no chapter
    body.PutV(0);  // chapter start
    body.PutV(0);  // chapter length
    body.PutV(1);  // items
    body.PutString(name);
    body.PutS(-1);  // the value is UTF-8 text
    body.PutString(value);
    Bytes packet;
    PutPacket(packet, kInfoStartcode, body);
    return packet;
}

// "num/den" without allocating.
struct RateText {
    std::array<char, 24> text{};
    std::size_t size = 0;
    std::string_view view() const { return {text.data(), size}; }
};

std::string_view FourccOf(bool video, NutPictureFormat format) {
    if (!video) return std::string_view("PFD\x20", 4);  // f32le
    switch (format) {
        case NutPictureFormat::I420:
            return "I420";
        case NutPictureFormat::Yuva420:
            // NUT's name of planar YUV with alpha, as FFmpeg writes and reads it: four planes,
            // the chroma halved both ways (11), 8 bits a sample.
            return std::string_view("Y4\x0b\x08", 4);
        // What FFmpeg's NUT muxer writes for nv12, and its demuxer reads as nv12.
        case NutPictureFormat::Nv12:
            return "NV12";
        case NutPictureFormat::Rgba:
            break;
    }
    return "RGBA";
}

RateText RateTextOf(std::int32_t num, std::int32_t den) {
    // Two 32-bit numbers of 11 characters at most, and the slash.
    static_assert(sizeof(RateText::text) >= 2 * 11 + 1);
    RateText rate;
    char* const end = rate.text.data() + rate.text.size();
    char* next = std::to_chars(rate.text.data(), end, num).ptr;
    assert(next < end);
    *next++ = '/';
    next = std::to_chars(next, end, den).ptr;
    rate.size = static_cast<std::size_t>(next - rate.text.data());
    return rate;
}

}  // namespace

NutWriter::NutWriter(const NutStreams& streams) {
    auto timeBaseOf = [this](std::uint64_t den) {
        auto found = std::find(timeBaseDens_.begin(), timeBaseDens_.end(), den);
        if (found != timeBaseDens_.end()) {
            return static_cast<std::uint32_t>(found - timeBaseDens_.begin());
        }
        timeBaseDens_.push_back(den);
        return static_cast<std::uint32_t>(timeBaseDens_.size() - 1);
    };
    if (streams.video) {
        videoStream_ = static_cast<int>(streams_.size());
        StreamEntry entry;
        entry.video = true;
        entry.picture = *streams.video;
        entry.timeBase = timeBaseOf(kNutVideoTimeBaseDen);
        streams_.push_back(entry);
        if (streams.video->frameRateNum > 0 && streams.video->frameRateDen > 0) {
            videoRateNum_ = streams.video->frameRateNum;
            videoRateDen_ = streams.video->frameRateDen;
        }
    }
    if (streams.audio) {
        audioStream_ = static_cast<int>(streams_.size());
        audioTracks_ = std::max(streams.audioTracks, 1);
        StreamEntry entry;
        entry.sound = *streams.audio;
        // Every track counts in the same samples: one time base serves them all.
        entry.timeBase = timeBaseOf(static_cast<std::uint64_t>(streams.audio->sampleRate));
        streams_.insert(streams_.end(), static_cast<std::size_t>(audioTracks_), entry);
    }
}

std::vector<std::uint8_t> NutWriter::FileHeader() {
    std::vector<std::uint8_t> bytes(kFileId.begin(), kFileId.end());
    AppendMainHeader(bytes);
    for (std::size_t stream = 0; stream < streams_.size(); ++stream) {
        AppendStreamHeader(bytes, stream);
    }
    if (videoRateNum_ > 0) AppendVideoRateInfo(bytes);
    position_ = bytes.size();
    return bytes;
}

void NutWriter::AppendMainHeader(std::vector<std::uint8_t>& out) const {
    Bytes main;
    main.PutV(kVersion);
    main.PutV(streams_.size());
    main.PutV(kMaxDistance);
    main.PutV(timeBaseDens_.size());
    for (std::uint64_t den : timeBaseDens_) {
        main.PutV(1);
        main.PutV(den);
    }
    PutFrameCodeTable(main);
    main.PutV(0);  // no elision headers beyond the empty one
    Bytes packet;
    PutPacket(packet, kMainStartcode, main);
    packet.AppendTo(out);
}

void NutWriter::AppendStreamHeader(std::vector<std::uint8_t>& out, std::size_t stream) const {
    const StreamEntry& entry = streams_[stream];
    Bytes header;
    header.PutV(stream);
    header.PutV(entry.video ? kVideoClass : kAudioClass);
    header.PutString(FourccOf(entry.video, entry.picture.format));
    header.PutV(entry.timeBase);
    header.PutV(kMsbPtsShift);
    header.PutV(kMaxPtsDistance);
    header.PutV(0);        // decode delay
    header.PutV(0);        // stream flags
    header.PutString({});  // codec-specific data
    if (entry.video) {
        header.PutV(static_cast<std::uint64_t>(entry.picture.width));
        header.PutV(static_cast<std::uint64_t>(entry.picture.height));
        header.PutV(0);  // sample aspect ratio unknown
        header.PutV(0);
        header.PutV(entry.picture.format == NutPictureFormat::Rgba ? kColourSpaceUnknown
                                                                   : kColourSpaceBt601Limited);
    } else {
        header.PutV(static_cast<std::uint64_t>(entry.sound.sampleRate));
        header.PutV(1);
        header.PutV(static_cast<std::uint64_t>(entry.sound.channels));
    }
    Bytes packet;
    PutPacket(packet, kStreamStartcode, header);
    packet.AppendTo(out);
}

void NutWriter::AppendVideoRateInfo(std::vector<std::uint8_t>& out) const {
    // FFmpeg reads the rate from this item, by this name, and trusts it below 1000 fps.
    StreamInfo(static_cast<std::uint64_t>(videoStream_), "r_frame_rate",
               RateTextOf(videoRateNum_, videoRateDen_).view())
        .AppendTo(out);
}

std::uint64_t NutWriter::BackPointerUnits(std::uint64_t syncpointPosition) const {
    // The closest earlier syncpoint after which every stream that has frames has one: the
    // earliest of the syncpoints before each stream's last frame. Every frame is a key frame.
    std::optional<std::uint64_t> target;
    for (const StreamEntry& stream : streams_) {
        if (stream.lastFrameSyncpoint && (!target || *stream.lastFrameSyncpoint < *target)) {
            target = stream.lastFrameSyncpoint;
        }
    }
    if (!target) return 0;
    return (syncpointPosition - *target + 15) / 16;
}

bool NutWriter::NeedsSyncpoint(const StreamEntry& entry, std::uint64_t timestamp,
                               std::uint64_t frameBytes) const {
    if (!lastSyncpoint_ || !entry.readerLastTime) return true;
    const std::uint64_t last = *entry.readerLastTime;
    const std::uint64_t distance = timestamp > last ? timestamp - last : last - timestamp;
    if (distance > kShortTimeReach) return true;
    return position_ - *lastSyncpoint_ + frameBytes > kMaxDistance;
}

void NutWriter::ResetReaderTimes(const StreamEntry& from, std::uint64_t timestamp) {
    const std::uint64_t fromDen = timeBaseDens_[from.timeBase];
    for (StreamEntry& stream : streams_) {
        // Rounded down, as the reader does.
        const auto wide = static_cast<WideUnsigned>(timestamp) *
                          timeBaseDens_[stream.timeBase] / fromDen;
        stream.readerLastTime = static_cast<std::uint64_t>(wide);
    }
}

NutFrameHeader NutWriter::FrameHeader(int stream, std::uint64_t timestamp,
                                      std::uint64_t payloadBytes) {
    if (stream < 0 || static_cast<std::size_t>(stream) >= streams_.size()) return {};
    StreamEntry& entry = streams_[static_cast<std::size_t>(stream)];
    const std::uint64_t lowBits = timestamp & ((std::uint64_t{1} << kMsbPtsShift) - 1);
    const std::uint64_t frameHeaderBytes = 1 + VSize(static_cast<std::uint64_t>(stream)) +
                                           VSize(lowBits) + VSize(payloadBytes) + 4;

    Bytes out;
    if (NeedsSyncpoint(entry, timestamp, frameHeaderBytes + payloadBytes)) {
        Bytes syncpoint;
        syncpoint.PutV(timestamp * timeBaseDens_.size() + entry.timeBase);
        syncpoint.PutV(BackPointerUnits(position_));
        PutPacket(out, kSyncpointStartcode, syncpoint);
        lastSyncpoint_ = position_;
        ResetReaderTimes(entry, timestamp);
    }

    Bytes frame;
    frame.Put(kFrameCode);
    frame.PutV(static_cast<std::uint64_t>(stream));
    frame.PutV(lowBits);
    frame.PutV(payloadBytes);
    frame.PutCrc();
    out.Append(frame);

    entry.lastFrameSyncpoint = lastSyncpoint_;
    entry.readerLastTime = timestamp;
    position_ += out.size() + payloadBytes;

    NutFrameHeader header;
    // A syncpoint of 33 bytes at most (its startcode, forward pointer, two numbers and checksum)
    // and a frame header of 19 (the code, a stream below 128, 15 bits of time, the size, the
    // checksum).
    assert(out.size() <= header.bytes.size());
    std::memcpy(header.bytes.data(), out.data(), out.size());
    header.size = out.size();
    return header;
}

}  // namespace tessivo
