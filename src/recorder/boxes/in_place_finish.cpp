#include "recorder/boxes/in_place_finish.h"

namespace tessivo {

InPlaceFinish FinishFragmentsInPlace(const std::string& path,
                                     std::span<const ChapterMark> chapters) noexcept {
    (void)path;
    (void)chapters;
    return InPlaceFinish::LeftFragmented;
}

}  // namespace tessivo
