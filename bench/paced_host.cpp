/*
 * Turns a run's blocking times into counters, relying on their call order to tell the first call
 * and first second apart.
 */
#include "paced_host.h"

namespace tessivo::bench {

void ReportCallTimes(benchmark::State& state, const CallTimes& times) {
    const std::vector<double>& ms = times.blockedMs;
    state.counters["first_ms"] = ms.empty() ? 0 : ms.front();
    state.counters["median_ms"] = Percentile(ms, 0.5);
    state.counters["p99_ms"] = Percentile(ms, 0.99);
    state.counters["max_ms"] = Percentile(ms, 1.0);
    state.counters["overruns"] = times.overruns;
    // Whole periods per second, so the period must be nonzero: 16,666,666 ns gives 60, leaving
    // calls 60 to 239 of 240.
    const auto firstSecond = static_cast<std::size_t>(std::chrono::seconds(1) / times.period);
    // A run of one second or less gets no later_p99_ms.
    if (ms.size() > firstSecond) {
        state.counters["later_p99_ms"] = Percentile(
            std::vector<double>(ms.begin() + std::ptrdiff_t(firstSecond), ms.end()), 0.99);
    }
}

}  // namespace tessivo::bench
