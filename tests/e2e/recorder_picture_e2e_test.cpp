// The recorder's pictures against the real FFmpeg, as a player would show them: every kind opaque
// whatever the host's alpha, every output tagged with its range, matrix, primaries and transfer,
// and odd sizes recorded whole, flipped as asked, in every kind whose output is yuv420p.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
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
constexpr int kFrames = 3;

using Rgb = std::array<std::uint8_t, 3>;

// Four flat quadrants of colour, each with a faint ripple of brightness (which subsampled chroma
// keeps), so that a lossless kind shows every pixel kept and a lossy one the quadrants' colours;
// every alpha byte 0, as many renderers leave it.
constexpr Rgb kQuadrants[] = {{200, 60, 40}, {40, 180, 70}, {50, 70, 200}, {220, 210, 60}};
constexpr std::int32_t kWidth = 64;
constexpr std::int32_t kHeight = 48;

Rgb QuadrantColour(std::int32_t x, std::int32_t y) {
    const Rgb& flat = kQuadrants[(y < kHeight / 2 ? 0 : 2) + (x < kWidth / 2 ? 0 : 1)];
    const auto ripple = static_cast<std::uint8_t>((x + 2 * y) % 4);
    return {std::uint8_t(flat[0] + ripple), std::uint8_t(flat[1] + ripple),
            std::uint8_t(flat[2] + ripple)};
}

std::vector<std::uint8_t> TransparentQuadrants() {
    std::vector<std::uint8_t> frame;
    for (std::int32_t y = 0; y < kHeight; ++y) {
        for (std::int32_t x = 0; x < kWidth; ++x) {
            const Rgb colour = QuadrantColour(x, y);
            frame.insert(frame.end(), {colour[0], colour[1], colour[2], 0});
        }
    }
    return frame;
}

// Within `margin` pixels of a quadrant's edge, lossy coding and subsampled chroma blur the colours.
bool NearAnEdge(std::int32_t x, std::int32_t y, std::int32_t margin) {
    const auto near = [margin](std::int32_t at, std::int32_t length) {
        return at < margin || at >= length - margin || std::abs(at - length / 2) < margin;
    };
    return near(x, kWidth) || near(y, kHeight);
}

using tessivo::test::ColourTags;
using tessivo::test::kConvertedColourTags;
using tessivo::test::kRgbColourTags;

struct KindCase {
    const char* name;
    std::int32_t kind;
    const char* encoder;
    const char* file;
    const char* pixelFormat;
    ColourTags colours;
    int tolerance;  // per channel, away from the quadrants' edges; 0: every pixel exact
};

// By name: the default printer would read the struct's padding.
void PrintTo(const KindCase& c, std::ostream* out) { *out << c.name; }

class RecorderPictureE2e : public ::testing::TestWithParam<KindCase> {};

// A host whose alpha is 0 records a picture a player shows: no alpha in the output (the pixel
// format, WebM's alpha_mode), every pixel opaque when decoded with alpha, and the host's colours.
// The container and the codec's stream both carry the tags a player needs.
TEST_P(RecorderPictureE2e, AnAlphaZeroHostRecordsItsColoursOpaqueAndTagged) {
    const KindCase& c = GetParam();
    if (!tessivo::test::FfmpegOffers(c.encoder)) GTEST_SKIP() << "this FFmpeg has no " << c.encoder;
    ScratchDir scratch;
    const std::string output = scratch.File(c.file);
    TessivoRecorderSettings settings =
        tessivo::test::RecorderSettings(kFfmpeg, output.c_str(), kWidth, kHeight);
    settings.encoderKind = c.kind;
    ASSERT_TRUE(tessivo::test::RecordPacedFrames(settings, TransparentQuadrants(), kFrames));

    const auto video = tessivo::test::ProbeVideo(output);
    ASSERT_TRUE(video);
    EXPECT_EQ(video->pixelFormat, c.pixelFormat);
    EXPECT_EQ(video->framesDecoded, kFrames);
    const tessivo::test::ColourProbe colours = tessivo::test::ProbeColours(output);
    EXPECT_EQ(colours.alphaMode, "");
    EXPECT_EQ(colours.range, c.colours.range);
    EXPECT_EQ(colours.matrix, c.colours.matrix);
    EXPECT_EQ(colours.primaries, c.colours.primaries);
    EXPECT_EQ(colours.transfer, c.colours.transfer);

    const std::string decoded = tessivo::test::DecodeVideo(output, "rgba");
    const std::size_t frameBytes = std::size_t(kWidth) * kHeight * 4;
    ASSERT_EQ(decoded.size(), frameBytes * kFrames);
    int wrong = 0;
    for (std::size_t i = 0; i < decoded.size() && wrong < 10; i += 4) {
        const auto pixel = std::int32_t(i % frameBytes / 4);
        const std::int32_t x = pixel % kWidth;
        const std::int32_t y = pixel / kWidth;
        const Rgb expected = QuadrantColour(x, y);
        bool right = std::uint8_t(decoded[i + 3]) == 255;
        const bool blurred = c.tolerance > 0 && NearAnEdge(x, y, 4);
        for (int channel = 0; channel < 3 && !blurred; ++channel) {
            right = right &&
                    std::abs(std::uint8_t(decoded[i + channel]) - expected[channel]) <= c.tolerance;
        }
        if (!right) {
            ++wrong;
            ADD_FAILURE() << "at " << x << "," << y << ": " << int(std::uint8_t(decoded[i])) << " "
                          << int(std::uint8_t(decoded[i + 1])) << " "
                          << int(std::uint8_t(decoded[i + 2])) << " "
                          << int(std::uint8_t(decoded[i + 3]));
        }
    }
}

// Lossless H.264 keeps the I420, whose conversion back to RGB is off by a step or two; the lossy
// kinds are near enough that a lost picture or a colour in the wrong channel shows.
const KindCase kKinds[] = {
    {"H264InMp4", TESSIVO_ENCODER_H264, "libx264", "h264.mp4", "yuv420p", kConvertedColourTags, 24},
    {"H264InMov", TESSIVO_ENCODER_H264, "libx264", "h264.mov", "yuv420p", kConvertedColourTags, 24},
    {"H264LosslessInMatroska", TESSIVO_ENCODER_H264_LOSSLESS, "libx264", "lossless.mkv", "yuv420p",
     kConvertedColourTags, 3},
    {"HevcInMp4", TESSIVO_ENCODER_HEVC, "libx265", "hevc.mp4", "yuv420p", kConvertedColourTags, 24},
    {"Vp8InWebm", TESSIVO_ENCODER_VP8, "libvpx", "vp8.webm", "yuv420p", kConvertedColourTags, 24},
    {"Vp9InWebm", TESSIVO_ENCODER_VP9, "libvpx-vp9", "vp9.webm", "yuv420p", kConvertedColourTags,
     24},
    {"Vp9InMp4", TESSIVO_ENCODER_VP9, "libvpx-vp9", "vp9.mp4", "yuv420p", kConvertedColourTags, 24},
    {"Ffv1InMatroska", TESSIVO_ENCODER_FFV1, "ffv1", "ffv1.mkv", "bgr0", kRgbColourTags, 0},
    // ProRes 4444 is 10 bits a sample; FFmpeg's decoder gives it as 12.
    {"ProResInMov", TESSIVO_ENCODER_PRORES, "prores_ks", "prores.mov", "yuv444p12le",
     kConvertedColourTags, 4},
};

INSTANTIATE_TEST_SUITE_P(Kinds, RecorderPictureE2e, ::testing::ValuesIn(kKinds),
                         [](const auto& info) { return std::string(info.param.name); });

// A smooth picture that no flip leaves alike: red grows to the right, green downwards.
std::vector<std::uint8_t> Gradient(std::int32_t width, std::int32_t height) {
    std::vector<std::uint8_t> frame;
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x) {
            frame.insert(frame.end(), {std::uint8_t(30 + 190 * x / width),
                                       std::uint8_t(30 + 190 * y / height), 120, 255});
        }
    }
    return frame;
}

struct OddSizeCase {
    const char* name;
    std::int32_t kind;
    const char* encoder;
    const char* file;
    std::int32_t width;
    std::int32_t height;
    bool vertical;
    bool horizontal;
    bool growsEven;           // the encoder takes only even sizes
    double largestMeanError;  // of the decoded luma, against the flipped picture's
};

void PrintTo(const OddSizeCase& c, std::ostream* out) { *out << c.name; }

// The luma of the host's picture as the file should show it (BT.601, limited range): flipped, and
// for an encoder of even sizes only its last column and row repeated up to the even size.
std::vector<double> ShownLuma(const std::vector<std::uint8_t>& rgba, const OddSizeCase& c,
                              std::int32_t width, std::int32_t height) {
    std::vector<double> luma;
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x) {
            const std::int32_t shownY = std::min(y, c.height - 1);
            const std::int32_t shownX = std::min(x, c.width - 1);
            const std::int32_t fromY = c.vertical ? c.height - 1 - shownY : shownY;
            const std::int32_t fromX = c.horizontal && !c.vertical ? c.width - 1 - shownX : shownX;
            const std::uint8_t* pixel = &rgba[(std::size_t(fromY) * c.width + fromX) * 4];
            luma.push_back(16 + (65.481 * pixel[0] + 128.553 * pixel[1] + 24.966 * pixel[2]) / 255);
        }
    }
    return luma;
}

class RecorderOddSizeE2e : public ::testing::TestWithParam<OddSizeCase> {};

// An odd size records every frame: at the even size, the last column and row repeated, where the
// encoder takes only even sizes; as it is where the encoder takes it. Lossless H.264 shows the
// repeated Y samples exactly.
TEST_P(RecorderOddSizeE2e, EveryFrameIsRecordedAndShowsThePictureFlippedAsAsked) {
    constexpr int kOddFrames = 5;
    const OddSizeCase& c = GetParam();
    if (!tessivo::test::FfmpegOffers(c.encoder)) GTEST_SKIP() << "this FFmpeg has no " << c.encoder;
    ScratchDir scratch;
    const std::string output = scratch.File(c.file);
    TessivoRecorderSettings settings =
        tessivo::test::RecorderSettings(kFfmpeg, output.c_str(), c.width, c.height);
    settings.encoderKind = c.kind;
    settings.flipVertical = c.vertical ? 1 : 0;
    settings.flipHorizontal = c.horizontal ? 1 : 0;
    const std::vector<std::uint8_t> picture = Gradient(c.width, c.height);
    ASSERT_TRUE(tessivo::test::RecordPacedFrames(settings, picture, kOddFrames));

    const std::int32_t width = c.growsEven ? c.width + c.width % 2 : c.width;
    const std::int32_t height = c.growsEven ? c.height + c.height % 2 : c.height;
    const auto video = tessivo::test::ProbeVideo(output);
    ASSERT_TRUE(video);
    EXPECT_EQ(video->framesDecoded, kOddFrames);
    EXPECT_EQ(video->width, width);
    EXPECT_EQ(video->height, height);

    // Luma is each pixel's own, so that subsampled chroma blurs nothing of what is compared.
    const std::vector<double> shown = ShownLuma(picture, c, width, height);
    const std::size_t frameBytes =
        shown.size() + 2 * std::size_t((width + 1) / 2) * std::size_t((height + 1) / 2);
    const std::string planes = tessivo::test::DecodeVideo(output, "yuv420p");
    ASSERT_EQ(planes.size(), frameBytes * kOddFrames);
    double error = 0;
    double largest = 0;
    for (int frame = 0; frame < kOddFrames; ++frame) {
        for (std::size_t i = 0; i < shown.size(); ++i) {
            const double off = std::abs(std::uint8_t(planes[frame * frameBytes + i]) - shown[i]);
            error += off;
            largest = std::max(largest, off);
        }
    }
    EXPECT_LE(error / double(shown.size() * kOddFrames), c.largestMeanError);
    if (c.kind != TESSIVO_ENCODER_H264_LOSSLESS) return;
    EXPECT_LE(largest, 1.0) << "lossless: off by the rounding alone";
    const auto luma = [&](std::int32_t x, std::int32_t y) {
        return planes[std::size_t(y) * width + x];
    };
    for (std::int32_t y = 0; y < height; ++y) {
        ASSERT_EQ(luma(width - 1, y), luma(width - 2, y)) << "row " << y;
    }
    for (std::int32_t x = 0; x < width; ++x) {
        ASSERT_EQ(luma(x, height - 1), luma(x, height - 2)) << "column " << x;
    }
}

const OddSizeCase kOddSizes[] = {
    {"H264At321x241", TESSIVO_ENCODER_H264, "libx264", "h264.mp4", 321, 241, false, false, true, 6},
    {"H264At1x1", TESSIVO_ENCODER_H264, "libx264", "one.mp4", 1, 1, false, false, true, 6},
    {"H264LosslessAt321x241Mirrored", TESSIVO_ENCODER_H264_LOSSLESS, "libx264", "mirrored.mkv", 321,
     241, false, true, true, 1.5},
    {"H264LosslessAt7x5Flipped", TESSIVO_ENCODER_H264_LOSSLESS, "libx264", "flipped.mkv", 7, 5,
     true, false, true, 1.5},
    // libx265 takes nothing smaller than 16x16, and the one of FFmpeg 4.1 nothing below 64x64.
    {"HevcAt161x97FlippedAndMirrored", TESSIVO_ENCODER_HEVC, "libx265", "hevc.mkv", 161, 97, true,
     true, true, 6},
    {"Vp8At321x241Flipped", TESSIVO_ENCODER_VP8, "libvpx", "vp8.webm", 321, 241, true, false, false,
     6},
    {"Vp9At7x5Mirrored", TESSIVO_ENCODER_VP9, "libvpx-vp9", "vp9.webm", 7, 5, false, true, false,
     6},
    {"Vp9At1x1", TESSIVO_ENCODER_VP9, "libvpx-vp9", "one.webm", 1, 1, false, false, false, 6},
    // ProRes gets RGBA: FFmpeg's filters flip it and repeat the last column and row.
    {"ProResAt321x241FlippedAndMirrored", TESSIVO_ENCODER_PRORES, "prores_ks", "prores.mov", 321,
     241, true, true, true, 6},
    {"ProResAt7x5Mirrored", TESSIVO_ENCODER_PRORES, "prores_ks", "mirrored.mov", 7, 5, false, true,
     true, 6},
};

INSTANTIATE_TEST_SUITE_P(OddSizes, RecorderOddSizeE2e, ::testing::ValuesIn(kOddSizes),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
