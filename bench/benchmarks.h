// Each file of benchmarks registers its own, with the comparisons that go with them.
#pragma once

namespace tessivo::bench {

void RegisterFeedBenchmarks();
void RegisterEndToEndBenchmarks();
void RegisterStallBenchmarks();
void RegisterLaunchBenchmarks();

}  // namespace tessivo::bench
