/*
 * Keeps helper threads parked on a condition variable and wakes them for each call of Run, which
 * does strip 0 itself. The work, its context, the round number and the count of unfinished helpers
 * are shared under one mutex, while the work runs outside it. Run returns once that count is zero,
 * so the context need only live that long.
 */
#include "recorder/pictures/strip_crew.h"

#include <new>
#include <system_error>

#include "platform/platform.h"

namespace tessivo {

StripCrew::StripCrew(int helpers) {
    helpers_.reserve(std::size_t(helpers));
    try {
        for (int strip = 1; strip <= helpers; ++strip) {
            helpers_.emplace_back(&StripCrew::Serve, this, strip);
        }
    } catch (const std::system_error&) {
        // The destructor does not run when a constructor throws, and destroying a std::thread that
        // is still joinable ends the process.
        End();
        throw std::bad_alloc();
    }
}

StripCrew::~StripCrew() { End(); }

void StripCrew::End() noexcept {
    {
        std::lock_guard<std::mutex> hold(lock_);
        ending_ = true;
    }
    workGiven_.notify_all();
    for (std::thread& helper : helpers_) helper.join();
    helpers_.clear();
}

void StripCrew::Run(Work work, void* context) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        work_ = work;
        context_ = context;
        unfinished_ = static_cast<int>(helpers_.size());
        round_ += 1;
    }
    workGiven_.notify_all();
    work(context, 0);
    std::unique_lock<std::mutex> hold(lock_);
    workDone_.wait(hold, [this] { return unfinished_ == 0; });
}

void StripCrew::Serve(int strip) {
    platform::NameThisThread("tessivo convert");
    std::uint64_t done = 0;
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        // A helper that gets here only after the first notice still works: it finds round 1
        // against its 0.
        workGiven_.wait(hold, [&] { return ending_ || round_ != done; });
        if (ending_) return;
        done = round_;
        const Work work = work_;
        void* const context = context_;
        hold.unlock();
        work(context, strip);
        hold.lock();
        if (--unfinished_ == 0) workDone_.notify_one();
    }
}

}  // namespace tessivo
