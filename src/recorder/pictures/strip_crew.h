// Threads that share the work of one call: each takes a strip of a large frame while the calling
// thread takes the first, so that converting a 4K frame does not hold the host's call alone.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace tessivo {

class StripCrew {
public:
    using Work = void (*)(void* context, int strip);

    // Starts `helpers` threads, which wait for work until the crew goes. Throws std::bad_alloc,
    // also when a thread cannot be made (those already made are ended first).
    explicit StripCrew(int helpers);
    ~StripCrew();
    StripCrew(const StripCrew&) = delete;
    StripCrew& operator=(const StripCrew&) = delete;

    // The helpers and the calling thread.
    int strips() const { return static_cast<int>(helpers_.size()) + 1; }

    // Runs work(context, strip) for every strip, strip 0 on the calling thread, and returns once
    // all are done. One call at a time; it allocates nothing.
    void Run(Work work, void* context);

private:
    void Serve(int strip);
    void End() noexcept;

    std::mutex lock_;
    std::condition_variable workGiven_;
    std::condition_variable workDone_;
    Work work_ = nullptr;
    void* context_ = nullptr;
    std::uint64_t round_ = 0;  // counts the calls of Run, so that a helper takes each once
    int unfinished_ = 0;
    bool ending_ = false;
    std::vector<std::thread> helpers_;
};

}  // namespace tessivo
