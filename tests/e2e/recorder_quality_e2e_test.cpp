// quality, speed and the host's encoder options against the real FFmpeg: every kind that encodes
// here records at the extremes and decodes; quality 100 is lossless where the kind has it; a lower
// quality makes a smaller file; a host's option reaches the encoder, and one FFmpeg refuses ends
// the recording with FFmpeg's words.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "e2e/ffprobe.h"
#include "e2e/paced_recording.h"
#include "support/media_tools.h"
#include "support/recorder_settings.h"
#include "support/test_support.h"
#include "tessivo/tessivo.h"

namespace {

using tessivo::test::ScratchDir;

const char* const kFfmpeg = tessivo::test::LibraryFfmpeg();
constexpr std::int32_t kWidth = 64;
constexpr std::int32_t kHeight = 48;
constexpr int kFrames = 4;

// Smooth colour under a fine pattern of its own, so that a coarser quantiser shows in the size.
std::vector<std::uint8_t> DetailedFrame() {
    std::vector<std::uint8_t> frame;
    std::uint32_t state = 12345;
    for (std::int32_t y = 0; y < kHeight; ++y) {
        for (std::int32_t x = 0; x < kWidth; ++x) {
            state = state * 1103515245u + 12345u;
            const int grain = static_cast<int>(state >> 27);  // 0 to 31
            frame.push_back(static_cast<std::uint8_t>(x * 3 + grain));
            frame.push_back(static_cast<std::uint8_t>(y * 4 + grain));
            frame.push_back(static_cast<std::uint8_t>(160 - x - y + grain));
            frame.push_back(255);
        }
    }
    return frame;
}

struct Encoding {
    std::int32_t quality = 0;
    std::int32_t speed = 0;
    std::int32_t kbps = 0;
};

TessivoRecorderSettings SettingsFor(const std::string& output, std::int32_t kind,
                                    const Encoding& encoding) {
    TessivoRecorderSettings settings =
        tessivo::test::RecorderSettings(kFfmpeg, output.c_str(), kWidth, kHeight);
    settings.encoderKind = kind;
    settings.quality = encoding.quality;
    settings.speed = encoding.speed;
    settings.videoBitrateKbps = encoding.kbps;
    return settings;
}

std::uintmax_t SizeOf(const std::string& path) {
    return std::filesystem::file_size(tessivo::test::PathOf(path));
}

struct KindCase {
    const char* name;
    std::int32_t kind;
    const char* encoder;
    const char* codec;  // as ffprobe names the stream's
};

void PrintTo(const KindCase& c, std::ostream* out) { *out << c.name; }

const KindCase kKinds[] = {
    {"H264", TESSIVO_ENCODER_H264, "libx264", "h264"},
    {"H264Lossless", TESSIVO_ENCODER_H264_LOSSLESS, "libx264", "h264"},
    {"Hevc", TESSIVO_ENCODER_HEVC, "libx265", "hevc"},
    {"Vp8", TESSIVO_ENCODER_VP8, "libvpx", "vp8"},
    {"Vp9", TESSIVO_ENCODER_VP9, "libvpx-vp9", "vp9"},
    {"Ffv1", TESSIVO_ENCODER_FFV1, "ffv1", "ffv1"},
    {"ProRes", TESSIVO_ENCODER_PRORES, "prores_ks", "prores"},
};

class RecorderQualityE2e : public ::testing::TestWithParam<KindCase> {
protected:
    void SetUp() override {
        if (!tessivo::test::FfmpegOffers(GetParam().encoder)) {
            GTEST_SKIP() << "this FFmpeg has no " << GetParam().encoder;
        }
    }

    ScratchDir scratch_;
    const std::vector<std::uint8_t> frame_ = DetailedFrame();
};

// The worst and slowest, the best and fastest, and a middle quality under a bit rate: each
// recording ends with the file complete, every frame in it.
TEST_P(RecorderQualityE2e, TheExtremesRecordAndDecode) {
    const Encoding encodings[] = {{1, 1, 0}, {100, 10, 0}, {50, 5, 300}, {100, 1, 300}};
    for (const Encoding& encoding : encodings) {
        SCOPED_TRACE(testing::Message() << "quality " << encoding.quality << ", speed "
                                        << encoding.speed << ", " << encoding.kbps << " kbit/s");
        const std::string output = scratch_.File("extreme.mkv");
        ASSERT_TRUE(tessivo::test::RecordPacedFrames(SettingsFor(output, GetParam().kind, encoding),
                                                     frame_, kFrames));
        const auto video = tessivo::test::ProbeVideo(output);
        ASSERT_TRUE(video);
        EXPECT_EQ(video->codecName, GetParam().codec);
        EXPECT_EQ(video->framesDecoded, kFrames);
        EXPECT_EQ(video->width, kWidth);
        EXPECT_EQ(video->height, kHeight);
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, RecorderQualityE2e, ::testing::ValuesIn(kKinds),
                         [](const auto& info) { return std::string(info.param.name); });

// Quality 100 of a kind with a lossless mode decodes to exactly the I420 the library sent, which
// the lossless kind's own recording decodes to; FFV1 is lossless at any quality.
TEST(RecorderQualityLosslessE2e, QualityHundredDecodesToThePicturesSent) {
    struct Case {
        const char* name;
        std::int32_t kind;
        const char* encoder;
        Encoding encoding;
        const char* pixelFormat;
    };
    const Case cases[] = {
        {"H.264 at quality 100, slowest", TESSIVO_ENCODER_H264, "libx264", {100, 1, 0}, "yuv420p"},
        {"the lossless kind at quality 100, slowest",
         TESSIVO_ENCODER_H264_LOSSLESS,
         "libx264",
         {100, 1, 0},
         "yuv420p"},
        {"HEVC at quality 100", TESSIVO_ENCODER_HEVC, "libx265", {100, 10, 0}, "yuv420p"},
        {"VP9 at quality 100", TESSIVO_ENCODER_VP9, "libvpx-vp9", {100, 10, 0}, "yuv420p"},
    };
    if (!tessivo::test::FfmpegOffers("libx264")) GTEST_SKIP() << "this FFmpeg has no libx264";
    for (const Case& c : cases) tessivo::test::FfmpegOffers(c.encoder);
    ScratchDir scratch;
    const std::vector<std::uint8_t> frame = DetailedFrame();
    const std::string reference = scratch.File("reference.mkv");
    ASSERT_TRUE(tessivo::test::RecordPacedFrames(
        SettingsFor(reference, TESSIVO_ENCODER_H264_LOSSLESS, {}), frame, kFrames));
    const std::string sent = tessivo::test::DecodeVideo(reference, "yuv420p");
    ASSERT_EQ(sent.size(), std::size_t(kWidth) * kHeight * 3 / 2 * kFrames);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!tessivo::test::FfmpegOffers(c.encoder)) continue;
        const std::string output = scratch.File("lossless.mkv");
        ASSERT_TRUE(tessivo::test::RecordPacedFrames(SettingsFor(output, c.kind, c.encoding), frame,
                                                     kFrames));
        EXPECT_TRUE(tessivo::test::DecodeVideo(output, c.pixelFormat) == sent);
    }
    // FFV1 keeps the host's RGB itself.
    if (!tessivo::test::FfmpegOffers("ffv1")) return;
    for (const std::int32_t quality : {1, 100}) {
        SCOPED_TRACE(quality);
        const std::string output = scratch.File("ffv1.mkv");
        ASSERT_TRUE(tessivo::test::RecordPacedFrames(
            SettingsFor(output, TESSIVO_ENCODER_FFV1, {quality, 10, 0}), frame, kFrames));
        const std::string decoded = tessivo::test::DecodeVideo(output, "rgba");
        ASSERT_EQ(decoded.size(), frame.size() * kFrames);
        EXPECT_TRUE(std::equal(frame.begin(), frame.end(),
                               reinterpret_cast<const std::uint8_t*>(decoded.data())));
    }
}

// The fastest FFV1 cuts a picture into slices, which a tiny one has no room for: each size records
// at every speed of that half.
TEST(RecorderQualityLosslessE2e, TinyFfv1PicturesRecordAtTheFastSpeeds) {
    if (!tessivo::test::FfmpegOffers("ffv1")) GTEST_SKIP() << "this FFmpeg has no ffv1";
    ScratchDir scratch;
    struct Size {
        std::int32_t width;
        std::int32_t height;
    };
    for (const Size size : {Size{1, 1}, Size{5, 5}, Size{6, 4}, Size{6, 6}}) {
        for (const std::int32_t speed : {6, 10}) {
            SCOPED_TRACE(testing::Message()
                         << size.width << "x" << size.height << ", speed " << speed);
            const std::string output = scratch.File("tiny.mkv");
            TessivoRecorderSettings settings =
                tessivo::test::RecorderSettings(kFfmpeg, output.c_str(), size.width, size.height);
            settings.encoderKind = TESSIVO_ENCODER_FFV1;
            settings.speed = speed;
            const std::vector<std::uint8_t> frame(std::size_t(size.width) * size.height * 4, 90);
            ASSERT_TRUE(tessivo::test::RecordPacedFrames(settings, frame, 2));
            const auto video = tessivo::test::ProbeVideo(output);
            ASSERT_TRUE(video);
            EXPECT_EQ(video->framesDecoded, 2);
        }
    }
}

// The same frames at a low and a high quality: the low one is the smaller file.
TEST(RecorderQualitySizeE2e, ALowerQualityMakesASmallerFile) {
    const KindCase lossy[] = {kKinds[0], kKinds[2], kKinds[3], kKinds[4], kKinds[6]};
    for (const KindCase& c : lossy) tessivo::test::FfmpegOffers(c.encoder);
    ScratchDir scratch;
    const std::vector<std::uint8_t> frame = DetailedFrame();
    for (const KindCase& c : lossy) {
        SCOPED_TRACE(c.name);
        if (!tessivo::test::FfmpegOffers(c.encoder)) continue;
        const std::string low = scratch.File("low.mkv");
        const std::string high = scratch.File("high.mkv");
        ASSERT_TRUE(tessivo::test::RecordPacedFrames(SettingsFor(low, c.kind, {20, 10, 0}), frame,
                                                     kFrames));
        ASSERT_TRUE(tessivo::test::RecordPacedFrames(SettingsFor(high, c.kind, {80, 10, 0}), frame,
                                                     kFrames));
        EXPECT_LT(SizeOf(low), SizeOf(high));
    }
}

std::string Messages(void* recorder) {
    std::vector<char> buffer(64 * 1024);
    Tessivo_GetMessages(recorder, buffer.data(), static_cast<std::int32_t>(buffer.size()));
    return buffer.data();
}

// The host's preset, after the speed's, is the one libx264 encodes with: its settings, which it
// writes into the stream, say so.
TEST(RecorderEncoderOptionsE2e, TheHostsOptionWinsOverTheSpeeds) {
    if (!tessivo::test::FfmpegOffers("libx264")) GTEST_SKIP() << "this FFmpeg has no libx264";
    ScratchDir scratch;
    const std::string output = scratch.File("host.mkv");
    const char* const options[] = {"preset", "ultrafast", "-x264-params:v", "ref=3", nullptr};
    TessivoRecorderSettings settings = SettingsFor(output, TESSIVO_ENCODER_H264, {0, 1, 0});
    settings.encoderOptions = options;
    ASSERT_TRUE(tessivo::test::RecordPacedFrames(settings, DetailedFrame(), kFrames));
    std::ifstream file(tessivo::test::PathOf(output), std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(file), {}};
    EXPECT_NE(bytes.find("subme=0 "), std::string::npos) << "ultrafast's, not placebo's 11";
    EXPECT_NE(bytes.find(" ref=3 "), std::string::npos) << "the host's, not ultrafast's 1";
}

// An option FFmpeg refuses ends the recording at its start, and the messages open with FFmpeg's
// reason.
TEST(RecorderEncoderOptionsE2e, AnOptionFfmpegRefusesEndsTheRecordingWithItsWords) {
    struct Case {
        const char* name;
        const char* option;
        const char* value;
        const char* words;
    };
    const Case cases[] = {
        {"a name FFmpeg does not know", "no_such_option", "1", "no_such_option"},
        {"a value the encoder does not know", "preset", "no_such_preset", "libx264"},
    };
    if (!tessivo::test::FfmpegOffers("libx264")) GTEST_SKIP() << "this FFmpeg has no libx264";
    ScratchDir scratch;
    const std::vector<std::uint8_t> frame = DetailedFrame();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string output = scratch.File("refused.mkv");
        const char* const options[] = {c.option, c.value, nullptr};
        TessivoRecorderSettings settings = SettingsFor(output, TESSIVO_ENCODER_H264, {});
        settings.encoderOptions = options;
        void* recorder = Tessivo_StartRecorder(&settings);
        ASSERT_NE(recorder, nullptr) << "FFmpeg's to refuse, not the plan's";
        bool refused = false;
        for (std::int64_t i = 0; i < 100'000 && !refused; ++i) {
            refused = Tessivo_RecordVideoFrame(recorder, frame.data(), i * 40'000) == 0;
        }
        EXPECT_TRUE(refused) << "a write fails once FFmpeg has gone";
        EXPECT_EQ(Tessivo_WaitForExit(recorder, 240'000), 0);
        const std::string messages = Messages(recorder);
        const std::string first = messages.substr(0, messages.find('\n'));
        EXPECT_EQ(first.rfind("Tessivo: FFmpeg exited with code ", 0), 0u) << messages;
        EXPECT_NE(first.find(c.words), std::string::npos) << messages;
        Tessivo_CleanRecorder(recorder);
    }
}

}  // namespace
