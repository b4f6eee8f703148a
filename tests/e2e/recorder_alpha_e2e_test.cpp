// Transparent recordings against the real FFmpeg: with keepAlpha, the host's alpha decoded back
// from each kind that keeps it (FFV1 exactly, ProRes at its 10 bits, VP9 near enough), flipped and
// evened with the picture, in an output tagged as the opaque ones are; WebM and Matroska mark VP9's
// alpha as browsers look for it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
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

// Four quadrants of colour, each with its own alpha: fully transparent, fully opaque and two
// between, so that a lost, inverted, swapped or mirrored alpha shows in some quadrant.
using Rgba = std::array<std::uint8_t, 4>;
constexpr Rgba kQuadrants[] = {
    {200, 60, 40, 0}, {40, 180, 70, 255}, {50, 70, 200, 96}, {220, 210, 60, 176}};

struct Picture {
    std::int32_t width;
    std::int32_t height;
    Rgba At(std::int32_t x, std::int32_t y) const {
        return kQuadrants[(y < height / 2 ? 0 : 2) + (x < width / 2 ? 0 : 1)];
    }
    std::vector<std::uint8_t> Frame() const {
        std::vector<std::uint8_t> frame;
        for (std::int32_t y = 0; y < height; ++y) {
            for (std::int32_t x = 0; x < width; ++x) {
                const Rgba pixel = At(x, y);
                frame.insert(frame.end(), pixel.begin(), pixel.end());
            }
        }
        return frame;
    }
};

using tessivo::test::ColourTags;
using tessivo::test::kConvertedColourTags;
using tessivo::test::kRgbColourTags;

struct AlphaCase {
    const char* name;
    std::int32_t kind;
    const char* encoder;
    const char* file;
    std::int32_t width;
    std::int32_t height;
    bool vertical;
    bool horizontal;
    bool growsEven;           // the encoder takes only even sizes
    const char* decoder;      // the one that reads the alpha; "": FFmpeg's choice
    const char* pixelFormat;  // as ffprobe reads the stream
    const char* alphaMode;    // WebM's and Matroska's mark of a picture with alpha
    ColourTags colours;
    int tolerance;             // per channel, alpha included
    int margin;                // pixels left out on either side of a quadrant's edge
    bool tenBitAlpha = false;  // ProRes: the alpha checked at 10 bits as well
};

void PrintTo(const AlphaCase& c, std::ostream* out) { *out << c.name; }

// The host's pixel that the output shows at x, y: flipped, and the last column and row repeated
// up to an even size.
Rgba Shown(const Picture& picture, const AlphaCase& c, std::int32_t x, std::int32_t y) {
    const std::int32_t shownX = std::min(x, picture.width - 1);
    const std::int32_t shownY = std::min(y, picture.height - 1);
    const std::int32_t fromY = c.vertical ? picture.height - 1 - shownY : shownY;
    const std::int32_t fromX = c.horizontal && !c.vertical ? picture.width - 1 - shownX : shownX;
    return picture.At(fromX, fromY);
}

// Within `margin` pixels of a quadrant's edge, lossy coding and subsampled chroma blur the values.
bool NearAnEdge(const Picture& picture, std::int32_t x, std::int32_t y, std::int32_t margin) {
    const auto near = [margin](std::int32_t at, std::int32_t length) {
        return at < margin || at >= length - margin || std::abs(at - length / 2) < margin;
    };
    return near(x, picture.width) || near(y, picture.height);
}

// ProRes's alpha, decoded at the 12 bits of FFmpeg's decoder, against the host's at 10 bits: the
// alpha's own coding is lossless, and only FFmpeg's conversion from 8 bits rounds. The libswscale
// of FFmpeg 5.1 scales the 8 bits up, to within a level; 4.1's shifts them, so that 255 becomes
// 1020 of 1023.
void ExpectTenBitAlpha(const std::string& output, const Picture& picture, const AlphaCase& c) {
    const std::int32_t width = c.width + c.width % 2;
    const std::int32_t height = c.height + c.height % 2;
    const std::size_t plane = std::size_t(width) * height * 2;
    const std::string decoded = tessivo::test::DecodeVideo(output, "yuva444p12le");
    ASSERT_EQ(decoded.size(), 4 * plane * kFrames);
    double largest = 0;
    for (int frame = 0; frame < kFrames; ++frame) {
        const char* alpha = decoded.data() + (4 * frame + 3) * plane;
        for (std::int32_t y = 0; y < height; ++y) {
            for (std::int32_t x = 0; x < width; ++x) {
                const std::size_t at = 2 * (std::size_t(y) * width + x);
                const int twelveBits = std::uint8_t(alpha[at]) | std::uint8_t(alpha[at + 1]) << 8;
                const double tenBits = twelveBits * 1023.0 / 4095.0;
                const double host = Shown(picture, c, x, y)[3] * 1023.0 / 255.0;
                largest = std::max(largest, std::abs(tenBits - host));
            }
        }
    }
    const double tolerance = tessivo::test::LibraryFfmpegSwscaleVersion() < 6 ? 3.0 : 1.0;
    EXPECT_LE(largest, tolerance) << "levels of 10-bit alpha";
}

class RecorderAlphaE2e : public ::testing::TestWithParam<AlphaCase> {};

TEST_P(RecorderAlphaE2e, TheHostsAlphaIsDecodedBackWithItsColours) {
    const AlphaCase& c = GetParam();
    if (!tessivo::test::FfmpegOffers(c.encoder)) GTEST_SKIP() << "this FFmpeg has no " << c.encoder;
    tessivo::test::LibraryFfmpegSwscaleVersion();  // asked before any recording, as FfmpegOffers
    ScratchDir scratch;
    const std::string output = scratch.File(c.file);
    const Picture picture{c.width, c.height};
    TessivoRecorderSettings settings =
        tessivo::test::RecorderSettings(kFfmpeg, output.c_str(), c.width, c.height);
    settings.encoderKind = c.kind;
    settings.keepAlpha = 1;
    settings.flipVertical = c.vertical ? 1 : 0;
    settings.flipHorizontal = c.horizontal ? 1 : 0;
    ASSERT_TRUE(tessivo::test::RecordPacedFrames(settings, picture.Frame(), kFrames));

    const std::int32_t width = c.growsEven ? c.width + c.width % 2 : c.width;
    const std::int32_t height = c.growsEven ? c.height + c.height % 2 : c.height;
    const auto video = tessivo::test::ProbeVideo(output);
    ASSERT_TRUE(video);
    EXPECT_EQ(video->pixelFormat, c.pixelFormat);
    EXPECT_EQ(video->framesDecoded, kFrames);
    EXPECT_EQ(video->width, width);
    EXPECT_EQ(video->height, height);
    const tessivo::test::ColourProbe colours = tessivo::test::ProbeColours(output);
    EXPECT_EQ(colours.alphaMode, c.alphaMode);
    EXPECT_EQ(colours.range, c.colours.range);
    EXPECT_EQ(colours.matrix, c.colours.matrix);
    EXPECT_EQ(colours.primaries, c.colours.primaries);
    EXPECT_EQ(colours.transfer, c.colours.transfer);

    const std::string decoded = tessivo::test::DecodeVideo(output, "rgba", c.decoder);
    const std::size_t frameBytes = std::size_t(width) * height * 4;
    ASSERT_EQ(decoded.size(), frameBytes * kFrames);
    int wrong = 0;
    for (std::size_t i = 0; i < decoded.size() && wrong < 10; i += 4) {
        const auto pixel = std::int32_t(i % frameBytes / 4);
        const std::int32_t x = pixel % width;
        const std::int32_t y = pixel / width;
        if (c.margin > 0 && NearAnEdge(picture, x, y, c.margin)) continue;
        const Rgba expected = Shown(picture, c, x, y);
        bool right = true;
        for (int channel = 0; channel < 4; ++channel) {
            right = right &&
                    std::abs(std::uint8_t(decoded[i + channel]) - expected[channel]) <= c.tolerance;
        }
        if (!right) {
            ++wrong;
            ADD_FAILURE() << "at " << x << "," << y << ": " << int(std::uint8_t(decoded[i])) << " "
                          << int(std::uint8_t(decoded[i + 1])) << " "
                          << int(std::uint8_t(decoded[i + 2])) << " "
                          << int(std::uint8_t(decoded[i + 3])) << ", not " << int(expected[0])
                          << " " << int(expected[1]) << " " << int(expected[2]) << " "
                          << int(expected[3]);
        }
    }
    if (c.tenBitAlpha) ExpectTenBitAlpha(output, picture, c);
}

// ProRes 4444 is 10 bits a sample; FFmpeg's decoder gives it as 12. VP9 codes its alpha as a second
// picture, lossy as the first, which only libvpx's decoder reads.
const AlphaCase kAlphaKinds[] = {
    {"Ffv1InMatroska", TESSIVO_ENCODER_FFV1, "ffv1", "ffv1.mkv", 64, 48, false, false, false, "",
     "bgra", "", kRgbColourTags, 0, 0},
    {"Ffv1At7x5Flipped", TESSIVO_ENCODER_FFV1, "ffv1", "flipped.mkv", 7, 5, true, false, false, "",
     "bgra", "", kRgbColourTags, 0, 0},
    {"Vp9InWebm", TESSIVO_ENCODER_VP9, "libvpx-vp9", "vp9.webm", 64, 48, false, false, false,
     "libvpx-vp9", "yuv420p", "1", kConvertedColourTags, 24, 4},
    // The library's conversion mirrors the alpha plane with the picture.
    {"Vp9InMatroskaMirrored", TESSIVO_ENCODER_VP9, "libvpx-vp9", "vp9.mkv", 64, 48, false, true,
     false, "libvpx-vp9", "yuv420p", "1", kConvertedColourTags, 24, 4},
    {"ProResInMov", TESSIVO_ENCODER_PRORES, "prores_ks", "prores.mov", 64, 48, false, false, true,
     "", "yuva444p12le", "", kConvertedColourTags, 4, 0, true},
    // FFmpeg's filters flip the RGBA and repeat its last column and row, the alpha with them.
    {"ProResAt7x5FlippedAndMirrored", TESSIVO_ENCODER_PRORES, "prores_ks", "odd.mov", 7, 5, true,
     true, true, "", "yuva444p12le", "", kConvertedColourTags, 4, 0, true},
};

INSTANTIATE_TEST_SUITE_P(Kinds, RecorderAlphaE2e, ::testing::ValuesIn(kAlphaKinds),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
