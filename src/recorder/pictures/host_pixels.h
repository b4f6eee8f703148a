// What a host's frame holds, as the public header numbers it (TESSIVO_PIXELS_*), and how many bytes
// of the host's memory one frame is.
#pragma once

#include <cstdint>
#include <optional>

namespace tessivo {

enum class HostPixels : std::int32_t {
    Rgba = 0,
    Bgra = 1,
    Rgb24 = 2,
    Bgr24 = 3,
    Gray8 = 4,
    I420 = 5,
    Nv12 = 6,
};

// The format numbered `value`, or none for a number the header does not name.
std::optional<HostPixels> HostPixelsOf(std::int32_t value);

// Bytes of one pixel for the packed formats; bytes of one luma sample (1) for I420 and NV12.
std::int32_t BytesPerPixel(HostPixels format);

bool IsPlanar(HostPixels format);  // I420, NV12
bool HasAlpha(HostPixels format);  // RGBA, BGRA

// A frame's layout in the host's memory: every plane and its rows. rowBytes 0 means packed; for
// I420 and NV12 it is the Y plane's, and the chroma planes follow with rows of (rowBytes + 1) / 2
// bytes (I420's U and V) or rowBytes rounded up to even (NV12's interleaved U, V), each
// (height + 1) / 2 rows.
struct HostFrameLayout {
    std::uint64_t rowBytes = 0;        // the first plane's
    std::uint64_t chromaRowBytes = 0;  // I420's U and V, NV12's UV; 0 for the packed formats
    std::uint64_t chromaRows = 0;
    std::uint64_t frameBytes = 0;      // every plane's rows, each rowBytes long
};

// The layout of a width x height frame; rowBytes as the settings give it (0: packed), which the
// checks have found at least a row's bytes.
HostFrameLayout HostLayoutOf(HostPixels format, std::int32_t width, std::int32_t height,
                             std::int32_t rowBytes);

}  // namespace tessivo
