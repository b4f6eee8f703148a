#include "recorder/pictures/picture_conversion.h"

#include <algorithm>
#include <cstring>

namespace tessivo {
namespace {

// Rows mirrored (or made RGBA from grey) and converted at a time: even, so that each batch holds
// whole chroma rows, and few, so that the batch stays in the cache between its two passes.
constexpr std::int32_t kBatchRows = 16;
// One thread converts 2160p in 3.0 to 4.7 ms (docs/PERFORMANCE.md), a fifth of a 60 fps period or
// more. Frames larger than 1440p go in strips of about 2 megapixels each, on a few threads.
constexpr std::uint64_t kLargestUnsplitPixels = 2560 * 1440;
constexpr std::uint64_t kStripPixels = 2'000'000;
constexpr int kMostStrips = 4;

std::uint64_t ChromaWidth(PictureSize size) { return (std::uint64_t(size.width) + 1) / 2; }
std::uint64_t ChromaHeight(PictureSize size) { return (std::uint64_t(size.height) + 1) / 2; }

std::int32_t Even(std::int32_t length) { return length + (length & 1); }

std::uint64_t LumaBytes(PictureSize size) {
    return std::uint64_t(size.width) * std::uint64_t(size.height);
}

bool HasAlphaPlane(NutPictureFormat format) { return format == NutPictureFormat::Yuva420; }

// The planes of a pipe frame. Growing an odd size to the even one leaves the chroma planes as they
// were, rounded up. NV12's interleaved chroma plane is I420's two side by side.
PipePlanes PlanesOf(PictureSize size, NutPictureFormat format, std::uint8_t* frame) {
    const std::uint64_t lumaBytes = LumaBytes(size);
    const std::uint64_t chromaBytes = ChromaWidth(size) * ChromaHeight(size);
    PipePlanes planes;
    planes.y = frame;
    planes.u = frame + lumaBytes;
    planes.yStride = size.width;
    planes.chromaStride = static_cast<std::int32_t>(ChromaWidth(size));
    if (format == NutPictureFormat::Nv12) {
        planes.chromaStride *= 2;
        return planes;
    }
    planes.v = frame + lumaBytes + chromaBytes;
    planes.a = HasAlphaPlane(format) ? frame + lumaBytes + 2 * chromaBytes : nullptr;
    return planes;
}

// The planes from output row `row` on, which is even.
PipePlanes PlanesFrom(const PipePlanes& planes, std::int32_t row) {
    const std::size_t chromaOffset = std::size_t(row / 2) * std::size_t(planes.chromaStride);
    PipePlanes from = planes;
    from.y += std::size_t(row) * planes.yStride;
    from.u += chromaOffset;
    if (from.v != nullptr) from.v += chromaOffset;
    if (from.a != nullptr) from.a += std::size_t(row) * planes.yStride;
    return from;
}

// Whether a frame of `host` is, packed, byte for byte a pipe frame of `pipe` of the same size.
bool SameLayout(HostPixels host, NutPictureFormat pipe) {
    return (host == HostPixels::Rgba && pipe == NutPictureFormat::Rgba) ||
           (host == HostPixels::I420 && pipe == NutPictureFormat::I420) ||
           (host == HostPixels::Nv12 && pipe == NutPictureFormat::Nv12);
}

bool HasPackedRows(const PictureShape& shape) {
    return shape.rowBytes == 0 ||
           std::uint64_t(shape.rowBytes) ==
               std::uint64_t(std::uint32_t(shape.width)) * BytesPerPixel(shape.host);
}

std::size_t RgbaRowBytes(std::int32_t width) { return std::size_t(std::uint32_t(width)) * 4; }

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

// FFmpeg's filters flip and pad an RGBA pipe's frames; the library flips and grows the others'.
bool PipeTakesHostFrame(const PictureShape& shape) {
    if (!SameLayout(shape.host, shape.format) || !HasPackedRows(shape)) return false;
    if (shape.format == NutPictureFormat::Rgba) return true;
    const PictureSize size = PipePictureSize(shape);
    return !shape.flipVertical && !shape.flipHorizontal && size.width == shape.width &&
           size.height == shape.height;
}

int ConversionStrips(const PictureShape& shape, unsigned cores) {
    const std::uint64_t pixels = std::uint64_t(shape.width) * std::uint64_t(shape.height);
    if (shape.format == NutPictureFormat::Rgba || pixels <= kLargestUnsplitPixels) return 1;
    std::uint64_t strips = std::min<std::uint64_t>(kMostStrips, pixels / kStripPixels);
    if (cores > 0) strips = std::min<std::uint64_t>(strips, cores);
    return static_cast<int>(std::max<std::uint64_t>(strips, 1));
}

PictureConverter::PictureConverter(const PictureShape& shape, int strips)
    : shape_(shape),
      hostLayout_(HostLayoutOf(shape.host, shape.width, shape.height, shape.rowBytes)),
      takesHostFrame_(PipeTakesHostFrame(shape)) {
    // Neither an RGBA frame nor one that is the pipe's already is ever split.
    if (shape.format == NutPictureFormat::Rgba || takesHostFrame_) return;
    // Strips of an even number of rows, as many as there are pairs of rows at most.
    strips_ = std::clamp(strips, 1, std::max(1, shape.height / 2));
    const std::int32_t pairs = (shape.height + 1) / 2;
    stripRows_ = 2 * ((pairs + strips_ - 1) / strips_);
    mirrors_ = shape.flipHorizontal && !shape.flipVertical;
    if (mirrors_) {
        mirroredLayout_ = HostLayoutOf(shape.host, shape.width, kBatchRows, 0);
        scratchBytes_ += mirroredLayout_.frameBytes;
    }
    if (shape.host == HostPixels::Gray8) scratchBytes_ += RgbaRowBytes(shape.width) * kBatchRows;
    if (scratchBytes_ > 0) scratch_.reset(new std::uint8_t[scratchBytes_ * std::size_t(strips_)]);
    if (strips_ > 1) crew_ = std::make_unique<StripCrew>(strips_ - 1);
}

void PictureConverter::Convert(const std::uint8_t* frame, std::uint8_t* out) {
    if (takesHostFrame_) {
        std::memcpy(out, frame, PipeFrameBytes(shape_));
        return;
    }
    if (shape_.format == NutPictureFormat::Rgba) {
        HostRowsToRgba(shape_.host, HostRowsOf(frame, hostLayout_, shape_.host, shape_.height), out,
                       static_cast<std::int32_t>(RgbaRowBytes(shape_.width)), shape_.width,
                       shape_.height);
        return;
    }
    Frame converted{this, frame, out};
    if (crew_) {
        crew_->Run(&PictureConverter::ConvertStrip, &converted);
    } else {
        ConvertStrip(&converted, 0);
    }
    RepeatLastColumnAndRow(out);
}

void PictureConverter::ConvertStrip(void* frame, int strip) {
    const Frame& f = *static_cast<const Frame*>(frame);
    PictureConverter& self = *f.converter;
    const std::int32_t firstRow = std::min(self.shape_.height, strip * self.stripRows_);
    const std::int32_t endRow = std::min(self.shape_.height, firstRow + self.stripRows_);
    if (firstRow == endRow) return;
    self.ConvertRows(f.host, f.out, firstRow, endRow, strip);
}

void PictureConverter::ConvertRows(const std::uint8_t* host, std::uint8_t* out,
                                   std::int32_t firstRow, std::int32_t endRow, int strip) {
    const std::int32_t batch = scratch_ ? kBatchRows : endRow - firstRow;
    for (std::int32_t row = firstRow; row < endRow; row += batch) {
        ConvertBatch(host, out, row, std::min(batch, endRow - row), strip);
    }
}

// Flipped vertically, output rows [row, row + rows) are the host's rows [height - row - rows,
// height - row), read bottom up; each plane is flipped as a whole, its chroma rows with it.
HostRows PictureConverter::SourceRows(const std::uint8_t* host, std::int32_t row,
                                      std::int32_t rows) const {
    const std::int32_t endRow = row + rows;
    const auto chromaRows = static_cast<std::int32_t>(hostLayout_.chromaRows);
    const std::int32_t lumaRow = shape_.flipVertical ? shape_.height - endRow : row;
    const std::int32_t chromaRow = shape_.flipVertical ? chromaRows - (endRow + 1) / 2 : row / 2;
    HostRows from = HostRowsOf(host, hostLayout_, shape_.host, shape_.height);
    from.rows += std::size_t(lumaRow) * std::size_t(from.stride);
    const std::size_t chromaOffset = std::size_t(chromaRow) * std::size_t(from.chromaStride);
    if (from.u != nullptr) from.u += chromaOffset;
    if (from.v != nullptr) from.v += chromaOffset;
    return from;
}

// The host's rows, mirrored into the scratch first when the picture is; grey is made RGBA in the
// scratch, from which libyuv has the limited-range Y that FFmpeg makes of it.
void PictureConverter::ConvertBatch(const std::uint8_t* host, std::uint8_t* out, std::int32_t row,
                                    std::int32_t rows, int strip) {
    HostRows from = SourceRows(host, row, rows);
    std::int32_t height = shape_.flipVertical ? -rows : rows;
    std::uint8_t* scratch =
        scratch_ ? scratch_.get() + std::size_t(strip) * scratchBytes_ : nullptr;
    if (mirrors_) {
        const ScratchRows mirrored =
            ScratchRowsOf(scratch, mirroredLayout_, shape_.host, kBatchRows);
        MirrorHostRows(shape_.host, from, mirrored, shape_.width, rows);
        from = Unchanging(mirrored);
        scratch += mirroredLayout_.frameBytes;
    }
    HostPixels format = shape_.host;
    if (format == HostPixels::Gray8) {
        const auto stride = static_cast<std::int32_t>(RgbaRowBytes(shape_.width));
        HostRowsToRgba(format, from, scratch, stride, shape_.width, height);
        from = HostRows{scratch, nullptr, nullptr, stride, 0};
        height = rows;
        format = HostPixels::Rgba;
    }
    const PipePlanes planes =
        PlanesFrom(PlanesOf(PipePictureSize(shape_), shape_.format, out), row);
    HostRowsToPlanes(format, from, planes, shape_.format == NutPictureFormat::Nv12, shape_.width,
                     height);
}

// libyuv has made the chroma of an odd last column or row from that column or row alone, which is
// what the repeated one averages to: only the Y plane grows, and the alpha plane with it.
void PictureConverter::RepeatLastColumnAndRow(std::uint8_t* out) const {
    const PictureSize size = PipePictureSize(shape_);
    const PictureSize shown{shape_.width, shape_.height};
    if (size.width == shown.width && size.height == shown.height) return;
    const PipePlanes planes = PlanesOf(size, shape_.format, out);
    RepeatPlaneEdges(planes.y, shown, size);
    if (planes.a != nullptr) RepeatPlaneEdges(planes.a, shown, size);
}

}  // namespace tessivo
