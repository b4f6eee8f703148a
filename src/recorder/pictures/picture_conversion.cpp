#include "recorder/pictures/picture_conversion.h"

#include <libyuv/convert.h>
#include <libyuv/planar_functions.h>

#include <algorithm>
#include <cstring>

namespace tessivo {
namespace {

// Rows mirrored and converted at a time: even, so that each batch holds whole chroma rows, and
// few, so that the batch stays in the cache between its two passes.
constexpr std::int32_t kMirroredRows = 16;
// One thread converts 2160p in 3.0 to 4.7 ms (docs/PERFORMANCE.md), a fifth of a 60 fps period or
// more. Frames larger than 1440p go in strips of about 2 megapixels each, on a few threads.
constexpr std::uint64_t kLargestUnsplitPixels = 2560 * 1440;
constexpr std::uint64_t kStripPixels = 2'000'000;
constexpr int kMostStrips = 4;

struct Planes {
    std::uint8_t* y;
    std::uint8_t* u;
    std::uint8_t* v;
    std::uint8_t* a;  // null without an alpha plane; its stride is the Y plane's
    std::int32_t yStride;
    std::int32_t chromaStride;
};

std::uint64_t ChromaWidth(PictureSize size) { return (std::uint64_t(size.width) + 1) / 2; }
std::uint64_t ChromaHeight(PictureSize size) { return (std::uint64_t(size.height) + 1) / 2; }

std::int32_t Even(std::int32_t length) { return length + (length & 1); }

std::uint64_t LumaBytes(PictureSize size) {
    return std::uint64_t(size.width) * std::uint64_t(size.height);
}

bool HasAlphaPlane(NutPictureFormat format) { return format == NutPictureFormat::Yuva420; }

// The planes of a pipe frame. Growing an odd size to the even one leaves the chroma planes as they
// were, rounded up.
Planes PlanesOf(PictureSize size, NutPictureFormat format, std::uint8_t* frame) {
    const std::uint64_t lumaBytes = LumaBytes(size);
    const std::uint64_t chromaBytes = ChromaWidth(size) * ChromaHeight(size);
    Planes planes{};
    planes.y = frame;
    planes.u = frame + lumaBytes;
    planes.v = frame + lumaBytes + chromaBytes;
    planes.a = HasAlphaPlane(format) ? frame + lumaBytes + 2 * chromaBytes : nullptr;
    planes.yStride = size.width;
    planes.chromaStride = static_cast<std::int32_t>(ChromaWidth(size));
    return planes;
}

// The planes from output row `row` on, which is even.
Planes PlanesFrom(const Planes& planes, std::int32_t row) {
    const std::int32_t chromaRow = row / 2;
    Planes from = planes;
    from.y += std::size_t(row) * planes.yStride;
    from.u += std::size_t(chromaRow) * planes.chromaStride;
    from.v += std::size_t(chromaRow) * planes.chromaStride;
    if (from.a != nullptr) from.a += std::size_t(row) * planes.yStride;
    return from;
}

// In memory RGBA is R, G, B, A byte by byte: what libyuv names ABGR, after the order of a
// little-endian 32-bit word. libyuv's BT.601 limited-range matrix is FFmpeg's default for RGB to
// yuv420p; a negative height reads the rows bottom up, which is the vertical flip for nothing.
// The alpha byte is the fourth in either order, so libyuv's ARGB names do for it too.
void ToPlanes(const std::uint8_t* rgba, std::int32_t rgbaStride, const Planes& planes,
              std::int32_t width, std::int32_t height) {
    libyuv::ABGRToI420(rgba, rgbaStride, planes.y, planes.yStride, planes.u, planes.chromaStride,
                       planes.v, planes.chromaStride, width, height);
    if (planes.a != nullptr) {
        libyuv::ARGBExtractAlpha(rgba, rgbaStride, planes.a, planes.yStride, width, height);
    }
}

// Repeats the last column and row of a plane that holds `shown` up to the plane's even `size`.
void RepeatPlaneEdges(std::uint8_t* plane, PictureSize shown, PictureSize size) {
    if (size.width != shown.width) {
        for (std::int32_t row = 0; row < shown.height; ++row) {
            std::uint8_t* rowEnd = plane + std::size_t(row) * size.width + shown.width;
            rowEnd[0] = rowEnd[-1];
        }
    }
    if (size.height != shown.height) {
        std::uint8_t* lastRow = plane + std::size_t(shown.height) * size.width;
        std::memcpy(lastRow, lastRow - size.width, std::size_t(size.width));
    }
}

}  // namespace

PictureSize PipePictureSize(const PictureShape& shape) {
    if (shape.format == NutPictureFormat::Rgba || !shape.evenSize) {
        return {shape.width, shape.height};
    }
    return {Even(shape.width), Even(shape.height)};
}

std::uint64_t PipeFrameBytes(const PictureShape& shape) {
    if (shape.format == NutPictureFormat::Rgba) {
        return std::uint64_t(std::uint32_t(shape.width)) * std::uint32_t(shape.height) * 4;
    }
    const PictureSize size = PipePictureSize(shape);
    const std::uint64_t alphaBytes = HasAlphaPlane(shape.format) ? LumaBytes(size) : 0;
    return LumaBytes(size) + 2 * ChromaWidth(size) * ChromaHeight(size) + alphaBytes;
}

std::uint64_t HostFrameBytes(const PictureShape& shape) {
    return HostLayoutOf(shape.host, shape.width, shape.height, shape.rowBytes).frameBytes;
}

// FFmpeg's filters flip and pad an RGBA pipe's frames.
bool PipeTakesHostFrame(const PictureShape& shape) {
    return shape.format == NutPictureFormat::Rgba && shape.host == HostPixels::Rgba &&
           HostFrameBytes(shape) == PipeFrameBytes(shape);
}

int ConversionStrips(const PictureShape& shape, unsigned cores) {
    const std::uint64_t pixels = std::uint64_t(shape.width) * std::uint64_t(shape.height);
    if (shape.format == NutPictureFormat::Rgba || pixels <= kLargestUnsplitPixels) return 1;
    std::uint64_t strips = std::min<std::uint64_t>(kMostStrips, pixels / kStripPixels);
    if (cores > 0) strips = std::min<std::uint64_t>(strips, cores);
    return static_cast<int>(std::max<std::uint64_t>(strips, 1));
}

PictureConverter::PictureConverter(const PictureShape& shape, int strips) : shape_(shape) {
    if (shape.format == NutPictureFormat::Rgba) return;
    // Strips of an even number of rows, as many as there are pairs of rows at most.
    strips_ = std::clamp(strips, 1, std::max(1, shape.height / 2));
    const std::int32_t pairs = (shape.height + 1) / 2;
    stripRows_ = 2 * ((pairs + strips_ - 1) / strips_);
    if (shape.flipHorizontal && !shape.flipVertical) {
        mirroredRows_.reset(
            new std::uint8_t[std::size_t(shape.width) * 4 * kMirroredRows * std::size_t(strips_)]);
    }
    if (strips_ > 1) crew_ = std::make_unique<StripCrew>(strips_ - 1);
}

void PictureConverter::Convert(const std::uint8_t* rgba, std::uint8_t* out) {
    if (shape_.format == NutPictureFormat::Rgba) {
        std::memcpy(out, rgba, PipeFrameBytes(shape_));
        return;
    }
    Frame frame{this, rgba, out};
    if (crew_) {
        crew_->Run(&PictureConverter::ConvertStrip, &frame);
    } else {
        ConvertStrip(&frame, 0);
    }
    RepeatLastColumnAndRow(out);
}

void PictureConverter::ConvertStrip(void* frame, int strip) {
    const Frame& f = *static_cast<const Frame*>(frame);
    PictureConverter& self = *f.converter;
    const std::int32_t firstRow = std::min(self.shape_.height, strip * self.stripRows_);
    const std::int32_t endRow = std::min(self.shape_.height, firstRow + self.stripRows_);
    if (firstRow == endRow) return;
    if (self.mirroredRows_) {
        self.ConvertMirrored(f.rgba, f.out, firstRow, endRow, strip);
    } else {
        self.ConvertRows(f.rgba, f.out, firstRow, endRow);
    }
}

// Flipped vertically, output rows [firstRow, endRow) are the source's rows [height - endRow,
// height - firstRow), read bottom up.
void PictureConverter::ConvertRows(const std::uint8_t* rgba, std::uint8_t* out,
                                   std::int32_t firstRow, std::int32_t endRow) {
    const std::int32_t rgbaStride = shape_.width * 4;
    const std::int32_t rows = endRow - firstRow;
    const std::int32_t sourceRow = shape_.flipVertical ? shape_.height - endRow : firstRow;
    ToPlanes(rgba + std::size_t(sourceRow) * rgbaStride, rgbaStride,
             PlanesFrom(PlanesOf(PipePictureSize(shape_), shape_.format, out), firstRow),
             shape_.width, shape_.flipVertical ? -rows : rows);
}

void PictureConverter::ConvertMirrored(const std::uint8_t* rgba, std::uint8_t* out,
                                       std::int32_t firstRow, std::int32_t endRow, int strip) {
    const std::int32_t rgbaStride = shape_.width * 4;
    const Planes planes = PlanesOf(PipePictureSize(shape_), shape_.format, out);
    std::uint8_t* mirrored =
        mirroredRows_.get() + std::size_t(strip) * std::size_t(rgbaStride) * kMirroredRows;
    for (std::int32_t row = firstRow; row < endRow; row += kMirroredRows) {
        const std::int32_t rows = std::min(kMirroredRows, endRow - row);
        // Mirroring a pixel keeps its four bytes in order, whatever libyuv calls them.
        libyuv::ARGBMirror(rgba + std::size_t(row) * rgbaStride, rgbaStride, mirrored, rgbaStride,
                           shape_.width, rows);
        ToPlanes(mirrored, rgbaStride, PlanesFrom(planes, row), shape_.width, rows);
    }
}

// libyuv has made the chroma of an odd last column or row from that column or row alone, which is
// what the repeated one averages to: only the Y plane grows, and the alpha plane with it.
void PictureConverter::RepeatLastColumnAndRow(std::uint8_t* out) const {
    const PictureSize size = PipePictureSize(shape_);
    const PictureSize shown{shape_.width, shape_.height};
    if (size.width == shown.width && size.height == shown.height) return;
    const Planes planes = PlanesOf(size, shape_.format, out);
    RepeatPlaneEdges(planes.y, shown, size);
    if (planes.a != nullptr) RepeatPlaneEdges(planes.a, shown, size);
}

}  // namespace tessivo
