// The time a host's call spent waiting, added up in microseconds.
#pragma once

#include <chrono>
#include <cstdint>

namespace tessivo {

// Adds the microseconds of its own life to `total`: a plain count or an atomic one.
template <typename Total>
class WaitTimer {
public:
    explicit WaitTimer(Total& total) : total_(total), start_(std::chrono::steady_clock::now()) {}
    ~WaitTimer() {
        total_ += std::chrono::duration_cast<std::chrono::microseconds>(
                      std::chrono::steady_clock::now() - start_)
                      .count();
    }
    WaitTimer(const WaitTimer&) = delete;
    WaitTimer& operator=(const WaitTimer&) = delete;

private:
    Total& total_;
    std::chrono::steady_clock::time_point start_;
};

}  // namespace tessivo
