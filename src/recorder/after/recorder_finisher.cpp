#include "recorder/after/recorder_finisher.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <list>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

namespace tessivo {
namespace {

// The longest one look at a child waits: how soon an exiting process has the thread back.
constexpr std::int32_t kLookMs = 20;

struct UnfinishedRecording {
    platform::Process recording;
    AfterExit finishing;
};

class Finisher {
public:
    Finisher() = default;
    // Runs when the process exits (or the library is unloaded), before the platform's own list of
    // released children goes: that list was made by the first start, before this object. The
    // thread is told to stop looking and joined; its recordings are given up.
    ~Finisher() {
        leaving_ = true;
        if (thread_.joinable()) thread_.join();
    }
    Finisher(const Finisher&) = delete;
    Finisher& operator=(const Finisher&) = delete;

    // Throws std::bad_alloc or std::system_error, leaving `work` where it was.
    void Add(UnfinishedRecording& work) {
        std::lock_guard lock(mutex_);
        std::list<UnfinishedRecording> added;
        added.emplace_back();
        if (!running_) {
            // A thread that has ended its run is joined before the next one starts.
            if (thread_.joinable()) thread_.join();
            thread_ = std::thread(&Finisher::Run, this);
            running_ = true;
        }
        added.back() = std::move(work);
        work_.splice(work_.end(), added);
    }

    // Returns once no recording of `outputPath` is left to finish.
    void AwaitNoneOf(const std::string& outputPath) {
        std::unique_lock lock(mutex_);
        finished_.wait(lock, [&] {
            return leaving_ ||
                   std::none_of(work_.begin(), work_.end(), [&](const UnfinishedRecording& work) {
                       return work.finishing.outputPath == outputPath;
                   });
        });
    }

private:
    UnfinishedRecording* Next() {
        std::lock_guard lock(mutex_);
        if (work_.empty() || leaving_) {
            running_ = false;
            return nullptr;
        }
        return &work_.front();
    }

    void Done() {
        std::lock_guard lock(mutex_);
        work_.pop_front();
        finished_.notify_all();
    }

    // Only this thread takes recordings off the list; Add only appends, which moves none.
    void Run() {
        platform::NameThisThread("tessivo finish");
        while (UnfinishedRecording* next = Next()) {
            while (!leaving_ && AdvanceAfterExit(next->recording, next->finishing, kLookMs) ==
                                    OutputState::Pending) {
            }
            // A process that is leaving may have let FFmpeg go on writing: its folder stays.
            if (!leaving_) RemoveReplayFolder(next->finishing);
            Done();
        }
    }

    std::mutex mutex_;
    std::condition_variable finished_;
    std::list<UnfinishedRecording> work_;
    bool running_ = false;
    std::atomic<bool> leaving_{false};
    std::thread thread_;
};

// Made by the first recording handed over, so that it goes before the platform's list of
// released children; until then there is nothing to wait for.
std::atomic<Finisher*> madeFinisher{nullptr};

Finisher& TheFinisher() {
    static Finisher finisher;
    madeFinisher = &finisher;
    return finisher;
}

}  // namespace

void AwaitFinisherOf(const std::string& outputPath) noexcept {
    // A recording without an output (a replay only) has nothing another one could touch.
    if (outputPath.empty()) return;
    if (Finisher* finisher = madeFinisher.load()) finisher->AwaitNoneOf(outputPath);
}

void HandToFinisher(platform::Process recording, AfterExit finishing) noexcept {
    UnfinishedRecording work{std::move(recording), std::move(finishing)};
    try {
        TheFinisher().Add(work);
    } catch (const std::bad_alloc&) {
    } catch (const std::system_error&) {
    }
}

}  // namespace tessivo
