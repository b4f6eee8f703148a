// No conversion reads past the host's frame: each frame ends where an inaccessible page begins,
// so that a read of one byte more (a SIMD loop running over the last row, a chroma plane one row
// too long, a stride taken for a row's length) ends the test with a fault.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "recorder/pictures/picture_conversion.h"

namespace tessivo {
namespace {

// `bytes` of memory whose last byte is followed by a page that may not be read.
class BeforeAGuardPage {
public:
    explicit BeforeAGuardPage(std::size_t bytes) {
        const auto page = std::size_t(sysconf(_SC_PAGESIZE));
        const std::size_t pages = (bytes + page - 1) / page;
        size_ = (pages + 1) * page;
        void* memory =
            mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) return;
        base_ = static_cast<std::uint8_t*>(memory);
        std::uint8_t* guard = base_ + pages * page;
        if (mprotect(guard, page, PROT_NONE) != 0) return;
        frame_ = guard - bytes;
    }
    ~BeforeAGuardPage() {
        if (base_ != nullptr) munmap(base_, size_);
    }
    BeforeAGuardPage(const BeforeAGuardPage&) = delete;
    BeforeAGuardPage& operator=(const BeforeAGuardPage&) = delete;

    std::uint8_t* frame() const { return frame_; }

private:
    std::uint8_t* base_ = nullptr;
    std::uint8_t* frame_ = nullptr;
    std::size_t size_ = 0;
};

TEST(PictureConversionPosixTest, NoConversionReadsPastTheHostsFrame) {
    struct Route {
        HostPixels host;
        NutPictureFormat pipe;
    };
    using P = NutPictureFormat;
    using H = HostPixels;
    const Route routes[] = {
        {H::Rgba, P::Rgba},  {H::Rgba, P::I420},    {H::Rgba, P::Yuva420}, {H::Bgra, P::Rgba},
        {H::Bgra, P::I420},  {H::Bgra, P::Yuva420}, {H::Rgb24, P::Rgba},   {H::Rgb24, P::I420},
        {H::Bgr24, P::Rgba}, {H::Bgr24, P::I420},   {H::Gray8, P::Rgba},   {H::Gray8, P::I420},
        {H::I420, P::Rgba},  {H::I420, P::I420},    {H::Nv12, P::Rgba},    {H::Nv12, P::I420},
        {H::Nv12, P::Nv12},
    };
    struct Layout {
        std::int32_t width;
        std::int32_t height;
        std::int32_t extraRowBytes;  // beyond a packed row; 0: packed
        bool evenSize;
    };
    // Odd sizes, wide enough for libyuv's vector loops and their leftover pixels.
    const Layout layouts[] = {{67, 29, 0, true}, {67, 29, 3, false}, {32, 6, 0, false}};
    struct Flip {
        bool vertical;
        bool horizontal;
    };
    const Flip flips[] = {{false, false}, {true, false}, {false, true}};
    for (const Route& route : routes) {
        for (const Layout& layout : layouts) {
            for (const Flip& flip : flips) {
                PictureShape shape{layout.width,    layout.height,   route.pipe, flip.vertical,
                                   flip.horizontal, layout.evenSize, route.host};
                if (layout.extraRowBytes > 0) {
                    shape.rowBytes =
                        layout.width * BytesPerPixel(route.host) + layout.extraRowBytes;
                }
                SCOPED_TRACE("host " + std::to_string(int(route.host)) + " into pipe " +
                             std::to_string(int(route.pipe)) + ", " + std::to_string(layout.width) +
                             "x" + std::to_string(layout.height) + ", rowBytes " +
                             std::to_string(shape.rowBytes) + (flip.vertical ? ", flipped" : "") +
                             (flip.horizontal ? ", mirrored" : ""));
                const std::size_t bytes = HostFrameBytes(shape);
                BeforeAGuardPage memory(bytes);
                ASSERT_NE(memory.frame(), nullptr);
                std::memset(memory.frame(), 0x80, bytes);
                std::vector<std::uint8_t> out(PipeFrameBytes(shape));
                for (int strips : {1, 3}) {
                    PictureConverter(shape, strips).Convert(memory.frame(), out.data());
                }
            }
        }
    }
}

}  // namespace
}  // namespace tessivo
