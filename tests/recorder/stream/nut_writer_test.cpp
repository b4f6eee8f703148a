// The NUT stream the recorder sends, read back by FFmpeg's own demuxer: every packet arrives in
// its stream, at its time and with its size, and every stream header as written.
#include "recorder/stream/nut_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/media_tools.h"
#include "support/test_support.h"

namespace tessivo {
namespace {

struct Packet {
    bool video;
    std::uint64_t timestamp;
    std::uint64_t size;
    int track = 0;  // sound: its track
};

std::string Listed(int stream, std::uint64_t timestamp, std::uint64_t size) {
    std::ostringstream line;
    line << stream << ',' << timestamp << ',' << size;
    return line.str();
}

// Writes the stream with every payload filled with its packet's number, and returns the path.
std::string WriteStream(const test::ScratchDir& scratch, const NutStreams& streams,
                        const std::vector<Packet>& packets, std::vector<std::string>& expected) {
    const std::string path = scratch.File("stream.nut");
    std::ofstream out(test::PathOf(path), std::ios::binary);
    NutWriter writer(streams);
    const std::vector<std::uint8_t> fileHeader = writer.FileHeader();
    out.write(reinterpret_cast<const char*>(fileHeader.data()),
              static_cast<std::streamsize>(fileHeader.size()));
    for (std::size_t i = 0; i < packets.size(); ++i) {
        const Packet& packet = packets[i];
        const int stream = packet.video ? writer.VideoStream() : writer.AudioStream(packet.track);
        const NutFrameHeader header = writer.FrameHeader(stream, packet.timestamp, packet.size);
        out.write(reinterpret_cast<const char*>(header.bytes.data()),
                  static_cast<std::streamsize>(header.size));
        const std::string payload(packet.size, static_cast<char>(i));
        out.write(payload.data(), static_cast<std::streamsize>(payload.size()));
        expected.push_back(Listed(stream, packet.timestamp, packet.size));
    }
    return path;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> PacketsAsRead(const std::string& path) {
    return Lines(test::RunTool({"ffprobe", "-v", "fatal", "-show_entries",
                                "packet=stream_index,pts,size", "-of", "csv=p=0",
                                test::ToolPath(path)}));
}

std::vector<std::string> StreamsAsRead(const std::string& path) {
    return Lines(test::RunTool(
        {"ffprobe", "-v", "fatal", "-show_entries",
         "stream=index,codec_name,pix_fmt,width,height,sample_rate,channels,time_base", "-of",
         "csv=p=0:nk=0", test::ToolPath(path)}));
}

constexpr std::uint64_t kPast32Bits = (std::uint64_t{1} << 32) + 12345;

TEST(NutWriterTest, EveryPacketIsReadInItsStreamAtItsTimeWithItsSize) {
    test::ScratchDir scratch;
    NutStreams streams;
    streams.video = NutVideoStream{4, 2};
    streams.audio = NutAudioStream{48000, 2};
    // Sound running ahead of the picture, as two threads send it; a large 1080p-sized frame past
    // every distance the format checks; times past 32 bits in both streams' units.
    const std::vector<Packet> packets = {
        {true, 0, 32},
        {false, 0, 3840},
        {false, 480, 3840},
        {true, 33333, 32},
        {false, 960, 8},
        {true, 66667, 1920 * 1080 * 4},
        {true, 100000, 32},
        {false, kPast32Bits, 3840},
        {true, kPast32Bits * 3, 32},
        {false, kPast32Bits + 480, 3840},
        {true, kPast32Bits * 3 + 1, 32},
    };
    std::vector<std::string> expected;
    const std::string path = WriteStream(scratch, streams, packets, expected);
    EXPECT_EQ(PacketsAsRead(path), expected);
    EXPECT_EQ(StreamsAsRead(path),
              (std::vector<std::string>{
                  "index=0,codec_name=rawvideo,width=4,height=2,pix_fmt=rgba,time_base=1/1000000",
                  "index=1,codec_name=pcm_f32le,sample_rate=48000,channels=2,time_base=1/48000"}));
}

TEST(NutWriterTest, AStreamAloneIsStreamZero) {
    struct Case {
        const char* name;
        NutStreams streams;
        const char* header;
    };
    const Case cases[] = {
        {"picture", {NutVideoStream{2, 2}, std::nullopt},
         "index=0,codec_name=rawvideo,width=2,height=2,pix_fmt=rgba,time_base=1/1000000"},
        {"picture with an alpha plane",
         {NutVideoStream{2, 2, 0, 0, NutPictureFormat::Yuva420}, std::nullopt},
         "index=0,codec_name=rawvideo,width=2,height=2,pix_fmt=yuva420p,time_base=1/1000000"},
        {"picture of interleaved chroma",
         {NutVideoStream{2, 2, 0, 0, NutPictureFormat::Nv12}, std::nullopt},
         "index=0,codec_name=rawvideo,width=2,height=2,pix_fmt=nv12,time_base=1/1000000"},
        {"mono sound at a microsecond's rate",
         {std::nullopt, NutAudioStream{1000000, 1}},
         "index=0,codec_name=pcm_f32le,sample_rate=1000000,channels=1,time_base=1/1000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScratchDir scratch;
        const bool video = c.streams.video.has_value();
        const std::vector<Packet> packets = {{video, 5, 16}, {video, 7, 16}, {video, 900, 16}};
        std::vector<std::string> expected;
        const std::string path = WriteStream(scratch, c.streams, packets, expected);
        EXPECT_EQ(PacketsAsRead(path), expected);
        EXPECT_EQ(StreamsAsRead(path), std::vector<std::string>{c.header});
    }
}

// Each sound track is a stream of its own after the picture, all of one rate and channel count,
// its packets read in it whatever the order the tracks come in; a track past the last has none.
TEST(NutWriterTest, EachSoundTrackIsAStreamOfItsOwnAfterThePicture) {
    test::ScratchDir scratch;
    NutStreams streams;
    streams.video = NutVideoStream{4, 2, 30, 1};
    streams.audio = NutAudioStream{44100, 1};
    streams.audioTracks = 3;
    NutWriter writer(streams);
    EXPECT_EQ(writer.AudioStream(), 1);
    EXPECT_EQ(writer.AudioStream(2), 3);
    EXPECT_EQ(writer.AudioStream(3), -1);
    EXPECT_EQ(writer.AudioStream(-1), -1);
    // A track that starts late, one far ahead of the others, one that leaves a long gap.
    const std::vector<Packet> packets = {
        {true, 0, 32},
        {false, 0, 1764, 0},
        {false, 441000, 1764, 2},
        {false, 441, 1764, 0},
        {true, 33333, 32},
        {false, 22050, 1764, 1},
        {false, 882, 1764, 0},
        {false, 441441, 1764, 2},
        {false, 1323, 1764, 0},
        {false, kPast32Bits, 1764, 1},
        {true, 66667, 32},
        {false, 1764, 1764, 0},
    };
    std::vector<std::string> expected;
    const std::string path = WriteStream(scratch, streams, packets, expected);
    EXPECT_EQ(PacketsAsRead(path), expected);
    const std::string sound =
        ",codec_name=pcm_f32le,sample_rate=44100,channels=1,time_base=1/44100";
    EXPECT_EQ(StreamsAsRead(path),
              (std::vector<std::string>{
                  "index=0,codec_name=rawvideo,width=4,height=2,pix_fmt=rgba,time_base=1/1000000",
                  "index=1" + sound, "index=2" + sound, "index=3" + sound}));
}

// FFmpeg takes the rate as each frame's length, which decides how long the last frame lasts;
// without it, FFmpeg guesses one from the first frames' times.
TEST(NutWriterTest, AVideoRateIsReadAsTheStreamsFrameRate) {
    test::ScratchDir scratch;
    NutStreams streams;
    streams.video = NutVideoStream{4, 2, 30000, 1001};
    streams.audio = NutAudioStream{48000, 2};
    const std::vector<Packet> packets = {
        {true, 0, 32}, {false, 0, 3840}, {true, 29000, 32}, {true, 71000, 32}, {true, 98000, 32}};
    std::vector<std::string> expected;
    const std::string path = WriteStream(scratch, streams, packets, expected);
    EXPECT_EQ(PacketsAsRead(path), expected);
    EXPECT_EQ(test::RunTool({"ffprobe", "-v", "fatal", "-select_streams", "v:0", "-show_entries",
                             "stream=r_frame_rate", "-of", "csv=p=0", test::ToolPath(path)}),
              "30000/1001\n");
}

// A frame of a stream the writer does not have gets no header, and the stream goes on as if the
// call had not been made: the next frame's header is the one it would have been.
TEST(NutWriterTest, AFrameOfAStreamItDoesNotHaveGetsNoHeaderAndChangesNothing) {
    NutStreams streams;
    streams.audio = NutAudioStream{48000, 2};
    NutWriter plain(streams);
    NutWriter asked(streams);
    plain.FileHeader();
    asked.FileHeader();
    for (int stream : {-1, 1, 2, 1 << 30}) {
        EXPECT_EQ(asked.FrameHeader(stream, 0, 16).size, 0u) << stream;
    }
    auto bytesOf = [](const NutFrameHeader& header) {
        return std::vector<std::uint8_t>(header.bytes.begin(), header.bytes.begin() + header.size);
    };
    for (std::uint64_t timestamp : {0, 480, 960}) {
        const NutFrameHeader expected = plain.FrameHeader(plain.AudioStream(), timestamp, 3840);
        const NutFrameHeader header = asked.FrameHeader(asked.AudioStream(), timestamp, 3840);
        ASSERT_GT(header.size, 0u);
        EXPECT_EQ(bytesOf(header), bytesOf(expected)) << timestamp;
    }
}

// FFmpeg keeps every syncpoint it reads for the length of the run: one before each small packet
// grew its memory by some 100 MB an hour of sound. Packets that need none share one.
TEST(NutWriterTest, SmallPacketsInARowShareASyncpoint) {
    test::ScratchDir scratch;
    NutStreams streams;
    streams.audio = NutAudioStream{48000, 2};
    std::vector<Packet> packets;
    for (std::uint64_t i = 0; i < 300; ++i) packets.push_back({false, i * 480, 3840});
    std::vector<std::string> expected;
    const std::string path = WriteStream(scratch, streams, packets, expected);
    EXPECT_EQ(PacketsAsRead(path), expected);

    const std::string bytes = test::ReadWholeFile(path);
    const std::string syncpoint = "\x4e\x4b\xe4\xad\xee\xca\x45\x69";
    std::size_t syncpoints = 0;
    for (std::size_t at = bytes.find(syncpoint); at != std::string::npos;
         at = bytes.find(syncpoint, at + 1)) {
        ++syncpoints;
    }
    EXPECT_GE(syncpoints, 1u);
    EXPECT_LE(syncpoints, packets.size() / 10);
}

}  // namespace
}  // namespace tessivo
