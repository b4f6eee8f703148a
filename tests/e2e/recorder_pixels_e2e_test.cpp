// Each host pixel format into each family of kinds against the real FFmpeg: the recording, decoded,
// is what FFmpeg's own conversion makes of the same host bytes (-f rawvideo -pix_fmt <format>),
// flipped as FFmpeg flips them. Lossless H.264 keeps the library's I420, FFV1 the RGBA the pipe
// carried, VP9 with keepAlpha the alpha plane. Rows wider than their pixels hold garbage that must
// not show.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "e2e/ffprobe.h"
#include "support/media_tools.h"
#include "support/recorder_settings.h"
#include "support/test_support.h"
#include "tessivo/tessivo.h"

namespace {

using tessivo::test::RunTool;
using tessivo::test::ScratchDir;
using tessivo::test::ToolPath;

const char* const kFfmpeg = tessivo::test::LibraryFfmpeg();
constexpr std::int32_t kLongestWaitMs = 240'000;

struct PixelsCase {
    const char* name;
    std::int32_t pixelFormat;
    const char* hostPixFmt;  // FFmpeg's name of the same bytes
    std::int32_t kind;
    const char* file;
    std::int32_t width;
    std::int32_t height;
    bool vertical;
    bool horizontal;
    std::int32_t extraRowBytes;  // beyond a packed row; 0: packed
    const char* decodedAs;       // yuv420p, rgba, or yuva420p for keepAlpha
    double leastPsnr;            // of every plane
};

// By name: the default printer would read the struct's padding.
void PrintTo(const PixelsCase& c, std::ostream* out) { *out << c.name; }

bool KeepsAlpha(const PixelsCase& c) { return std::string(c.decodedAs) == "yuva420p"; }

// FFmpeg's own conversion of I420 and NV12 to RGBA interpolates the chroma, which libyuv repeats:
// the two agree on smooth colour only.
bool SmoothChroma(const PixelsCase& c) {
    return std::string(c.decodedAs) == "rgba" &&
           (c.pixelFormat == TESSIVO_PIXELS_I420 || c.pixelFormat == TESSIVO_PIXELS_NV12);
}

// Gradients, R and B far apart so that a swap shows, with hard-edged boxes of saturated colour on
// top; with alpha, a transparency that changes across the frame.
std::vector<std::uint8_t> Chart(std::int32_t width, std::int32_t height, bool boxes, bool alpha) {
    std::vector<std::uint8_t> frame(std::size_t(width) * height * 4);
    const std::uint8_t colours[][3] = {{230, 20, 30}, {20, 200, 40}, {30, 40, 220}, {250, 240, 20}};
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x) {
            std::uint8_t* pixel = &frame[(std::size_t(y) * width + x) * 4];
            pixel[0] = static_cast<std::uint8_t>(255 * x / width);
            pixel[1] = static_cast<std::uint8_t>(255 * y / height);
            pixel[2] = static_cast<std::uint8_t>(255 - 255 * (x + y) / (width + height));
            pixel[3] = alpha ? static_cast<std::uint8_t>(40 + 200 * x / width) : 255;
            if (boxes && (y / 12) % 3 == 1 && (x / 16) % 2 == 1) {
                for (int c = 0; c < 3; ++c) pixel[c] = colours[(x / 32) % 4][c];
            }
        }
    }
    return frame;
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

std::string Size(std::int32_t width, std::int32_t height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

// FFmpeg's conversion of a raw frame of `from` into `to`, with a filter when given.
std::string Converted(const std::string& input, const char* from, std::int32_t width,
                      std::int32_t height, const std::string& filter, const char* to) {
    std::vector<std::string> arguments = {
        "ffmpeg", "-nostdin",          "-v", "error",        "-f", "rawvideo", "-pix_fmt", from,
        "-s",     Size(width, height), "-i", ToolPath(input)};
    if (!filter.empty()) arguments.insert(arguments.end(), {"-vf", filter});
    arguments.insert(arguments.end(), {"-f", "rawvideo", "-pix_fmt", to, "-"});
    return RunTool(arguments);
}

// One plane of a frame: its rows, and the bytes of samples in each.
struct Plane {
    std::size_t rows;
    std::size_t rowLength;
    std::size_t stride;
};

// The host's planes as the public header lays them out, rows `rowBytes` apart (0: packed).
std::vector<Plane> HostPlanes(const PixelsCase& c, std::int32_t rowBytes) {
    const auto w = std::size_t(c.width);
    const auto h = std::size_t(c.height);
    const std::size_t chromaRows = (h + 1) / 2;
    const std::size_t chromaWidth = (w + 1) / 2;
    switch (c.pixelFormat) {
        case TESSIVO_PIXELS_I420: {
            const std::size_t stride = rowBytes > 0 ? std::size_t(rowBytes) : w;
            return {{h, w, stride},
                    {chromaRows, chromaWidth, (stride + 1) / 2},
                    {chromaRows, chromaWidth, (stride + 1) / 2}};
        }
        case TESSIVO_PIXELS_NV12: {
            const std::size_t stride = rowBytes > 0 ? std::size_t(rowBytes) : w;
            return {{h, w, stride}, {chromaRows, 2 * chromaWidth, stride + (stride & 1)}};
        }
        default: {
            const std::size_t bytes = c.pixelFormat == TESSIVO_PIXELS_GRAY8   ? 1
                                      : c.pixelFormat == TESSIVO_PIXELS_RGB24 ? 3
                                      : c.pixelFormat == TESSIVO_PIXELS_BGR24 ? 3
                                                                              : 4;
            return {{h, w * bytes, rowBytes > 0 ? std::size_t(rowBytes) : w * bytes}};
        }
    }
}

// The packed frame with each row `stride` apart, the bytes between full of garbage.
std::vector<std::uint8_t> WithStrides(const std::string& packed, const std::vector<Plane>& planes) {
    std::vector<std::uint8_t> frame;
    std::size_t from = 0;
    for (const Plane& plane : planes) {
        for (std::size_t row = 0; row < plane.rows; ++row) {
            frame.insert(frame.end(), packed.begin() + std::ptrdiff_t(from),
                         packed.begin() + std::ptrdiff_t(from + plane.rowLength));
            for (std::size_t i = plane.rowLength; i < plane.stride; ++i) {
                frame.push_back(static_cast<std::uint8_t>(i % 2 ? 255 : 0));
            }
            from += plane.rowLength;
        }
    }
    return frame;
}

// The planes of a decoded frame of width x height in `format`, each row `rowLength` bytes.
std::vector<Plane> DecodedPlanes(const std::string& format, std::int32_t width,
                                 std::int32_t height) {
    const auto w = std::size_t(width);
    const auto h = std::size_t(height);
    if (format == "rgba") return {{h, w * 4, w * 4}};
    const Plane luma{h, w, w};
    const Plane chroma{(h + 1) / 2, (w + 1) / 2, (w + 1) / 2};
    if (format == "yuv420p") return {luma, chroma, chroma};
    return {luma, chroma, chroma, luma};
}

// The PSNR of each plane of the recording against FFmpeg's conversion, whose planes are the
// picture's size; the recording's may be larger, grown to an even size: their top left counts.
std::vector<double> PlanePsnrs(const std::string& converted, const std::vector<Plane>& planes,
                               const std::string& recorded, const std::vector<Plane>& grown) {
    std::vector<double> psnrs;
    std::size_t convertedAt = 0;
    std::size_t recordedAt = 0;
    for (std::size_t p = 0; p < planes.size(); ++p) {
        double squares = 0;
        for (std::size_t row = 0; row < planes[p].rows; ++row) {
            for (std::size_t i = 0; i < planes[p].rowLength; ++i) {
                const double d =
                    double(std::uint8_t(converted[convertedAt + row * planes[p].rowLength + i])) -
                    double(std::uint8_t(recorded[recordedAt + row * grown[p].rowLength + i]));
                squares += d * d;
            }
        }
        const double mean = squares / double(planes[p].rows * planes[p].rowLength);
        psnrs.push_back(mean == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mean));
        convertedAt += planes[p].rows * planes[p].rowLength;
        recordedAt += grown[p].rows * grown[p].rowLength;
    }
    return psnrs;
}

class RecorderPixelsE2e : public ::testing::TestWithParam<PixelsCase> {};

TEST_P(RecorderPixelsE2e, EachFormatIsRecordedAsFfmpegConvertsIt) {
    const PixelsCase& c = GetParam();
    ScratchDir scratch;
    const std::vector<std::uint8_t> chart =
        Chart(c.width, c.height, !SmoothChroma(c), KeepsAlpha(c));
    const std::string chartFile = scratch.File("chart.rgba");
    WriteFile(chartFile, std::string(chart.begin(), chart.end()));
    const std::string packed = Converted(chartFile, "rgba", c.width, c.height, "", c.hostPixFmt);
    const std::vector<Plane> packedPlanes = HostPlanes(c, 0);
    std::size_t packedBytes = 0;
    for (const Plane& plane : packedPlanes) packedBytes += plane.rows * plane.rowLength;
    ASSERT_EQ(packed.size(), packedBytes) << "the header's layout is FFmpeg's " << c.hostPixFmt;
    const std::string hostFile = scratch.File("host.raw");
    WriteFile(hostFile, packed);

    const std::string filter = c.vertical ? "vflip" : c.horizontal ? "hflip" : "";
    const std::string expected =
        Converted(hostFile, c.hostPixFmt, c.width, c.height, filter, c.decodedAs);

    std::int32_t rowBytes = 0;
    if (c.extraRowBytes > 0) {
        rowBytes = std::int32_t(packedPlanes[0].rowLength) + c.extraRowBytes;
    }
    const std::vector<std::uint8_t> host = WithStrides(packed, HostPlanes(c, rowBytes));
    const std::string output = scratch.File(c.file);
    TessivoRecorderSettings settings =
        tessivo::test::RecorderSettings(kFfmpeg, output.c_str(), c.width, c.height);
    settings.encoderKind = c.kind;
    settings.pixelFormat = c.pixelFormat;
    settings.rowBytes = rowBytes;
    settings.flipVertical = c.vertical ? 1 : 0;
    settings.flipHorizontal = c.horizontal ? 1 : 0;
    settings.keepAlpha = KeepsAlpha(c) ? 1 : 0;
    // Enough bits that VP9's loss stays below the difference a wrong conversion makes, with the
    // older libvpx of the Windows FFmpeg too, which spends a bit rate by the frame rate: a rate,
    // else libvpx takes the microsecond time base for a million frames a second.
    if (KeepsAlpha(c)) {
        settings = tessivo::test::WithRate(settings, 30, 1);
        settings.videoBitrateKbps = 8000;
    }
    void* recorder = Tessivo_StartRecorder(&settings);
    ASSERT_NE(recorder, nullptr);
    ASSERT_EQ(Tessivo_RecordVideoFrame(recorder, host.data(), 0), 1);
    ASSERT_EQ(Tessivo_StopRecorder(recorder), 1);
    ASSERT_EQ(Tessivo_WaitForExit(recorder, kLongestWaitMs), 1);
    Tessivo_CleanRecorder(recorder);
    const auto video = tessivo::test::ProbeVideo(output);
    ASSERT_TRUE(video);
    const std::string recorded =
        tessivo::test::DecodeVideo(output, c.decodedAs, KeepsAlpha(c) ? "libvpx-vp9" : "");

    const std::vector<Plane> shown = DecodedPlanes(c.decodedAs, c.width, c.height);
    const std::vector<Plane> decoded = DecodedPlanes(c.decodedAs, video->width, video->height);
    std::size_t shownBytes = 0;
    std::size_t decodedBytes = 0;
    for (std::size_t p = 0; p < shown.size(); ++p) {
        shownBytes += shown[p].rows * shown[p].rowLength;
        decodedBytes += decoded[p].rows * decoded[p].rowLength;
    }
    ASSERT_EQ(expected.size(), shownBytes);
    ASSERT_EQ(recorded.size(), decodedBytes);
    const std::vector<double> psnrs = PlanePsnrs(expected, shown, recorded, decoded);
    for (std::size_t p = 0; p < psnrs.size(); ++p) {
        EXPECT_GE(psnrs[p], c.leastPsnr) << "plane " << p;
    }
}

// The I420 kinds' conversion of RGB is libyuv's, as near FFmpeg's as FFmpeg's own conversions of
// its RGB formats are to each other; grey's nearer, and a host's I420 and NV12 come out exactly.
// FFV1 keeps the RGBA of the pipe: the packed formats exactly, I420 and NV12 as libyuv reads them.
// VP9 is lossy, its alpha plane too. FFmpeg converts RGB to I420 at an odd size with chroma samples
// that drift from the pairs of pixels they stand for: odd sizes go where the samples are the host's
// own.
const PixelsCase kCases[] = {
    {"Bgra", TESSIVO_PIXELS_BGRA, "bgra", TESSIVO_ENCODER_H264_LOSSLESS, "bgra.mkv", 128, 96, false,
     false, 0, "yuv420p", 40},
    {"BgraMirroredWideRows", TESSIVO_PIXELS_BGRA, "bgra", TESSIVO_ENCODER_H264_LOSSLESS, "bgra.mkv",
     128, 96, false, true, 12, "yuv420p", 40},
    {"Rgb24Flipped", TESSIVO_PIXELS_RGB24, "rgb24", TESSIVO_ENCODER_H264_LOSSLESS, "rgb.mkv", 128,
     96, true, false, 0, "yuv420p", 40},
    {"Bgr24MirroredWideRows", TESSIVO_PIXELS_BGR24, "bgr24", TESSIVO_ENCODER_H264_LOSSLESS,
     "bgr.mkv", 128, 96, false, true, 5, "yuv420p", 40},
    {"Gray8OddMirroredWideRows", TESSIVO_PIXELS_GRAY8, "gray", TESSIVO_ENCODER_H264_LOSSLESS,
     "gray.mkv", 129, 95, false, true, 3, "yuv420p", 45},
    {"I420AsItIs", TESSIVO_PIXELS_I420, "yuv420p", TESSIVO_ENCODER_H264_LOSSLESS, "i420.mkv", 128,
     96, false, false, 0, "yuv420p", 99},
    {"I420OddFlippedWideRows", TESSIVO_PIXELS_I420, "yuv420p", TESSIVO_ENCODER_H264_LOSSLESS,
     "i420.mkv", 129, 95, true, false, 6, "yuv420p", 99},
    {"Nv12WideRows", TESSIVO_PIXELS_NV12, "nv12", TESSIVO_ENCODER_H264_LOSSLESS, "nv12.mkv", 128,
     96, false, false, 4, "yuv420p", 99},
    {"Nv12OddMirrored", TESSIVO_PIXELS_NV12, "nv12", TESSIVO_ENCODER_H264_LOSSLESS, "nv12.mkv", 129,
     95, false, true, 0, "yuv420p", 99},
    {"Ffv1RgbaFlippedWideRows", TESSIVO_PIXELS_RGBA, "rgba", TESSIVO_ENCODER_FFV1, "rgba.mkv", 128,
     96, true, false, 8, "rgba", 99},
    {"Ffv1BgraOdd", TESSIVO_PIXELS_BGRA, "bgra", TESSIVO_ENCODER_FFV1, "bgra.mkv", 129, 95, false,
     false, 0, "rgba", 99},
    {"Ffv1Rgb24Mirrored", TESSIVO_PIXELS_RGB24, "rgb24", TESSIVO_ENCODER_FFV1, "rgb.mkv", 128, 96,
     false, true, 0, "rgba", 99},
    {"Ffv1Bgr24OddWideRows", TESSIVO_PIXELS_BGR24, "bgr24", TESSIVO_ENCODER_FFV1, "bgr.mkv", 129,
     95, false, false, 1, "rgba", 99},
    {"Ffv1Gray8OddFlipped", TESSIVO_PIXELS_GRAY8, "gray", TESSIVO_ENCODER_FFV1, "gray.mkv", 129, 95,
     true, false, 0, "rgba", 99},
    {"Ffv1I420WideRows", TESSIVO_PIXELS_I420, "yuv420p", TESSIVO_ENCODER_FFV1, "i420.mkv", 128, 96,
     false, false, 2, "rgba", 40},
    {"Ffv1Nv12Mirrored", TESSIVO_PIXELS_NV12, "nv12", TESSIVO_ENCODER_FFV1, "nv12.mkv", 128, 96,
     false, true, 0, "rgba", 40},
    {"Vp9AlphaFromRgba", TESSIVO_PIXELS_RGBA, "rgba", TESSIVO_ENCODER_VP9, "rgba.webm", 128, 96,
     false, false, 0, "yuva420p", 36},
    {"Vp9AlphaFromBgraMirroredWideRows", TESSIVO_PIXELS_BGRA, "bgra", TESSIVO_ENCODER_VP9,
     "bgra.webm", 128, 96, false, true, 4, "yuva420p", 36},
};

INSTANTIATE_TEST_SUITE_P(Formats, RecorderPixelsE2e, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
