#include "recorder/pictures/host_rows.h"

#include <libyuv/convert.h>
#include <libyuv/convert_argb.h>
#include <libyuv/convert_from_argb.h>
#include <libyuv/planar_functions.h>

namespace tessivo {

// libyuv names a pixel's bytes after a little-endian word, the last byte first: its ARGB is B, G,
// R, A in memory, its ABGR R, G, B, A, its RGB24 B, G, R and its RAW R, G, B. So the host's RGBA
// is libyuv's ABGR, BGRA its ARGB, RGB24 its RAW and BGR24 its RGB24.

namespace {

template <typename Byte>
PlaneRows<Byte> RowsOf(Byte* frame, const HostFrameLayout& layout, HostPixels format,
                       std::int32_t rows) {
    PlaneRows<Byte> planes;
    planes.rows = frame;
    planes.stride = static_cast<std::int32_t>(layout.rowBytes);
    if (!IsPlanar(format)) return planes;
    planes.chromaStride = static_cast<std::int32_t>(layout.chromaRowBytes);
    planes.u = frame + layout.rowBytes * std::uint64_t(rows);
    if (format == HostPixels::I420) planes.v = planes.u + layout.chromaRowBytes * layout.chromaRows;
    return planes;
}

// The alpha byte is the fourth in both RGBA and BGRA, so libyuv's ARGB name does for either.
void ExtractAlpha(const HostRows& from, const PipePlanes& to, std::int32_t width,
                  std::int32_t height) {
    if (to.a == nullptr) return;
    libyuv::ARGBExtractAlpha(from.rows, from.stride, to.a, to.yStride, width, height);
}

}  // namespace

HostRows HostRowsOf(const std::uint8_t* frame, const HostFrameLayout& layout, HostPixels format,
                    std::int32_t rows) {
    return RowsOf(frame, layout, format, rows);
}

ScratchRows ScratchRowsOf(std::uint8_t* frame, const HostFrameLayout& layout, HostPixels format,
                          std::int32_t rows) {
    return RowsOf(frame, layout, format, rows);
}

HostRows Unchanging(const ScratchRows& rows) {
    return {rows.rows, rows.u, rows.v, rows.stride, rows.chromaStride};
}

void HostRowsToPlanes(HostPixels format, const HostRows& from, const PipePlanes& to, bool nv12,
                      std::int32_t width, std::int32_t height) {
    switch (format) {
        case HostPixels::Rgba:
        case HostPixels::Gray8:  // as the RGBA it has become
            libyuv::ABGRToI420(from.rows, from.stride, to.y, to.yStride, to.u, to.chromaStride,
                               to.v, to.chromaStride, width, height);
            ExtractAlpha(from, to, width, height);
            return;
        case HostPixels::Bgra:
            libyuv::ARGBToI420(from.rows, from.stride, to.y, to.yStride, to.u, to.chromaStride,
                               to.v, to.chromaStride, width, height);
            ExtractAlpha(from, to, width, height);
            return;
        case HostPixels::Rgb24:
            libyuv::RAWToI420(from.rows, from.stride, to.y, to.yStride, to.u, to.chromaStride, to.v,
                              to.chromaStride, width, height);
            return;
        case HostPixels::Bgr24:
            libyuv::RGB24ToI420(from.rows, from.stride, to.y, to.yStride, to.u, to.chromaStride,
                                to.v, to.chromaStride, width, height);
            return;
        case HostPixels::I420:
            libyuv::I420Copy(from.rows, from.stride, from.u, from.chromaStride, from.v,
                             from.chromaStride, to.y, to.yStride, to.u, to.chromaStride, to.v,
                             to.chromaStride, width, height);
            return;
        case HostPixels::Nv12:
            if (nv12) {
                libyuv::NV12Copy(from.rows, from.stride, from.u, from.chromaStride, to.y,
                                 to.yStride, to.u, to.chromaStride, width, height);
            } else {
                libyuv::NV12ToI420(from.rows, from.stride, from.u, from.chromaStride, to.y,
                                   to.yStride, to.u, to.chromaStride, to.v, to.chromaStride, width,
                                   height);
            }
            return;
    }
}

void HostRowsToRgba(HostPixels format, const HostRows& from, std::uint8_t* rgba,
                    std::int32_t rgbaStride, std::int32_t width, std::int32_t height) {
    switch (format) {
        case HostPixels::Rgba:
            libyuv::ARGBCopy(from.rows, from.stride, rgba, rgbaStride, width, height);
            return;
        case HostPixels::Bgra:  // swaps the first and third bytes, whichever way round
            libyuv::ARGBToABGR(from.rows, from.stride, rgba, rgbaStride, width, height);
            return;
        // libyuv's RGB24 to ARGB keeps the three bytes where they are and adds the alpha, its RAW
        // to ARGB swaps the first and third: R, G, B and B, G, R both become R, G, B, A.
        case HostPixels::Rgb24:
            libyuv::RGB24ToARGB(from.rows, from.stride, rgba, rgbaStride, width, height);
            return;
        case HostPixels::Bgr24:
            libyuv::RAWToARGB(from.rows, from.stride, rgba, rgbaStride, width, height);
            return;
        // Full-range grey, each byte the intensity of R, G and B alike, as FFmpeg's gray is.
        case HostPixels::Gray8:
            libyuv::J400ToARGB(from.rows, from.stride, rgba, rgbaStride, width, height);
            return;
        case HostPixels::I420:
            libyuv::I420ToABGR(from.rows, from.stride, from.u, from.chromaStride, from.v,
                               from.chromaStride, rgba, rgbaStride, width, height);
            return;
        case HostPixels::Nv12:
            libyuv::NV12ToABGR(from.rows, from.stride, from.u, from.chromaStride, rgba, rgbaStride,
                               width, height);
            return;
    }
}

void MirrorHostRows(HostPixels format, const HostRows& from, const ScratchRows& to,
                    std::int32_t width, std::int32_t height) {
    switch (format) {
        // Mirroring a pixel keeps its bytes in order, whatever libyuv calls them.
        case HostPixels::Rgba:
        case HostPixels::Bgra:
            libyuv::ARGBMirror(from.rows, from.stride, to.rows, to.stride, width, height);
            return;
        case HostPixels::Rgb24:
        case HostPixels::Bgr24:
            libyuv::RGB24Mirror(from.rows, from.stride, to.rows, to.stride, width, height);
            return;
        case HostPixels::Gray8:
            libyuv::MirrorPlane(from.rows, from.stride, to.rows, to.stride, width, height);
            return;
        case HostPixels::I420:
            libyuv::I420Mirror(from.rows, from.stride, from.u, from.chromaStride, from.v,
                               from.chromaStride, to.rows, to.stride, to.u, to.chromaStride, to.v,
                               to.chromaStride, width, height);
            return;
        case HostPixels::Nv12:
            libyuv::NV12Mirror(from.rows, from.stride, from.u, from.chromaStride, to.rows,
                               to.stride, to.u, to.chromaStride, width, height);
            return;
    }
}

}  // namespace tessivo
