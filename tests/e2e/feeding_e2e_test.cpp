// Streaming, live capture, screenshots, audio and the live relay against the real FFmpeg, with a
// real RTMP server on loopback where the output is a live address.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "e2e/ffprobe.h"
#include "e2e/rtmp_endpoint.h"
#include "support/media_tools.h"
#include "support/test_support.h"
#include "tessivo/tessivo.h"

namespace {

using tessivo::test::ScratchDir;

const char* const kFfmpeg = tessivo::test::LibraryFfmpeg();
constexpr std::int32_t kWidth = 160;
constexpr std::int32_t kHeight = 96;
constexpr std::int32_t kFrameRate = 10;
// At 10 frames a second this is three seconds of video.
constexpr int kFrames = 30;

// Fills all four bytes of each pixel with the grey, then sets every fourth byte, the alpha, to
// 255. One frame is 160 * 96 * 4 = 61440 bytes.
std::vector<std::uint8_t> GreyFrame(std::uint8_t grey) {
    std::vector<std::uint8_t> frame(static_cast<std::size_t>(kWidth) * kHeight * 4, grey);
    for (std::size_t i = 3; i < frame.size(); i += 4) frame[i] = 255;
    return frame;
}

void FeedFrames(void* session, int count) {
    for (int i = 0; i < count; ++i) {
        // Multiplying before dividing gives a rising ramp: with 30 frames, frame 0 is 0, frame 15
        // is 127 and frame 29 is 246. Neighbouring frames therefore differ.
        auto frame = GreyFrame(static_cast<std::uint8_t>(i * 255 / count));
        ASSERT_EQ(Tessivo_StreamVodFrame(session, frame.data()), 1) << "frame " << i;
    }
}

// The library does not wait for FFmpeg: once every child of ours has exited, outputs are complete.
bool Finish(void* session, void (*clean)(void*)) {
    // Streaming, live capture and screenshot sessions all stop through this one call and differ
    // only in the clean passed in. The check is an EXPECT so that the session is still cleaned
    // when the stop fails.
    EXPECT_EQ(Tessivo_StopVodStreaming(session), 1);
    clean(session);
    return tessivo::test::AwaitChildrenExited();
}

// The frame count comes from decoding the stream, so frames that the container merely announces do
// not count. The size must be that of the fed frames, which also holds the relay test's source to
// 160x96.
void ExpectH264Frames(const std::string& path, int frames) {
    auto probe = tessivo::test::ProbeVideo(path);
    ASSERT_TRUE(probe) << path << " has no video";
    EXPECT_EQ(probe->codecName, "h264");
    EXPECT_EQ(probe->width, kWidth);
    EXPECT_EQ(probe->height, kHeight);
    EXPECT_EQ(probe->framesDecoded, frames);
}

TEST(StreamingE2e, FlvFileHoldsEveryFrame) {
    ScratchDir scratch;
    const std::string output = scratch.File("stream.flv");
    void* session = Tessivo_StartVodStreaming(kWidth, kHeight, 800, kFrameRate, 0, 0, 0, 0,
                                              output.c_str(), kFfmpeg);
    FeedFrames(session, kFrames);
    ASSERT_TRUE(Finish(session, Tessivo_CleanVodStreaming));
    EXPECT_EQ(tessivo::test::FormatName(output), "flv");
    ExpectH264Frames(output, kFrames);
}

TEST(StreamingE2e, LiveEndpointReceivesEveryFrame) {
    ScratchDir scratch;
    // The server has to be listening before the session starts, since FFmpeg connects to its
    // address.
    tessivo::test::RtmpEndpoint server(scratch.File("received.flv"));
    ASSERT_TRUE(server.listening());
    void* session = Tessivo_StartVodStreaming(kWidth, kHeight, 0, kFrameRate, 0, 0, 0, 0,
                                              server.url().c_str(), kFfmpeg);
    FeedFrames(session, kFrames);
    ASSERT_TRUE(Finish(session, Tessivo_CleanVodStreaming));
    // The received copy is the server's to finish, so its end is awaited as well as that of our
    // child processes.
    ASSERT_TRUE(server.AwaitFinished());
    ExpectH264Frames(server.receivedPath(), kFrames);
}

TEST(LiveCaptureE2e, Mp4HoldsEveryFrameAsH264) {
    ScratchDir scratch;
    const std::string output = scratch.File("live.mp4");
    void* session = Tessivo_StartLiveCapture(kWidth, kHeight, 5000, kFrameRate, 0, 0, 1, 2,
                                             output.c_str(), kFfmpeg);
    // Live capture takes its frames through the same call as streaming, which is why the helper
    // serves both.
    FeedFrames(session, kFrames);
    ASSERT_TRUE(Finish(session, Tessivo_CleanLiveCapture));
    // ffprobe reports this demuxer as a comma-separated list of names, so the test looks for "mp4"
    // within it.
    EXPECT_NE(tessivo::test::FormatName(output).find("mp4"), std::string::npos);
    ExpectH264Frames(output, kFrames);
}

TEST(ScreenshotE2e, EachFrameBecomesOneJpegOfTheFedSize) {
    ScratchDir scratch;
    const std::uint8_t greys[] = {10, 90, 170, 250};
    // FFmpeg replaces %03d with a counter that starts at 1, so the four greys land in shot001.jpg
    // to shot004.jpg.
    void* session = Tessivo_StartScreenshot(kWidth, kHeight, 0, 0, 0, 0,
                                            scratch.File("shot%03d.jpg").c_str(), kFfmpeg);
    for (std::uint8_t grey : greys) {
        ASSERT_EQ(Tessivo_CaptureScreenshot(session, GreyFrame(grey).data()), 1);
    }
    ASSERT_TRUE(Finish(session, Tessivo_CleanScreenshot));

    // Counting every .jpg in the directory catches a surplus picture, which the loop over the four
    // expected names would miss.
    int pictures = 0;
    for (const auto& entry : std::filesystem::directory_iterator(scratch.path())) {
        pictures += entry.path().extension() == ".jpg";
    }
    EXPECT_EQ(pictures, 4);
    for (int i = 0; i < 4; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "shot%03d.jpg", i + 1);
        auto probe = tessivo::test::ProbeVideo(scratch.File(name));
        ASSERT_TRUE(probe) << name;
        EXPECT_EQ(probe->codecName, "mjpeg");
        EXPECT_EQ(probe->width, kWidth);
        EXPECT_EQ(probe->height, kHeight);
        const std::string rgba = tessivo::test::DecodeFirstFrameRgba(scratch.File(name));
        ASSERT_GE(rgba.size(), 4u);
        // The first byte is the red of the top left pixel. JPEG is lossy and the colours are
        // converted on the way, hence a tolerance of 4; the greys are 80 apart, so pictures in the
        // wrong order still fail.
        EXPECT_NEAR(static_cast<std::uint8_t>(rgba[0]), greys[i], 4) << name;
    }
}

// A 440 Hz tone, left channel inverted on the right, so that a swapped pair shows.
std::vector<float> Tone(int sampleFrames, int sampleRate) {
    std::vector<float> samples;
    for (int i = 0; i < sampleFrames; ++i) {
        float value =
            0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * 440 * i / sampleRate));
        samples.push_back(value);
        samples.push_back(-value);
    }
    return samples;
}

TEST(AudioE2e, ChunksOfAToneBecomeATwoChannelFileThatDecodesToIt) {
    constexpr int kRate = 48000;
    constexpr int kChunks = 47;  // 47 * 1024 sample frames: just over a second
    // A sample frame is two 4-byte floats, left and right, so 8 bytes.
    constexpr int kFramesPerChunk = TESSIVO_AUDIO_CHUNK_BYTES / 8;
    const std::vector<float> tone = Tone(kChunks * kFramesPerChunk, kRate);
    ScratchDir scratch;
    const std::string output = scratch.File("tone.wav");
    void* session = Tessivo_StartAudioCapture(kRate, output.c_str(), kFfmpeg);
    for (int chunk = 0; chunk < kChunks; ++chunk) {
        // The tone is interleaved, so a chunk's start counts two floats per sample frame: with
        // 1024 sample frames to a chunk, chunk 1 begins at float 2048.
        ASSERT_EQ(Tessivo_CaptureAudioFrame(session, &tone[chunk * kFramesPerChunk * 2]), 1);
    }
    ASSERT_EQ(Tessivo_StopAudioCapture(session), 1);
    Tessivo_CleanAudioCapture(session);
    ASSERT_TRUE(tessivo::test::AwaitChildrenExited());

    auto probe = tessivo::test::ProbeAudio(output);
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->channels, 2);
    EXPECT_EQ(probe->sampleRate, kRate);
    EXPECT_NEAR(probe->durationSeconds, kChunks * kFramesPerChunk / double{kRate}, 0.001);
    const std::vector<float> decoded = tessivo::test::DecodeAudioFloats(output);
    // Must stop the test on a mismatch, because the loop below indexes both vectors with the same
    // i.
    ASSERT_EQ(decoded.size(), tone.size());
    double worst = 0;
    for (std::size_t i = 0; i < tone.size(); ++i)
        worst = std::max(worst, double{std::fabs(decoded[i] - tone[i])});
    // Rounding to 16-bit samples costs about 0.00003, well within the limit. Swapped channels
    // would differ by twice the sample, up to 1.0 at a peak.
    EXPECT_LT(worst, 1e-3) << "the file does not hold the tone that was fed";
}

// One FLV stream cut at a tag boundary near its middle: the two files a host producing FLV in
// pieces would hand over, the first with the FLV header and the second continuing the tags.
std::pair<std::string, std::string> SplitFlvAtATag(const std::string& flv) {
    // Reads a big-endian number. The cast to an unsigned byte keeps values from 0x80 up from being
    // sign-extended where char is signed.
    auto be = [&](std::size_t at, int bytes) {
        std::size_t value = 0;
        for (int i = 0; i < bytes; ++i) value = value << 8 | static_cast<std::uint8_t>(flv[at + i]);
        return value;
    };
    // Bytes 5 to 8 of the header hold its length. For the usual length of 9 the first tag starts
    // at 13.
    std::size_t tag = be(5, 4) + 4;  // the header, then the first "previous tag size"
    std::size_t cut = tag;
    // Walks from tag to tag: 11 bytes of tag header, the data whose 3-byte size sits at offset 1,
    // then 4 bytes of trailing size. A tag at 13 with 100 bytes of data leads to 128. The walk
    // ends at the first boundary at or past the middle, and the first condition keeps the size
    // field within the string.
    while (tag + 11 <= flv.size() && tag < flv.size() / 2) {
        tag += 11 + be(tag + 1, 3) + 4;
        cut = tag;
    }
    return {flv.substr(0, cut), flv.substr(cut)};
}

void WriteFile(const std::string& path, const std::string& bytes) {
    // The temporary stream closes at the end of the statement, so the bytes are written out before
    // the path is handed to the library.
    std::ofstream(path, std::ios::binary) << bytes;
}

TEST(RelayE2e, ConsecutiveFilesReachTheEndpointAsOneStream) {
    ScratchDir scratch;
    const std::string source = scratch.File("source.flv");
    // Two seconds at 10 frames a second make the 20 frames expected at the end, in the size that
    // ExpectH264Frames checks.
    tessivo::test::RunTool({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                            "testsrc=d=2:s=160x96:r=10", "-vcodec", "libx264", "-pix_fmt",
                            "yuv420p", "-f", "flv", tessivo::test::ToolPath(source)});
    auto [first, second] = SplitFlvAtATag(tessivo::test::ReadWholeFile(source));
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    WriteFile(scratch.File("part1.flv"), first);
    WriteFile(scratch.File("part2.flv"), second);

    tessivo::test::RtmpEndpoint server(scratch.File("received.flv"));
    ASSERT_TRUE(server.listening());
    void* session = Tessivo_StartLiveStreaming(server.url().c_str(), kFfmpeg);
    // The order is part of the test: the second part has no FLV header and makes sense only as the
    // continuation of the first.
    EXPECT_EQ(Tessivo_SendLiveVideo(session, scratch.File("part1.flv").c_str()), 1);
    EXPECT_EQ(Tessivo_SendLiveVideo(session, scratch.File("part2.flv").c_str()), 1);
    EXPECT_EQ(Tessivo_StopLiveStreaming(session), 1);
    Tessivo_CleanLiveStreaming(session);
    ASSERT_TRUE(tessivo::test::AwaitChildrenExited());
    ASSERT_TRUE(server.AwaitFinished());
    ExpectH264Frames(server.receivedPath(), 20);
}

}  // namespace
