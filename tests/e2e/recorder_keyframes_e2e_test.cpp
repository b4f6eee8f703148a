// Keyframes at least every keyframeIntervalMs, for every encoder kind that runs here, with an
// output rate and with each frame's own time, from a host whose frames come irregularly and
// once not for longer than the interval. ffprobe reads the keyframe flags back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "e2e/ffprobe.h"
#include "support/media_tools.h"
#include "support/recorder_settings.h"
#include "support/test_support.h"
#include "tessivo/tessivo.h"

namespace {

constexpr std::int32_t kWidth = 160;
constexpr std::int32_t kHeight = 96;
constexpr std::int32_t kFrameRate = 30;
constexpr int kFrames = 90;
// Short, so that three seconds hold several, and shorter than every encoder's own interval
// (FFV1's 12 frames and libvpx's are 0.4 s at this rate; libx264's and libx265's 250 frames).
constexpr std::int32_t kIntervalMs = 300;
// The frame after this one comes this much later than the others: longer than the interval.
constexpr int kStalledFrame = 40;
constexpr std::int64_t kStallUs = 700'000;
constexpr std::int32_t kLongestWaitMs = 240'000;

struct KindCase {
    const char* name;
    std::int32_t kind;
    const char* encoder;  // as FFmpeg lists it
    const char* file;
};

void PrintTo(const KindCase& c, std::ostream* out) { *out << c.name; }

// About a frame apart, up to 4.5 ms early or late, and one stall.
std::int64_t HostTimeUs(int frame) {
    const std::int64_t exact = std::int64_t{frame} * 1'000'000 / kFrameRate;
    const std::int64_t jitter = frame == 0 ? 0 : (frame * 7919) % 9'001 - 4'500;
    return exact + jitter + (frame > kStalledFrame ? kStallUs : 0);
}

std::vector<std::uint8_t> Picture(int frame) {
    std::vector<std::uint8_t> picture(std::size_t(kWidth) * kHeight * 4);
    for (std::size_t i = 0; i < picture.size(); ++i) {
        picture[i] = static_cast<std::uint8_t>(i % 4 == 3 ? 255 : (i / 4 + frame * 3) % 251);
    }
    return picture;
}

struct Gaps {
    // The longest time from a keyframe to a later frame before the next keyframe.
    double longestFromKeyframe = 0;
    double longestFrameGap = 0;
    int keyframes = 0;
};

Gaps GapsOf(const std::vector<tessivo::test::VideoPacket>& packets) {
    Gaps gaps;
    double lastKeyframe = packets.empty() ? 0 : packets.front().seconds;
    for (std::size_t i = 0; i < packets.size(); ++i) {
        const double at = packets[i].seconds;
        if (i > 0)
            gaps.longestFrameGap = std::max(gaps.longestFrameGap, at - packets[i - 1].seconds);
        if (packets[i].keyframe) {
            lastKeyframe = at;
            ++gaps.keyframes;
        } else {
            gaps.longestFromKeyframe = std::max(gaps.longestFromKeyframe, at - lastKeyframe);
        }
    }
    return gaps;
}

class RecorderKeyframeTest : public ::testing::TestWithParam<KindCase> {};

TEST_P(RecorderKeyframeTest, NoTwoKeyframesAreFartherApartThanTheIntervalAndAFrame) {
    const KindCase& c = GetParam();
    if (!tessivo::test::FfmpegOffers(c.encoder)) GTEST_SKIP() << "this FFmpeg has no " << c.encoder;
    for (const std::int32_t rate : {kFrameRate, 0}) {
        SCOPED_TRACE(rate != 0 ? "an output rate" : "each frame's own time");
        tessivo::test::ScratchDir scratch;
        const std::string output = scratch.File(c.file);
        TessivoRecorderSettings settings = tessivo::test::WithRate(
            tessivo::test::RecorderSettings(tessivo::test::LibraryFfmpeg(), output.c_str(), kWidth,
                                            kHeight),
            rate, rate != 0 ? 1 : 0);
        settings.encoderKind = c.kind;
        settings.keyframeIntervalMs = kIntervalMs;
        void* recorder = Tessivo_StartRecorder(&settings);
        ASSERT_NE(recorder, nullptr);
        for (int frame = 0; frame < kFrames; ++frame) {
            ASSERT_EQ(Tessivo_RecordVideoFrame(recorder, Picture(frame).data(), HostTimeUs(frame)),
                      1);
        }
        ASSERT_EQ(Tessivo_StopRecorder(recorder), 1);
        EXPECT_EQ(Tessivo_WaitForExit(recorder, kLongestWaitMs), 1);
        Tessivo_CleanRecorder(recorder);

        const auto packets = tessivo::test::VideoPackets(output);
        ASSERT_EQ(packets.size(), std::size_t{kFrames});
        EXPECT_TRUE(packets.front().keyframe);
        const Gaps gaps = GapsOf(packets);
        // The frame after the stall is one: a keyframe was due before it came.
        EXPECT_GE(gaps.longestFrameGap, kStallUs / 1e6);
        // Each keyframe is the first frame at least the interval after the one before: every
        // other frame lies within the interval after a keyframe, so that no two keyframes are
        // more than the interval and a frame apart. The container's clock (milliseconds in
        // Matroska and WebM) may round by a millisecond.
        EXPECT_LT(gaps.longestFromKeyframe, kIntervalMs / 1e3 + 0.001)
            << gaps.keyframes << " keyframes";
        EXPECT_GE(gaps.keyframes, kFrames / (kFrameRate * kIntervalMs / 1000));
    }
}

const KindCase kKinds[] = {
    {"H264", TESSIVO_ENCODER_H264, "libx264", "kinds.mp4"},
    {"H264Lossless", TESSIVO_ENCODER_H264_LOSSLESS, "libx264", "kinds.mkv"},
    {"Hevc", TESSIVO_ENCODER_HEVC, "libx265", "kinds.mp4"},
    {"Ffv1", TESSIVO_ENCODER_FFV1, "ffv1", "kinds.mkv"},
    {"Vp8", TESSIVO_ENCODER_VP8, "libvpx", "kinds.webm"},
    {"Vp9", TESSIVO_ENCODER_VP9, "libvpx-vp9", "kinds.webm"},
    {"ProRes", TESSIVO_ENCODER_PRORES, "prores_ks", "kinds.mov"},
};

INSTANTIATE_TEST_SUITE_P(Kinds, RecorderKeyframeTest, ::testing::ValuesIn(kKinds),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
