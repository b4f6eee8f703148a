/*
 * Keeps marks in the order they were added, behind one mutex, and hands out copies, so later
 * additions don't change a list already taken.
 */
#include "recorder/chapters/chapter_marks.h"

#include <utility>

namespace tessivo {

void ChapterBook::Add(std::int64_t timeUs, std::string name) {
    // Built before locking, to hold the mutex only for the push.
    ChapterMark mark{timeUs, std::move(name)};
    std::lock_guard lock(mutex_);
    marks_.push_back(std::move(mark));
}

std::vector<ChapterMark> ChapterBook::Between(std::int64_t fromUs, std::int64_t toUs) const {
    std::lock_guard lock(mutex_);
    std::vector<ChapterMark> found;
    for (const ChapterMark& mark : marks_) {
        if (mark.timeUs >= fromUs && mark.timeUs < toUs) {
            // From 5000000, a mark at 7000000 becomes 2000000.
            found.push_back({mark.timeUs - fromUs, mark.name});
        }
    }
    return found;
}

// Not Between(min, max): each time less the smallest one would overflow.
std::vector<ChapterMark> ChapterBook::All() const {
    std::lock_guard lock(mutex_);
    return marks_;
}

std::size_t ChapterBook::size() const {
    std::lock_guard lock(mutex_);
    return marks_.size();
}

}  // namespace tessivo
