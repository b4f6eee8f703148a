#include "recorder/chapters/matroska_chapters.h"

namespace tessivo {

bool WriteMatroskaChapters(const std::string& path, std::span<const ChapterMark> chapters) noexcept {
    (void)path;
    (void)chapters;
    return false;
}

}  // namespace tessivo
