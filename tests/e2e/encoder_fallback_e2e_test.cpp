// The encoder that exists here, against the real FFmpeg: this machine has no NVIDIA, Intel or AMD
// encoder, so every hardware kind probes 0 with FFmpeg's reason, and a recorder asked for one
// records with its fallback and says so.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "e2e/ffprobe.h"
#include "support/media_tools.h"
#include "support/recorder_settings.h"
#include "support/test_support.h"
#include "tessivo/tessivo.h"

namespace tessivo {
namespace {

constexpr std::int32_t kWidth = 256;
constexpr std::int32_t kHeight = 256;
constexpr int kFrames = 10;
// A bound in milliseconds against a hang; a recording that finishes sooner makes the wait return
// sooner.
constexpr std::int32_t kLongestWaitMs = 240'000;

struct HardwareKind {
    const char* name;
    std::int32_t kind;
};
constexpr HardwareKind kHardwareKinds[] = {
    {"H264Nvenc", TESSIVO_ENCODER_H264_NVENC}, {"HevcNvenc", TESSIVO_ENCODER_HEVC_NVENC},
    {"H264Qsv", TESSIVO_ENCODER_H264_QSV},     {"HevcQsv", TESSIVO_ENCODER_HEVC_QSV},
    {"H264Amf", TESSIVO_ENCODER_H264_AMF},     {"HevcAmf", TESSIVO_ENCODER_HEVC_AMF},
    {"H264Vaapi", TESSIVO_ENCODER_H264_VAAPI}, {"HevcVaapi", TESSIVO_ENCODER_HEVC_VAAPI},
};

// By name: the default printer would read the struct's padding.
void PrintTo(const HardwareKind& kind, std::ostream* out) { *out << kind.name; }

TEST(EncoderProbeE2e, SoftwareKindsEncodeAndHardwareKindsSayWhyNot) {
    char reason[1024];
    for (std::int32_t kind : {TESSIVO_ENCODER_H264, TESSIVO_ENCODER_VP8, TESSIVO_ENCODER_FFV1,
                              TESSIVO_ENCODER_PRORES}) {
        // The buffer starts uninitialised, so even a successful probe has to write to it: the
        // check below reads it as a string and expects an empty one.
        EXPECT_EQ(Tessivo_ProbeEncoder(test::LibraryFfmpeg(), kind, reason, sizeof reason), 1)
            << kind << ": " << reason;
        EXPECT_STREQ(reason, "");
    }
    for (const HardwareKind& hardware : kHardwareKinds) {
        EXPECT_EQ(Tessivo_ProbeEncoder(test::LibraryFfmpeg(), hardware.kind, reason, sizeof reason),
                  0)
            << hardware.name;
        // FFmpeg's own words: a device or driver missing, or an encoder this build lacks.
        EXPECT_STRNE(reason, "") << hardware.name;
        // A 0 alone would also fit a probe that never got an answer from FFmpeg. Refusing this
        // wording keeps such a result from passing as a missing encoder.
        EXPECT_EQ(std::string(reason).find("could not be started"), std::string::npos) << reason;
    }
}

// A failed ASSERT leaves this helper only, and the calling test goes on to its next line. Each
// frame is 256 * 256 * 4 = 262144 bytes, all 0x80, so the frames differ in nothing but their
// order.
void RecordFrames(void* recorder) {
    std::vector<std::uint8_t> frame(std::size_t(kWidth) * kHeight * 4, 0x80);
    for (int i = 0; i < kFrames; ++i) {
        ASSERT_EQ(Tessivo_RecordVideoFrame(recorder, frame.data(), -1), 1) << i;
    }
}

// Holds no state of its own. It carries one hardware kind per instance, so each test below runs
// once for every entry of kHardwareKinds.
class EncoderFallbackE2e : public ::testing::TestWithParam<HardwareKind> {};

// For each fallback the fallback must show in three places: the statistics of the running
// recorder, its messages, and the codec of the finished file. The order matters, because the first
// two need a live handle and the last needs a complete file.
TEST_P(EncoderFallbackE2e, AHardwareKindRecordsWithItsFallbackAndSaysSo) {
    test::ScratchDir scratch;
    struct Case {
        const char* name;
        std::int32_t fallback;
        const char* codec;
        std::int32_t kindInUse;
    };
    // A fallback field of 0 is a choice as well: it must end in software H.264. The second case
    // names its encoder outright, so a recorder that ignored the field would fail there.
    const Case cases[] = {
        {"left 0: software H.264", 0, "h264", TESSIVO_ENCODER_H264},
        {"VP9", TESSIVO_ENCODER_VP9, "vp9", TESSIVO_ENCODER_VP9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Takes at most four characters of the name, giving "left.mkv" and "VP9.mkv". A new case
        // needs a different start, or it would write over an earlier case's file in the same
        // directory.
        const std::string output = scratch.File(std::string(c.name).substr(0, 4) + ".mkv");
        TessivoRecorderSettings settings = test::WithRate(
            test::RecorderSettings(test::LibraryFfmpeg(), output.c_str(), kWidth, kHeight), 30, 1);
        settings.encoderKind = GetParam().kind;
        settings.fallbackEncoderKind = c.fallback;
        void* recorder = Tessivo_StartRecorder(&settings);
        ASSERT_NE(recorder, nullptr);
        RecordFrames(recorder);
        TessivoRecorderStats stats{};
        // The size is set before the call, on a struct that is otherwise zero, so a field that is
        // not filled in reads as 0.
        stats.structSize = sizeof stats;
        ASSERT_EQ(Tessivo_GetRecorderStats(recorder, &stats), 1);
        EXPECT_EQ(stats.encoderKindInUse, c.kindInUse);
        ASSERT_EQ(Tessivo_StopRecorder(recorder), 1);
        EXPECT_EQ(Tessivo_WaitForExit(recorder, kLongestWaitMs), 1);
        char messages[4096] = "";
        // Read after the wait, when the recording has ended, and before the clean, after which the
        // handle is not used again.
        Tessivo_GetMessages(recorder, messages, sizeof messages);
        EXPECT_NE(std::string(messages).find("cannot encode here"), std::string::npos) << messages;
        Tessivo_CleanRecorder(recorder);
        const auto video = test::ProbeVideo(output);
        ASSERT_TRUE(video);
        EXPECT_EQ(video->codecName, c.codec);
        EXPECT_EQ(video->framesDecoded, kFrames);
    }
}

// The second fallback is itself a hardware kind that cannot encode here, so falling back must not
// end in a recorder either. For the H264Nvenc instance it equals the kind asked for, which covers
// a fallback to itself.
TEST_P(EncoderFallbackE2e, NoFallbackOrAFallbackThatCannotEncodeStartsNothing) {
    test::ScratchDir scratch;
    const std::string output = scratch.File("out.mkv");
    for (std::int32_t fallback : {-1, std::int32_t{TESSIVO_ENCODER_H264_NVENC}}) {
        TessivoRecorderSettings settings =
            test::RecorderSettings(test::LibraryFfmpeg(), output.c_str(), kWidth, kHeight);
        settings.encoderKind = GetParam().kind;
        settings.fallbackEncoderKind = fallback;
        EXPECT_EQ(Tessivo_StartRecorder(&settings), nullptr) << fallback;
    }
    // A refused start must also leave no process behind, including one that was run to find out
    // whether an encoder works.
    EXPECT_TRUE(test::ChildrenOfThisProcess().empty());
}

INSTANTIATE_TEST_SUITE_P(Kinds, EncoderFallbackE2e, ::testing::ValuesIn(kHardwareKinds),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessivo
