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
    // The product is formed in std::size_t from its first factor on, so width times height times 4
    // isn't computed in 32-bit ints. Rows follow each other with no padding, which is the layout a
    // shape with no rowBytes expects.
    std::vector<std::uint8_t> frame(std::size_t(width) * height * 4);
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x) {
            std::uint8_t* pixel = &frame[(std::size_t(y) * width + x) * 4];
            // A step right adds 8 and a step down adds 40. At 7x5 the levels run from 16 to 16 +
            // 48 + 160 = 224, so none wraps. In the frames 37 rows high the cast keeps the sum
            // modulo 256.
            pixel[0] = pixel[1] = pixel[2] = static_cast<std::uint8_t>(16 + 8 * x + 40 * y);
            pixel[3] = 255;
        }
    }
    return frame;
}

// Each expected size is written as the sum of its planes, so a failure points to the plane that
// was counted wrongly. The literals are unsigned because the sizes are compared as unsigned
// numbers.
TEST(PictureConversionTest, PipeFramesHaveTheirFormatsSize) {
    EXPECT_EQ(PipeFrameBytes({5, 3, NutPictureFormat::Rgba}), 5u * 3 * 4);
    EXPECT_EQ(PipeFrameBytes({6, 4, NutPictureFormat::I420}), 6u * 4 + 2 * 3 * 2);
    // The chroma planes round up on both axes: 5x3 needs (5 + 1) / 2 = 3 columns and (3 + 1) / 2 =
    // 2 rows, which gives 15 + 2 * 6 = 27 bytes.
    EXPECT_EQ(PipeFrameBytes({5, 3, NutPictureFormat::I420}), 5u * 3 + 2 * 3 * 2) << "rounded up";
    // The three flags are, in order, the vertical flip, the horizontal flip and evenSize. Growing
    // 5x3 to 6x4 adds bytes to the Y plane alone, since 3x2 chroma samples already cover both
    // sizes: 24 + 12 = 36 bytes.
    const PictureShape toEven{5, 3, NutPictureFormat::I420, false, false, true};
    EXPECT_EQ(PipeFrameBytes(toEven), 6u * 4 + 2 * 3 * 2) << "the same chroma planes";
    EXPECT_EQ(PipePictureSize(toEven).width, 6);
    EXPECT_EQ(PipePictureSize(toEven).height, 4);
    EXPECT_EQ(PipeFrameBytes({5, 3, NutPictureFormat::Rgba, false, false, true}), 5u * 3 * 4)
        << "RGBA is sent as it is";
    // 32768 * 32768 pixels of 4 bytes are 2^32 bytes, one more than 32 bits can hold, so this
    // fails if any part of the sum is narrowed to 32 bits.
    EXPECT_EQ(PipeFrameBytes({32768, 32768, NutPictureFormat::Rgba}), std::uint64_t{1} << 32);
    EXPECT_EQ(PipeFrameBytes({5, 3, NutPictureFormat::Yuva420}), 5u * 3 + 2 * 3 * 2 + 5 * 3)
        << "I420's planes, then the alpha";
    // With alpha there are two full-size planes, and both must grow: 24 + 12 + 24 = 60 bytes,
    // against 15 + 12 + 15 = 42 for the odd size above.
    EXPECT_EQ(PipeFrameBytes({5, 3, NutPictureFormat::Yuva420, false, false, true}),
              6u * 4 + 2 * 3 * 2 + 6 * 4)
        << "the alpha plane grows with the Y plane";
}

// The converter's own unflipped output is the reference. The test therefore checks where pixels go
// without repeating the formula that turns a grey into luma.
TEST(PictureConversionTest, FlipsMoveEveryPixelWhereTheyShould) {
    struct Case {
        const char* name;
        bool vertical;
        bool horizontal;
    };
    // When both flips are asked for, the horizontal one is ignored, so the last case expects the
    // same picture as the second. The expressions for fromY and fromX below carry this rule.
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
        // The 0xEE fill makes a byte the conversion failed to write stand out: it is 238, far from
        // the 128 expected in the chroma planes.
        std::vector<std::uint8_t> out(PipeFrameBytes(shape), 0xEE);
        PictureConverter(shape).Convert(rgba.data(), out.data());
        for (std::int32_t y = 0; y < kHeight; ++y) {
            for (std::int32_t x = 0; x < kWidth; ++x) {
                // These map an output pixel back to its source. With 5 rows flipped, output row 0
                // comes from row 4 and row 2 stays in place; mirrored, column 0 of 7 comes from
                // column 6.
                const std::int32_t fromY = c.vertical ? kHeight - 1 - y : y;
                const std::int32_t fromX = (c.horizontal && !c.vertical) ? kWidth - 1 - x : x;
                ASSERT_EQ(out[std::size_t(y) * kWidth + x],
                          unflipped[std::size_t(fromY) * kWidth + fromX])
                    << "at " << x << "," << y;
            }
        }
        // Grey has no colour: both chroma planes, odd-sized, are filled with the neutral value.
        for (std::size_t i = std::size_t(kWidth) * kHeight; i < out.size(); ++i) {
            // At 7x5 the chroma starts at byte 35 and runs to byte 58, two planes of 4x3. A
            // difference of 1 is allowed so that rounding in the colour conversion doesn't fail
            // the test.
            ASSERT_NEAR(out[i], 128, 1) << "chroma byte " << i;
        }
    }
}

TEST(PictureConversionTest, MirroringWorksAcrossManyStripsOfRows) {
    constexpr std::int32_t kWidth = 4;
    // The height is odd and well above the few rows of the flip test, so the mirroring has to
    // carry on correctly from one group of rows to the next and end on a row without a partner.
    constexpr std::int32_t kHeight = 37;
    const std::vector<std::uint8_t> rgba = NumberedGreys(kWidth, kHeight);
    const PictureShape plain{kWidth, kHeight, NutPictureFormat::I420};
    PictureShape mirrored = plain;
    mirrored.flipHorizontal = true;
    // One size serves both buffers because a flip moves bytes without changing how many there are.
    std::vector<std::uint8_t> a(PipeFrameBytes(plain)), b(PipeFrameBytes(plain));
    PictureConverter(plain).Convert(rgba.data(), a.data());
    PictureConverter(mirrored).Convert(rgba.data(), b.data());
    for (std::int32_t y = 0; y < kHeight; ++y) {
        for (std::int32_t x = 0; x < kWidth; ++x) {
            // Only the Y plane is compared. In a row of 4, column 0 of the mirrored frame must
            // equal column 3 of the plain one, and the row itself must be the same.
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
    // The flags are vertical, horizontal and evenSize. The last case combines growing with
    // mirroring, since there the order of the two decides which source column is repeated.
    const Case cases[] = {{"none", false, false, false},
                          {"vertical", true, false, false},
                          {"horizontal, in strips of rows", false, true, false},
                          {"both: the vertical wins", true, true, false},
                          {"grown to an even size, mirrored", false, true, true}};
    constexpr std::int32_t kWidth = 7;
    constexpr std::int32_t kHeight = 37;
    std::vector<std::uint8_t> rgba = NumberedGreys(kWidth, kHeight);
    for (std::size_t pixel = 0; pixel < rgba.size() / 4; ++pixel) {
        // This replaces the 255 written by NumberedGreys. The 7x37 frame has 259 pixels, so the
        // numbers wrap once and the last three pixels repeat 0, 1 and 2; neighbours differ by 1
        // across and 7 down, enough to show a shifted row or column.
        rgba[pixel * 4 + 3] = static_cast<std::uint8_t>(pixel);  // each pixel's own alpha
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PictureShape i420{kWidth,     kHeight,      NutPictureFormat::I420,
                                c.vertical, c.horizontal, c.evenSize};
        // The two shapes differ in nothing but their format, so the I420 run gives exactly the
        // bytes the YUVA frame has to begin with.
        PictureShape yuva = i420;
        yuva.format = NutPictureFormat::Yuva420;
        std::vector<std::uint8_t> planes(PipeFrameBytes(i420));
        std::vector<std::uint8_t> out(PipeFrameBytes(yuva), 0xEE);
        PictureConverter(i420).Convert(rgba.data(), planes.data());
        PictureConverter(yuva).Convert(rgba.data(), out.data());
        // The range compared is as long as the I420 frame, so the longer YUVA buffer may go on
        // after it. It also shows that varying the alpha leaves the colour planes unchanged.
        ASSERT_TRUE(std::equal(planes.begin(), planes.end(), out.begin()));
        const PictureSize size = PipePictureSize(yuva);
        // The alpha plane starts where the I420 bytes end. Grown to 8x38, the Y plane takes 304
        // bytes and the chroma 2 * 4 * 19 = 152, so alpha begins at byte 456 and fills another
        // 304.
        const std::uint8_t* alpha = out.data() + planes.size();
        for (std::int32_t y = 0; y < size.height; ++y) {
            for (std::int32_t x = 0; x < size.width; ++x) {
                // The clamp comes before the flip, because the added column and row repeat the
                // edge of the picture as shown. Mirrored and grown to 8 wide, column 7 repeats
                // shown column 6, which is source column 0; clamping after the flip would give
                // another column.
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
    // The reference here is a converter built without a strip count, so this test shows that the
    // split changes nothing. Whether the flips themselves are right is left to the tests above.
    struct Flip {
        const char* name;
        bool vertical;
        bool horizontal;
    };
    const Flip flips[] = {{"none", false, false},
                          {"vertical", true, false},
                          {"horizontal", false, true},
                          {"both", true, true}};
    // Every host format, some with rows wider than their pixels: a planar host's chroma rows
    // are found by their own count when flipped.
    const PictureShape sizes[] = {
        {64, 37, NutPictureFormat::I420},
        {33, 70, NutPictureFormat::I420},
        {33, 37, NutPictureFormat::I420, false, false, true},
        {33, 37, NutPictureFormat::Yuva420, false, false, true},
        {6, 5, NutPictureFormat::I420},
        {33, 37, NutPictureFormat::Yuva420, false, false, true, HostPixels::Bgra, 140},
        {33, 37, NutPictureFormat::I420, false, false, false, HostPixels::Rgb24, 101},
        {33, 37, NutPictureFormat::I420, false, false, true, HostPixels::Bgr24},
        {33, 37, NutPictureFormat::I420, false, false, true, HostPixels::Gray8, 35},
        {33, 37, NutPictureFormat::I420, false, false, true, HostPixels::I420, 40},
        {33, 37, NutPictureFormat::I420, false, false, false, HostPixels::Nv12, 35},
        {33, 37, NutPictureFormat::Nv12, false, false, true, HostPixels::Nv12, 36}};
    // The shape is taken by value because the loop below overwrites its flip flags. The two false
    // values after a format in the table merely hold the place of the flips, so that evenSize,
    // host and rowBytes can follow.
    for (PictureShape shape : sizes) {
        for (const Flip& flip : flips) {
            shape.flipVertical = flip.vertical;
            shape.flipHorizontal = flip.horizontal;
            SCOPED_TRACE(std::to_string(shape.width) + "x" + std::to_string(shape.height) +
                         (shape.format == NutPictureFormat::Yuva420 ? " YUVA" : "") +
                         (shape.evenSize ? " grown even, " : ", ") + flip.name);
            SCOPED_TRACE("host format " + std::to_string(int(shape.host)) + ", rowBytes " +
                         std::to_string(shape.rowBytes));
            // Despite its name the buffer holds a frame in whatever host format the shape has, and
            // its size includes the padding at the ends of the rows.
            std::vector<std::uint8_t> rgba(HostFrameBytes(shape));
            for (std::size_t i = 0; i < rgba.size(); ++i) {
                // i * 37 alone would repeat every 256 bytes. Adding i >> 7 shifts the pattern by 2
                // from one such block to the next, so rows taken from the wrong place are less
                // likely to match by chance. Padding gets the same pattern.
                rgba[i] = static_cast<std::uint8_t>(i * 37 + (i >> 7));
            }
            std::vector<std::uint8_t> alone(PipeFrameBytes(shape));
            PictureConverter(shape).Convert(rgba.data(), alone.data());
            // The 6x5 frame has only three pairs of rows, the last one incomplete, so four strips
            // are more than it can fill. The 37-row frames have 19 pairs, which none of these
            // counts divides evenly.
            for (int strips : {2, 3, 4}) {
                PictureConverter converter(shape, strips);
                std::vector<std::uint8_t> split(alone.size(), 0xEE);
                // The same converter runs twice, since a recorder converts frame after frame with
                // one: its threads must be ready for a second frame once the first is done.
                for (int round = 0; round < 2; ++round) {
                    converter.Convert(rgba.data(), split.data());
                    ASSERT_EQ(split, alone) << strips << " strips, round " << round;
                }
            }
        }
    }
}

// The shape asks for a vertical flip and the bytes must come out untouched. The flip of an RGBA
// frame is left to FFmpeg, so applying it here as well would turn the picture back.
TEST(PictureConversionTest, RgbaIsCopiedAsItIs) {
    const std::vector<std::uint8_t> rgba = NumberedGreys(3, 2);
    std::vector<std::uint8_t> out(rgba.size());
    PictureConverter({3, 2, NutPictureFormat::Rgba, true, false}).Convert(rgba.data(), out.data());
    EXPECT_EQ(out, rgba) << "FFmpeg flips RGBA frames itself";
}

// Whether a frame may skip the conversion: only when its bytes are the pipe's exactly.
TEST(PictureConversionTest, OnlyAFrameThatIsThePipesFrameByteForByteGoesAsItIs) {
    struct Case {
        const char* name;
        PictureShape shape;
        bool takes;
    };
    using P = NutPictureFormat;
    using H = HostPixels;
    // Equal sizes aren't enough to skip the conversion. I420 of 5x4 with rows of 6 bytes takes 24
    // + 12 = 36 bytes, just like the pipe's 6x4 frame, but its sixth column is padding where the
    // pipe needs the last column repeated. NV12 and I420 also match in size and differ in the
    // order of their chroma.
    const Case cases[] = {
        {"RGBA into RGBA", {6, 4, P::Rgba}, true},
        {"RGBA rows as long as their pixels",
         {6, 4, P::Rgba, false, false, false, H::Rgba, 24},
         true},
        {"RGBA flipped: FFmpeg flips it", {6, 4, P::Rgba, true, true}, true},
        {"RGBA of odd size: FFmpeg pads it", {5, 3, P::Rgba, false, false, true}, true},
        {"RGBA with wider rows", {6, 4, P::Rgba, false, false, false, H::Rgba, 28}, false},
        {"BGRA into RGBA", {6, 4, P::Rgba, false, false, false, H::Bgra}, false},
        {"RGBA into I420", {6, 4, P::I420}, false},
        {"I420 into I420", {6, 4, P::I420, false, false, true, H::I420}, true},
        {"I420 of odd size, kept odd", {5, 3, P::I420, false, false, false, H::I420}, true},
        {"I420 of odd size, grown even", {5, 3, P::I420, false, false, true, H::I420}, false},
        {"I420 flipped", {6, 4, P::I420, true, false, false, H::I420}, false},
        {"I420 mirrored", {6, 4, P::I420, false, true, false, H::I420}, false},
        {"I420 with wider rows", {6, 4, P::I420, false, false, false, H::I420, 8}, false},
        {"I420 of odd size with a row of padding",
         {5, 4, P::I420, false, false, true, H::I420, 6},
         false},
        {"NV12 into NV12", {6, 4, P::Nv12, false, false, true, H::Nv12}, true},
        {"NV12 into I420", {6, 4, P::I420, false, false, false, H::Nv12}, false},
        {"I420 into NV12", {6, 4, P::Nv12, false, false, false, H::I420}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PipeTakesHostFrame(c.shape), c.takes) << c.name;
    }
}

// A host's frame in the layout the public header gives it, every row `rowBytes` apart and the
// bytes between a row's end and the next row garbage.
struct HostPlane {
    std::size_t rows;
    std::size_t rowLength;  // bytes of samples
    // The distance in bytes from the start of one row to the start of the next. It equals
    // rowLength when the plane is packed, and the difference is padding.
    std::size_t stride;
    // The unit a horizontal flip moves as a whole. For a packed format it is the whole pixel, so
    // its channels keep their order.
    std::size_t sampleBytes;  // 2 for NV12's interleaved U, V
};

// A rowBytes of 0 means rows without padding, so the same function describes both the packed frame
// and the one with strides. Just rowBytes and the strides change between the two; the rows and the
// sample lengths stay alike.
std::vector<HostPlane> HostPlanesOf(HostPixels host, std::int32_t width, std::int32_t height,
                                    std::int32_t rowBytes) {
    const std::size_t w = std::size_t(width);
    const std::size_t h = std::size_t(height);
    const std::size_t chromaWidth = (w + 1) / 2;
    const std::size_t chromaHeight = (h + 1) / 2;
    switch (host) {
        case HostPixels::I420: {
            const std::size_t stride = rowBytes > 0 ? std::size_t(rowBytes) : w;
            // The chroma stride is half the Y stride, rounded up, and doesn't follow from the
            // width. At width 7 with rows of 12 bytes, a chroma row has 4 samples and 2 bytes of
            // padding; with rows of 9 it has 4 samples and 1.
            return {{h, w, stride, 1},
                    {chromaHeight, chromaWidth, (stride + 1) / 2, 1},
                    {chromaHeight, chromaWidth, (stride + 1) / 2, 1}};
        }
        case HostPixels::Nv12: {
            const std::size_t stride = rowBytes > 0 ? std::size_t(rowBytes) : w;
            // A chroma row holds whole U, V pairs, so an odd stride is raised by one. At width 7 a
            // packed Y row is 7 bytes and a chroma row 8, with no padding; with rows of 11 bytes,
            // the chroma stride is 12 for 8 bytes of samples.
            return {{h, w, stride, 1}, {chromaHeight, 2 * chromaWidth, stride + (stride & 1), 2}};
        }
        default: {
            const std::size_t length = w * std::size_t(BytesPerPixel(host));
            return {{h, length, rowBytes > 0 ? std::size_t(rowBytes) : length,
                     std::size_t(BytesPerPixel(host))}};
        }
    }
}

// The packed planes laid out with their strides, the padding filled with garbage.
std::vector<std::uint8_t> WithStrides(const std::vector<std::uint8_t>& packed,
                                      const std::vector<HostPlane>& planes) {
    std::vector<std::uint8_t> frame;
    // Counts the sample bytes taken from the packed frame. It runs on across the planes, so the
    // planes must be in the order they were packed in, and packed must hold rows * rowLength bytes
    // for each.
    std::size_t from = 0;
    for (const HostPlane& plane : planes) {
        for (std::size_t row = 0; row < plane.rows; ++row) {
            frame.insert(frame.end(), packed.begin() + std::ptrdiff_t(from),
                         packed.begin() + std::ptrdiff_t(from + plane.rowLength));
            // The last row of a plane is padded too, so a plane takes rows * stride bytes in the
            // frame. A stride equal to rowLength adds nothing.
            for (std::size_t i = plane.rowLength; i < plane.stride; ++i) {
                // The garbage changes from byte to byte along a row, so a converter that reads
                // past the samples doesn't pick up a constant that could pass for picture.
                frame.push_back(static_cast<std::uint8_t>(0x5A ^ (i * 13)));
            }
            from += plane.rowLength;
        }
    }
    return frame;
}

// One packed plane flipped as FFmpeg's vflip and hflip flip it: rows, or samples in a row.
std::vector<std::uint8_t> Flipped(const std::uint8_t* plane, const HostPlane& shape, bool vertical,
                                  bool horizontal) {
    // Both the input and the result are packed: rows are found by rowLength, and the stride in the
    // shape isn't used. Passing a plane with padding would read the wrong bytes.
    std::vector<std::uint8_t> out(shape.rows * shape.rowLength);
    const std::size_t samples = shape.rowLength / shape.sampleBytes;
    for (std::size_t row = 0; row < shape.rows; ++row) {
        const std::size_t fromRow = vertical ? shape.rows - 1 - row : row;
        for (std::size_t sample = 0; sample < samples; ++sample) {
            const std::size_t fromSample = horizontal ? samples - 1 - sample : sample;
            // The bytes inside a sample keep their order. In an NV12 chroma row of 8 bytes there
            // are 4 pairs, so mirrored bytes 0 and 1 come from bytes 6 and 7, U still before V;
            // flipping single bytes would swap the two colours.
            for (std::size_t b = 0; b < shape.sampleBytes; ++b) {
                out[row * shape.rowLength + sample * shape.sampleBytes + b] =
                    plane[fromRow * shape.rowLength + fromSample * shape.sampleBytes + b];
            }
        }
    }
    return out;
}

// The host's I420 and NV12 keep every sample: each plane is copied (NV12's chroma split for an
// I420 pipe), flipped as a whole, its padding left out, the Y plane of a grown size repeating its
// last column and row.
TEST(PictureConversionTest, PlanarFramesKeepEverySampleFlippedPlaneByPlane) {
    struct Case {
        const char* name;
        PictureShape shape;
    };
    using P = NutPictureFormat;
    using H = HostPixels;
    // The number after the host format is rowBytes, and leaving it out gives packed rows. The size
    // is odd both ways, so chroma rounding plays a part in each case.
    const Case cases[] = {
        {"I420 with wider rows", {7, 5, P::I420, false, false, false, H::I420, 12}},
        {"I420 flipped", {7, 5, P::I420, true, false, false, H::I420}},
        {"I420 mirrored, wider rows", {7, 5, P::I420, false, true, false, H::I420, 9}},
        {"I420 grown even", {7, 5, P::I420, false, false, true, H::I420}},
        {"NV12 into I420, wider rows", {7, 5, P::I420, false, false, false, H::Nv12, 11}},
        {"NV12 into I420, mirrored", {7, 5, P::I420, false, true, false, H::Nv12}},
        {"NV12 into NV12, flipped, wider rows", {7, 5, P::Nv12, true, false, false, H::Nv12, 10}},
        {"NV12 into NV12, mirrored, grown even", {7, 5, P::Nv12, false, true, true, H::Nv12}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PictureShape& shape = c.shape;
        const std::vector<HostPlane> packedPlanes =
            HostPlanesOf(shape.host, shape.width, shape.height, 0);
        std::vector<std::uint8_t> packed;
        for (const HostPlane& plane : packedPlanes) {
            for (std::size_t i = 0; i < plane.rows * plane.rowLength; ++i) {
                // The size is read before the byte is added, so byte n holds n * 7 + 3: 3, 10, 17
                // and so on. A 7x5 frame has 35 + 24 = 59 bytes in either format, and since 7 is
                // odd no two of them are equal, so any misplaced byte shows.
                packed.push_back(static_cast<std::uint8_t>(packed.size() * 7 + 3));
            }
        }
        const std::vector<std::uint8_t> host = WithStrides(
            packed, HostPlanesOf(shape.host, shape.width, shape.height, shape.rowBytes));
        // This ties the layout built here to the size the converter's side computes. It has to
        // hold before Convert runs, because a shorter buffer would be read past its end.
        ASSERT_EQ(host.size(), HostFrameBytes(shape));

        // Each plane flipped; then the Y plane grown and NV12's chroma split for I420.
        std::vector<std::vector<std::uint8_t>> planes;
        const std::uint8_t* from = packed.data();
        for (const HostPlane& plane : packedPlanes) {
            // The planes are flipped packed and at their own size, before any growing, with the
            // horizontal flip dropped when the vertical one is set.
            planes.push_back(Flipped(from, plane, shape.flipVertical,
                                     shape.flipHorizontal && !shape.flipVertical));
            from += plane.rows * plane.rowLength;
        }
        const PictureSize size = PipePictureSize(shape);
        std::vector<std::uint8_t> expected;
        for (std::int32_t y = 0; y < size.height; ++y) {
            for (std::int32_t x = 0; x < size.width; ++x) {
                // The clamp repeats the last column and row of the plane already flipped. For 7x5
                // grown to 8x6, column 7 copies column 6 and row 5 copies row 4. The chroma isn't
                // grown, as its 4x3 samples already serve 8x6.
                expected.push_back(planes[0][std::size_t(std::min(y, shape.height - 1)) *
                                                 std::size_t(shape.width) +
                                             std::size_t(std::min(x, shape.width - 1))]);
            }
        }
        if (shape.host == H::Nv12 && shape.format == P::I420) {
            // The pairs are taken apart in two passes: the even bytes give the whole U plane, then
            // the odd ones the V plane, which is the order I420 has them in.
            for (std::size_t half : {0, 1}) {
                for (std::size_t i = half; i < planes[1].size(); i += 2) {
                    expected.push_back(planes[1][i]);
                }
            }
        } else {
            // Here host and pipe share their chroma layout, so the flipped planes follow as they
            // are: two for I420, one of pairs for NV12.
            for (std::size_t plane = 1; plane < planes.size(); ++plane) {
                expected.insert(expected.end(), planes[plane].begin(), planes[plane].end());
            }
        }
        std::vector<std::uint8_t> out(PipeFrameBytes(shape), 0xEE);
        PictureConverter(shape).Convert(host.data(), out.data());
        EXPECT_EQ(out, expected);
    }
}

// The packed formats are the same picture as RGBA in another order (grey an RGBA whose R, G and B
// are alike): into the RGBA pipe they become that RGBA exactly, and into I420 and YUVA what it
// becomes.
TEST(PictureConversionTest, EveryPackedFormatBecomesWhatItsRgbaBecomes) {
    constexpr std::int32_t kWidth = 9;
    constexpr std::int32_t kHeight = 7;
    struct Case {
        HostPixels host;
        const char* name;
        // Read from the packed side: the first byte of a BGRA pixel is RGBA's byte 2, the blue.
        // Only the format's first BytesPerPixel entries are used, so a -1 doesn't become an index.
        int order[4];  // the RGBA byte each of the format's bytes is; -1 none
    };
    const Case cases[] = {{HostPixels::Bgra, "BGRA", {2, 1, 0, 3}},
                          {HostPixels::Rgb24, "RGB24", {0, 1, 2, -1}},
                          {HostPixels::Bgr24, "BGR24", {2, 1, 0, -1}},
                          {HostPixels::Gray8, "GRAY8", {0, -1, -1, -1}}};
    struct Pipe {
        NutPictureFormat format;
        bool vertical;
        bool horizontal;
        bool evenSize;
    };
    const Pipe pipes[] = {{NutPictureFormat::Rgba, false, false, false},
                          {NutPictureFormat::I420, false, false, true},
                          {NutPictureFormat::I420, true, false, false},
                          {NutPictureFormat::I420, false, true, false},
                          {NutPictureFormat::Yuva420, false, true, true}};
    for (const Case& c : cases) {
        const bool grey = c.host == HostPixels::Gray8;
        std::vector<std::uint8_t> rgba(std::size_t(kWidth) * kHeight * 4);
        for (std::size_t i = 0; i < rgba.size(); ++i) {
            rgba[i] = static_cast<std::uint8_t>(i * 53 + (i >> 3));
            // A host without alpha has to come out opaque, so the RGBA picture it is compared with
            // gets 255 there.
            if (i % 4 == 3 && !HasAlpha(c.host)) rgba[i] = 255;
            // For grey, G and B repeat the pixel's R, which is already written because i goes
            // upwards: at i = 6, i - i % 4 is 4, the R of the second pixel.
            if (grey && i % 4 != 0) rgba[i] = i % 4 == 3 ? 255 : rgba[i - i % 4];
        }
        const auto bytes = std::size_t(BytesPerPixel(c.host));
        std::vector<std::uint8_t> packed(std::size_t(kWidth) * kHeight * bytes);
        for (std::size_t pixel = 0; pixel < std::size_t(kWidth) * kHeight; ++pixel) {
            for (std::size_t b = 0; b < bytes; ++b) {
                packed[pixel * bytes + b] = rgba[pixel * 4 + std::size_t(c.order[b])];
            }
        }
        // Five extra bytes make the stride no multiple of the pixel size in BGRA (36 + 5 = 41) or
        // in RGB24 (27 + 5 = 32), so rows can't be found by counting pixels.
        const std::int32_t rowBytes = kWidth * BytesPerPixel(c.host) + 5;
        const std::vector<std::uint8_t> host =
            WithStrides(packed, HostPlanesOf(c.host, kWidth, kHeight, rowBytes));
        for (const Pipe& pipe : pipes) {
            // The YUVA pipe sends the host's alpha, so hosts that have none are left out of it; of
            // the formats in the table that leaves BGRA.
            if (pipe.format == NutPictureFormat::Yuva420 && !HasAlpha(c.host)) continue;
            SCOPED_TRACE(std::string(c.name) + " into pipe format " +
                         std::to_string(int(pipe.format)) + (pipe.vertical ? ", flipped" : "") +
                         (pipe.horizontal ? ", mirrored" : ""));
            const PictureShape fromRgba{kWidth,        kHeight,         pipe.format,
                                        pipe.vertical, pipe.horizontal, pipe.evenSize};
            // Copying the shape keeps the pipe's format, flips and size alike on both sides. The
            // host's format and row length are then the one difference, so any mismatch in the
            // output comes from how the host's pixels were read.
            PictureShape fromHost = fromRgba;
            fromHost.host = c.host;
            fromHost.rowBytes = rowBytes;
            std::vector<std::uint8_t> expected(PipeFrameBytes(fromRgba));
            std::vector<std::uint8_t> out(PipeFrameBytes(fromHost), 0xEE);
            // The expected bytes come from the converter itself. For the RGBA pipe that is a plain
            // copy of the picture, so there the comparison is with the source pixels; for the
            // others it shows agreement with the RGBA path.
            PictureConverter(fromRgba).Convert(rgba.data(), expected.data());
            PictureConverter(fromHost).Convert(host.data(), out.data());
            EXPECT_EQ(out, expected);
        }
    }
}

}  // namespace
}  // namespace tessivo
