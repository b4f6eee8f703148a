// The recorder's frames in the pipe: sizes, plane layout at odd sizes, and the flips applied by
// the conversion. A pixel's luma depends on that pixel alone, so the Y plane shows exactly where
// each pixel went.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "recorder/pictures/picture_conversion.h"

namespace tessivo {
namespace {

// Every pixel a grey whose level tells its column and row apart.
std::vector<std::uint8_t> NumberedGreys(std::int32_t width, std::int32_t height) {
    std::vector<std::uint8_t> frame(std::size_t(width) * height * 4);
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x) {
            std::uint8_t* pixel = &frame[(std::size_t(y) * width + x) * 4];
            pixel[0] = pixel[1] = pixel[2] = static_cast<std::uint8_t>(16 + 8 * x + 40 * y);
            pixel[3] = 255;
        }
    }
    return frame;
}

TEST(PictureConversionTest, PipeFramesHaveTheirFormatsSize) {
    EXPECT_EQ(PipeFrameBytes({5, 3, NutPictureFormat::Rgba}), 5u * 3 * 4);
    EXPECT_EQ(PipeFrameBytes({6, 4, NutPictureFormat::I420}), 6u * 4 + 2 * 3 * 2);
    EXPECT_EQ(PipeFrameBytes({5, 3, NutPictureFormat::I420}), 5u * 3 + 2 * 3 * 2) << "rounded up";
    const PictureShape toEven{5, 3, NutPictureFormat::I420, false, false, true};
    EXPECT_EQ(PipeFrameBytes(toEven), 6u * 4 + 2 * 3 * 2) << "the same chroma planes";
    EXPECT_EQ(PipePictureSize(toEven).width, 6);
    EXPECT_EQ(PipePictureSize(toEven).height, 4);
    EXPECT_EQ(PipeFrameBytes({5, 3, NutPictureFormat::Rgba, false, false, true}), 5u * 3 * 4)
        << "RGBA is sent as it is";
    EXPECT_EQ(PipeFrameBytes({32768, 32768, NutPictureFormat::Rgba}), std::uint64_t{1} << 32);
    EXPECT_EQ(PipeFrameBytes({5, 3, NutPictureFormat::Yuva420}), 5u * 3 + 2 * 3 * 2 + 5 * 3)
        << "I420's planes, then the alpha";
    EXPECT_EQ(PipeFrameBytes({5, 3, NutPictureFormat::Yuva420, false, false, true}),
              6u * 4 + 2 * 3 * 2 + 6 * 4)
        << "the alpha plane grows with the Y plane";
}

TEST(PictureConversionTest, FlipsMoveEveryPixelWhereTheyShould) {
    struct Case {
        const char* name;
        bool vertical;
        bool horizontal;
    };
    const Case cases[] = {{"none", false, false},
                          {"vertical", true, false},
                          {"horizontal", false, true},
                          {"both: the vertical wins", true, true}};
    // Odd sizes: the chroma planes are rounded up.
    constexpr std::int32_t kWidth = 7;
    constexpr std::int32_t kHeight = 5;
    const std::vector<std::uint8_t> rgba = NumberedGreys(kWidth, kHeight);
    std::vector<std::uint8_t> unflipped(PipeFrameBytes({kWidth, kHeight, NutPictureFormat::I420}));
    PictureConverter({kWidth, kHeight, NutPictureFormat::I420})
        .Convert(rgba.data(), unflipped.data());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PictureShape shape{kWidth, kHeight, NutPictureFormat::I420, c.vertical, c.horizontal};
        std::vector<std::uint8_t> out(PipeFrameBytes(shape), 0xEE);
        PictureConverter(shape).Convert(rgba.data(), out.data());
        for (std::int32_t y = 0; y < kHeight; ++y) {
            for (std::int32_t x = 0; x < kWidth; ++x) {
                const std::int32_t fromY = c.vertical ? kHeight - 1 - y : y;
                const std::int32_t fromX = (c.horizontal && !c.vertical) ? kWidth - 1 - x : x;
                ASSERT_EQ(out[std::size_t(y) * kWidth + x],
                          unflipped[std::size_t(fromY) * kWidth + fromX])
                    << "at " << x << "," << y;
            }
        }
        // Grey has no colour: both chroma planes, odd-sized, are filled with the neutral value.
        for (std::size_t i = std::size_t(kWidth) * kHeight; i < out.size(); ++i) {
            ASSERT_NEAR(out[i], 128, 1) << "chroma byte " << i;
        }
    }
}

TEST(PictureConversionTest, MirroringWorksAcrossManyStripsOfRows) {
    constexpr std::int32_t kWidth = 4;
    constexpr std::int32_t kHeight = 37;
    const std::vector<std::uint8_t> rgba = NumberedGreys(kWidth, kHeight);
    const PictureShape plain{kWidth, kHeight, NutPictureFormat::I420};
    PictureShape mirrored = plain;
    mirrored.flipHorizontal = true;
    std::vector<std::uint8_t> a(PipeFrameBytes(plain)), b(PipeFrameBytes(plain));
    PictureConverter(plain).Convert(rgba.data(), a.data());
    PictureConverter(mirrored).Convert(rgba.data(), b.data());
    for (std::int32_t y = 0; y < kHeight; ++y) {
        for (std::int32_t x = 0; x < kWidth; ++x) {
            ASSERT_EQ(b[std::size_t(y) * kWidth + x], a[std::size_t(y) * kWidth + kWidth - 1 - x])
                << "at " << x << "," << y;
        }
    }
}

// YUVA is I420's bytes followed by the host's alpha, flipped and grown to an even size as the Y
// plane is.
TEST(PictureConversionTest, TheAlphaPlaneFollowsI420FlippedAndGrownAsTheYPlane) {
    struct Case {
        const char* name;
        bool vertical;
        bool horizontal;
        bool evenSize;
    };
    const Case cases[] = {{"none", false, false, false},
                          {"vertical", true, false, false},
                          {"horizontal, in strips of rows", false, true, false},
                          {"both: the vertical wins", true, true, false},
                          {"grown to an even size, mirrored", false, true, true}};
    constexpr std::int32_t kWidth = 7;
    constexpr std::int32_t kHeight = 37;
    std::vector<std::uint8_t> rgba = NumberedGreys(kWidth, kHeight);
    for (std::size_t pixel = 0; pixel < rgba.size() / 4; ++pixel) {
        rgba[pixel * 4 + 3] = static_cast<std::uint8_t>(pixel);  // each pixel's own alpha
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PictureShape i420{kWidth,     kHeight,      NutPictureFormat::I420,
                                c.vertical, c.horizontal, c.evenSize};
        PictureShape yuva = i420;
        yuva.format = NutPictureFormat::Yuva420;
        std::vector<std::uint8_t> planes(PipeFrameBytes(i420));
        std::vector<std::uint8_t> out(PipeFrameBytes(yuva), 0xEE);
        PictureConverter(i420).Convert(rgba.data(), planes.data());
        PictureConverter(yuva).Convert(rgba.data(), out.data());
        ASSERT_TRUE(std::equal(planes.begin(), planes.end(), out.begin()));
        const PictureSize size = PipePictureSize(yuva);
        const std::uint8_t* alpha = out.data() + planes.size();
        for (std::int32_t y = 0; y < size.height; ++y) {
            for (std::int32_t x = 0; x < size.width; ++x) {
                const std::int32_t shownX = std::min(x, kWidth - 1);
                const std::int32_t shownY = std::min(y, kHeight - 1);
                const std::int32_t fromY = c.vertical ? kHeight - 1 - shownY : shownY;
                const std::int32_t fromX =
                    (c.horizontal && !c.vertical) ? kWidth - 1 - shownX : shownX;
                ASSERT_EQ(alpha[std::size_t(y) * size.width + x],
                          rgba[(std::size_t(fromY) * kWidth + fromX) * 4 + 3])
                    << "at " << x << "," << y;
            }
        }
    }
}

// A large frame is converted in strips of rows on threads of the converter's own. Each strip must
// give exactly the rows one thread gives, flipped or not: odd heights, odd sizes grown even,
// strips of uneven length, and more strips than a small frame has pairs of rows.
TEST(PictureConversionTest, StripsOnSeveralThreadsGiveWhatOneThreadGives) {
    struct Flip {
        const char* name;
        bool vertical;
        bool horizontal;
    };
    const Flip flips[] = {{"none", false, false},
                          {"vertical", true, false},
                          {"horizontal", false, true},
                          {"both", true, true}};
    const PictureShape sizes[] = {{64, 37, NutPictureFormat::I420},
                                  {33, 70, NutPictureFormat::I420},
                                  {33, 37, NutPictureFormat::I420, false, false, true},
                                  {33, 37, NutPictureFormat::Yuva420, false, false, true},
                                  {6, 5, NutPictureFormat::I420}};
    for (PictureShape shape : sizes) {
        for (const Flip& flip : flips) {
            shape.flipVertical = flip.vertical;
            shape.flipHorizontal = flip.horizontal;
            SCOPED_TRACE(std::to_string(shape.width) + "x" + std::to_string(shape.height) +
                         (shape.format == NutPictureFormat::Yuva420 ? " YUVA" : "") +
                         (shape.evenSize ? " grown even, " : ", ") + flip.name);
            std::vector<std::uint8_t> rgba(std::size_t(shape.width) * shape.height * 4);
            for (std::size_t i = 0; i < rgba.size(); ++i) {
                rgba[i] = static_cast<std::uint8_t>(i * 37 + (i >> 7));
            }
            std::vector<std::uint8_t> alone(PipeFrameBytes(shape));
            PictureConverter(shape).Convert(rgba.data(), alone.data());
            for (int strips : {2, 3, 4}) {
                PictureConverter converter(shape, strips);
                std::vector<std::uint8_t> split(alone.size(), 0xEE);
                for (int round = 0; round < 2; ++round) {
                    converter.Convert(rgba.data(), split.data());
                    ASSERT_EQ(split, alone) << strips << " strips, round " << round;
                }
            }
        }
    }
}

TEST(PictureConversionTest, RgbaIsCopiedAsItIs) {
    const std::vector<std::uint8_t> rgba = NumberedGreys(3, 2);
    std::vector<std::uint8_t> out(rgba.size());
    PictureConverter({3, 2, NutPictureFormat::Rgba, true, false}).Convert(rgba.data(), out.data());
    EXPECT_EQ(out, rgba) << "FFmpeg flips RGBA frames itself";
}

}  // namespace
}  // namespace tessivo
