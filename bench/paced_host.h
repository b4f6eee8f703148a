// A live host: one frame call per period, as a render loop that waits for its next frame's time,
// and what each call took from the host's thread.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>
#include <vector>

#include "bench_support.h"

namespace tessivo::bench {

struct CallTimes {
    std::chrono::nanoseconds period{0};
    std::vector<double> blockedMs;
    // Calls that made the host miss its next period.
    int overruns = 0;
};

// first_ms (the first call also waits for FFmpeg to start reading), median_ms, p99_ms, max_ms,
// overruns, and later_p99_ms: the 99th percentile of the calls after the first second, when
// nothing is starting any more.
void ReportCallTimes(benchmark::State& state, const CallTimes& times);

// Calls `call(index)` once per period for every iteration of the state, index counting from 0.
// A call that overran its period starts the next one at once, without catching up. A call that
// returns false ends the run as failed.
template <typename Call>
CallTimes PacedCalls(benchmark::State& state, std::chrono::nanoseconds period, Call&& call) {
    CallTimes times;
    times.period = period;
    times.blockedMs.reserve(static_cast<std::size_t>(state.max_iterations));
    auto next = Clock::now();
    int index = 0;
    for (auto _ : state) {
        std::this_thread::sleep_until(next);
        const auto start = Clock::now();
        const bool taken = call(index++);
        const auto end = Clock::now();
        if (!taken) {
            state.SkipWithError("a frame call failed");
            break;
        }
        times.blockedMs.push_back(MillisecondsBetween(start, end));
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        next += period;
        if (next < end) {
            ++times.overruns;
            next = end;
        }
    }
    return times;
}

}  // namespace tessivo::bench
