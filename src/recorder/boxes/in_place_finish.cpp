#include "recorder/boxes/in_place_finish.h"

#include <algorithm>
#include <new>

#include "platform/platform.h"
#include "recorder/boxes/in_place_plan.h"

namespace tessivo {
namespace {

class FileSource final : public ByteSource {
public:
    FileSource(const platform::Handle& file, std::uint64_t size) : file_(file), size_(size) {}
    std::uint64_t size() const override { return size_; }
    bool Read(std::uint64_t offset, std::span<std::uint8_t> into) const override {
        if (offset > size_ || size_ - offset < into.size()) return false;
        while (!into.empty()) {
            const auto capacity =
                static_cast<std::uint32_t>(std::min<std::size_t>(into.size(), 1u << 30));
            std::uint32_t got = 0;
            if (!platform::ReadFileAt(file_, offset, into.data(), capacity, got) || got == 0) {
                return false;
            }
            into = into.subspan(got);
            offset += got;
        }
        return true;
    }

private:
    const platform::Handle& file_;
    std::uint64_t size_;
};

bool Apply(const platform::Handle& file, const FileWrite& write) {
    std::span<const std::uint8_t> bytes = write.bytes;
    std::uint64_t offset = write.offset;
    while (!bytes.empty()) {
        const auto count =
            static_cast<std::uint32_t>(std::min<std::size_t>(bytes.size(), 1u << 30));
        if (!platform::WriteFileAt(file, offset, bytes.data(), count)) return false;
        bytes = bytes.subspan(count);
        offset += count;
    }
    return true;
}

}  // namespace

InPlaceFinish FinishFragmentsInPlace(const std::string& path,
                                     std::span<const ChapterMark> chapters) noexcept {
    platform::Handle file;
    std::uint64_t size = 0;
    if (!platform::OpenFileForUpdating(path, file) || !platform::SizeOfFile(file, size)) {
        return InPlaceFinish::LeftFragmented;
    }
    std::optional<InPlacePlan> plan;
    try {
        plan = PlanInPlaceFinish(FileSource(file, size), chapters);
    } catch (const std::bad_alloc&) {
        return InPlaceFinish::LeftFragmented;
    }
    if (!plan) return InPlaceFinish::LeftFragmented;
    // Until the first moov's header is hidden, readers take it and its fragments: whatever was
    // appended, or half appended, is a box they skip. Cut back, the file is as FFmpeg left it.
    if (!Apply(file, plan->appended) || !Apply(file, plan->hideFragments)) {
        platform::CutFile(file, plan->originalSize);
        return InPlaceFinish::LeftFragmented;
    }
    // From here the file is the regular one; a fragment's box that stays hidden is free space.
    if (plan->brand && !Apply(file, *plan->brand)) return InPlaceFinish::Finished;
    for (const FileWrite& freeBox : plan->freeBoxes) {
        if (!Apply(file, freeBox)) return InPlaceFinish::Finished;
    }
    Apply(file, plan->shrink);
    return InPlaceFinish::Finished;
}

}  // namespace tessivo
