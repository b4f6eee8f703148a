// A host format's rows into what the pipe carries, through libyuv, a block of rows at a time: the
// one place that knows which of libyuv's functions reads which of the host's formats.
#pragma once

#include <cstdint>

#include "recorder/pictures/host_pixels.h"

namespace tessivo {

// The rows of a frame in a host format: a packed format's one plane, I420's Y, U and V planes, or
// NV12's Y plane and its interleaved UV plane (in `u`). `Byte` is const for the host's frames.
template <typename Byte>
struct PlaneRows {
    Byte* rows = nullptr;  // the first plane's
    Byte* u = nullptr;     // I420's U, NV12's UV; null for the packed formats
    Byte* v = nullptr;     // I420's V
    std::int32_t stride = 0;
    std::int32_t chromaStride = 0;
};
using HostRows = PlaneRows<const std::uint8_t>;
using ScratchRows = PlaneRows<std::uint8_t>;

// The planes of a `rows`-row frame of `format` laid out as `layout` says, from its first row.
HostRows HostRowsOf(const std::uint8_t* frame, const HostFrameLayout& layout, HostPixels format,
                    std::int32_t rows);
ScratchRows ScratchRowsOf(std::uint8_t* frame, const HostFrameLayout& layout, HostPixels format,
                          std::int32_t rows);
HostRows Unchanging(const ScratchRows& rows);

// Where converted rows go: I420's planes, with an alpha plane of the Y plane's stride for YUVA;
// or NV12's Y and UV planes (the UV in `u`, `v` null).
struct PipePlanes {
    std::uint8_t* y = nullptr;
    std::uint8_t* u = nullptr;
    std::uint8_t* v = nullptr;
    std::uint8_t* a = nullptr;  // null without an alpha plane
    std::int32_t yStride = 0;
    std::int32_t chromaStride = 0;
};

// Writes `height` rows of `format` into I420 (BT.601, limited range, as FFmpeg converts RGB by
// default) and, when the planes have one, the alpha plane; with `nv12`, an NV12 host's rows into
// NV12's planes as they are. A negative height reads the rows bottom up: the vertical flip for
// nothing. Grey goes through RGBA (HostRowsToRgba) first: libyuv has no function that takes
// full-range grey to limited-range Y.
void HostRowsToPlanes(HostPixels format, const HostRows& from, const PipePlanes& to, bool nv12,
                      std::int32_t width, std::int32_t height);

// Writes `height` rows of `format` as R, G, B, A bytes, the alpha opaque where the format has
// none; I420 and NV12 are read as BT.601 limited range and grey as an intensity, as FFmpeg reads
// them by default. A negative height reads the rows bottom up.
void HostRowsToRgba(HostPixels format, const HostRows& from, std::uint8_t* rgba,
                    std::int32_t rgbaStride, std::int32_t width, std::int32_t height);

// Mirrors `height` rows (from an even row) left to right into `to`, in the same format; the
// chroma planes are mirrored as planes of their own, as FFmpeg's hflip mirrors them.
void MirrorHostRows(HostPixels format, const HostRows& from, const ScratchRows& to,
                    std::int32_t width, std::int32_t height);

}  // namespace tessivo
