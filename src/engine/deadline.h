// A moment that several waits in turn share, made from a host's timeout in milliseconds.
#pragma once

#include <chrono>
#include <cstdint>

namespace tessivo {

class Deadline {
public:
    using Clock = std::chrono::steady_clock;

    // A negative timeout means without a limit, as every timeout of the library does.
    static Deadline After(std::int32_t timeoutMs) {
        Deadline deadline;
        deadline.limited_ = timeoutMs >= 0;
        if (deadline.limited_) deadline.at_ = Clock::now() + std::chrono::milliseconds(timeoutMs);
        return deadline;
    }

    bool limited() const { return limited_; }
    Clock::time_point at() const { return at_; }
    bool passed() const { return limited_ && Clock::now() >= at_; }

    // What is left as a timeout: -1 without a limit, 0 once passed, rounded up between, so that
    // a wait given it never ends before the moment.
    std::int32_t RemainingMs() const {
        if (!limited_) return -1;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(at_ - Clock::now());
        return left.count() > 0 ? static_cast<std::int32_t>(left.count()) : 0;
    }

private:
    bool limited_ = false;
    Clock::time_point at_{};
};

}  // namespace tessivo
