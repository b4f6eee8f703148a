// The chapter marks a recording has been given: added from the host's thread, read by the
// finishing of each file, on any thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace tessivo {

struct ChapterMark {
    std::int64_t timeUs = 0;  // from the start of the file it is written into
    std::string name;         // UTF-8, never empty
};

class ChapterBook {
public:
    // Throws std::bad_alloc.
    void Add(std::int64_t timeUs, std::string name);
    // The marks at or after `fromUs` and before `toUs`, their times made relative to `fromUs`, in
    // the order they were added. Throws std::bad_alloc.
    std::vector<ChapterMark> Between(std::int64_t fromUs, std::int64_t toUs) const;
    std::vector<ChapterMark> All() const;
    std::size_t size() const;

private:
    mutable std::mutex mutex_;
    std::vector<ChapterMark> marks_;
};

}  // namespace tessivo
