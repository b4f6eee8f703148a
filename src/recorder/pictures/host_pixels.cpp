#include "recorder/pictures/host_pixels.h"

namespace tessivo {

std::optional<HostPixels> HostPixelsOf(std::int32_t value) {
    if (value < static_cast<std::int32_t>(HostPixels::Rgba) ||
        value > static_cast<std::int32_t>(HostPixels::Nv12)) {
        return std::nullopt;
    }
    return static_cast<HostPixels>(value);
}

std::int32_t BytesPerPixel(HostPixels format) {
    switch (format) {
        case HostPixels::Rgba:
        case HostPixels::Bgra:
            return 4;
        case HostPixels::Rgb24:
        case HostPixels::Bgr24:
            return 3;
        case HostPixels::Gray8:
        case HostPixels::I420:
        case HostPixels::Nv12:
            break;
    }
    return 1;
}

bool IsPlanar(HostPixels format) { return format == HostPixels::I420 || format == HostPixels::Nv12; }

bool HasAlpha(HostPixels format) { return format == HostPixels::Rgba || format == HostPixels::Bgra; }

HostFrameLayout HostLayoutOf(HostPixels format, std::int32_t width, std::int32_t height,
                             std::int32_t rowBytes) {
    HostFrameLayout layout;
    const std::uint64_t rows = std::uint32_t(height);
    layout.rowBytes = rowBytes > 0 ? std::uint64_t(rowBytes)
                                   : std::uint64_t(std::uint32_t(width)) * BytesPerPixel(format);
    layout.frameBytes = layout.rowBytes * rows;
    if (!IsPlanar(format)) return layout;
    layout.chromaRows = (rows + 1) / 2;
    if (format == HostPixels::I420) {
        layout.chromaRowBytes = (layout.rowBytes + 1) / 2;
        layout.frameBytes += 2 * layout.chromaRowBytes * layout.chromaRows;
    } else {
        layout.chromaRowBytes = layout.rowBytes + (layout.rowBytes & 1);
        layout.frameBytes += layout.chromaRowBytes * layout.chromaRows;
    }
    return layout;
}

}  // namespace tessivo
