// Raw picture and sound in NUT, the container FFmpeg reads raw streams from on a pipe: every
// frame names its stream and carries its timestamp, so one pipe carries both streams in step.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace tessivo {

// How a raw frame's bytes are laid out: RGBA, 4 bytes a pixel; I420, the Y plane and then the U
// and V planes at half the width and height (rounded up), BT.601 limited range; YUVA 4:2:0,
// I420's planes followed by an alpha plane of the Y plane's size (0 transparent, 255 opaque); or
// NV12, I420's Y plane followed by one plane of its U and V interleaved, U first.
enum class NutPictureFormat { Rgba, I420, Yuva420, Nv12 };

// Raw frames; timestamps in microseconds. A rate (frameRateNum / frameRateDen, both above 0) is
// written into the stream's info as the rate it is meant for, which FFmpeg takes as each frame's
// length instead of guessing one from the first frames' times.
struct NutVideoStream {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t frameRateNum = 0;
    std::int32_t frameRateDen = 0;
    NutPictureFormat format = NutPictureFormat::Rgba;
};

// Interleaved little-endian 32-bit float samples; timestamps in sample frames.
struct NutAudioStream {
    std::int32_t sampleRate = 0;
    std::int32_t channels = 0;
};

struct NutStreams {
    std::optional<NutVideoStream> video;
    std::optional<NutAudioStream> audio;
    // Sound tracks of that rate and channel count, each a stream of its own; 1 or more.
    std::int32_t audioTracks = 1;
};

inline constexpr std::uint64_t kNutVideoTimeBaseDen = 1'000'000;

// The bytes that go in front of one frame's payload: a syncpoint and the frame's header.
struct NutFrameHeader {
    std::array<std::uint8_t, 64> bytes{};
    std::size_t size = 0;
};

// Writes a NUT stream as bytes for the caller to send: the file header once, then a frame
// header before each payload, which the caller sends as it stands. Every frame is a key frame.
// A syncpoint, whose time is the frame's own, goes before a frame whenever the format needs one
// (a large frame, or a time too far from its stream's last for the short form), and only then:
// a reader keeps every syncpoint it passes. Not thread-safe: one writer per stream of bytes.
class NutWriter {
public:
    explicit NutWriter(const NutStreams& streams);

    // The file's start: its identifier, the main header, one header per stream and the video's
    // rate when it has one. Throws std::bad_alloc.
    std::vector<std::uint8_t> FileHeader();

    // Stream numbers: the video first when there is one, then the sound tracks in their order.
    // -1 for a stream the writer does not have.
    int VideoStream() const { return videoStream_; }
    int AudioStream(int track = 0) const {
        return audioStream_ >= 0 && track >= 0 && track < audioTracks_ ? audioStream_ + track : -1;
    }

    // The header of the next frame of `stream`, at `timestamp` in the stream's own units, with a
    // payload of `payloadBytes`. The caller sends the header and then exactly that payload. For
    // a stream the writer does not have, an empty header (size 0), and the stream is as before.
    NutFrameHeader FrameHeader(int stream, std::uint64_t timestamp, std::uint64_t payloadBytes);

private:
    struct StreamEntry {
        bool video = false;
        // The stream as the caller described it: the picture's for the video, the sound's for
        // the audio.
        NutVideoStream picture;
        NutAudioStream sound;
        std::uint32_t timeBase = 0;
        // Where the syncpoint before this stream's last frame starts, once it has one.
        std::optional<std::uint64_t> lastFrameSyncpoint;
        // The time a reader takes as the stream's last: what the short form is relative to.
        std::optional<std::uint64_t> readerLastTime;
    };

    // One function per header kind, each appending its packet to the file's start.
    void AppendMainHeader(std::vector<std::uint8_t>& out) const;
    void AppendStreamHeader(std::vector<std::uint8_t>& out, std::size_t stream) const;
    void AppendVideoRateInfo(std::vector<std::uint8_t>& out) const;

    bool NeedsSyncpoint(const StreamEntry& entry, std::uint64_t timestamp,
                        std::uint64_t frameBytes) const;
    std::uint64_t BackPointerUnits(std::uint64_t syncpointPosition) const;
    // A reader resets every stream's last time to the syncpoint's, in the stream's own units.
    void ResetReaderTimes(const StreamEntry& from, std::uint64_t timestamp);

    std::vector<StreamEntry> streams_;
    std::vector<std::uint64_t> timeBaseDens_;
    int videoStream_ = -1;
    std::int32_t videoRateNum_ = 0;  // 0: no rate to write
    std::int32_t videoRateDen_ = 0;
    int audioStream_ = -1;  // the first track's
    int audioTracks_ = 0;
    std::uint64_t position_ = 0;  // bytes handed out so far, payloads included
    std::optional<std::uint64_t> lastSyncpoint_;
};

}  // namespace tessivo
