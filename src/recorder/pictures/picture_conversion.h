// The recorder's frames as the pipe carries them: RGBA for the kinds whose encoder takes the host's
// full colour, or converted to I420 for the encoders whose output is yuv420p (to YUVA 4:2:0, the
// same planes and the host's alpha, for those whose output is yuva420p), so that FFmpeg reads
// fewer bytes and skips its own conversion. A host's I420 goes as it is, and so does its NV12 to
// the kinds that take NV12.
#pragma once

#include <cstdint>
#include <memory>

#include "recorder/pictures/host_pixels.h"
#include "recorder/pictures/host_rows.h"
#include "recorder/pictures/strip_crew.h"
#include "recorder/stream/nut_writer.h"

namespace tessivo {

// The host's frames (width x height of `host`, rows rowBytes apart) and what the pipe carries of
// them: RGBA, I420, YUVA, or NV12 from an NV12 host only.
struct PictureShape {
    std::int32_t width = 0;
    std::int32_t height = 0;
    NutPictureFormat format = NutPictureFormat::Rgba;
    // Applied by the conversion, the vertical one winning; an RGBA pipe's are FFmpeg's filters'.
    bool flipVertical = false;
    bool flipHorizontal = false;
    // I420, YUVA and NV12 only: an odd width or height grows by one, the last column or row of the
    // picture (as flipped) repeated, for the encoders that take only even sizes.
    bool evenSize = false;
    HostPixels host = HostPixels::Rgba;
    std::int32_t rowBytes = 0;  // 0: packed
};

// The bytes of one host frame (host_pixels.h).
std::uint64_t HostFrameBytes(const PictureShape& shape);

// Whether the host's frame is the pipe's frame byte for byte, so that it may go into the pipe as
// it is: the same format, packed rows, and no flip of the library's nor an even size to grow to.
bool PipeTakesHostFrame(const PictureShape& shape);

struct PictureSize {
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// The size of the pipe's frames: the host's, or the even size that holds it.
PictureSize PipePictureSize(const PictureShape& shape);

// The bytes of one frame in the pipe: width x height x 4 for RGBA; for I420 at the pipe's size,
// the Y plane and two chroma planes of half the width and height, rounded up; for YUVA, those and
// an alpha plane of the Y plane's size; for NV12, I420's bytes, its U and V interleaved in one
// plane.
std::uint64_t PipeFrameBytes(const PictureShape& shape);

// How many strips of rows a frame is converted in, each on a thread of its own, the caller's
// included, on a machine of `cores` (0: unknown): one for all but the largest frames.
int ConversionStrips(const PictureShape& shape, unsigned cores);

// Turns host frames into pipe frames. Holds the little scratch a mirrored or grey frame's
// conversion needs and the threads that convert strips beside the caller, made once, so that
// converting allocates nothing. No frame is read past its HostFrameBytes.
class PictureConverter {
public:
    // Throws std::bad_alloc, also when a thread cannot be made. An RGBA frame is never split, nor
    // one the pipe takes as it is.
    explicit PictureConverter(const PictureShape& shape, int strips = 1);

    const PictureShape& shape() const { return shape_; }

    // Writes PipeFrameBytes(shape) bytes of the frame into `out`; a frame the pipe takes as it is
    // is copied. Not thread-safe: one thread converts at a time.
    void Convert(const std::uint8_t* frame, std::uint8_t* out);

private:
    struct Frame {
        PictureConverter* converter;
        const std::uint8_t* host;
        std::uint8_t* out;
    };
    static void ConvertStrip(void* frame, int strip);
    // Output rows [firstRow, endRow); firstRow is even, so that the strip holds whole chroma rows.
    // With scratch, in batches of a few rows, each through the strip's scratch.
    void ConvertRows(const std::uint8_t* host, std::uint8_t* out, std::int32_t firstRow,
                     std::int32_t endRow, int strip);
    void ConvertBatch(const std::uint8_t* host, std::uint8_t* out, std::int32_t row,
                      std::int32_t rows, int strip);
    // The host's rows that output rows [row, row + rows) come from, read bottom up when flipped.
    HostRows SourceRows(const std::uint8_t* host, std::int32_t row, std::int32_t rows) const;
    void RepeatLastColumnAndRow(std::uint8_t* out) const;

    PictureShape shape_;
    HostFrameLayout hostLayout_;
    bool takesHostFrame_ = false;  // PipeTakesHostFrame(shape_)
    int strips_ = 1;
    std::int32_t stripRows_ = 0;
    bool mirrors_ = false;  // the horizontal flip alone
    // Each strip's scratch: a few mirrored rows in the host's format, and a grey frame's rows
    // as RGBA.
    HostFrameLayout mirroredLayout_;
    std::uint64_t scratchBytes_ = 0;
    std::unique_ptr<std::uint8_t[]> scratch_;
    std::unique_ptr<StripCrew> crew_;
};

}  // namespace tessivo
