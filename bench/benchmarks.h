// Each file of benchmarks registers its own, with the comparisons that go with them.
#pragma once

namespace tessivo::bench {

void RegisterFeedBenchmarks();
void RegisterEndToEndBenchmarks();
void RegisterStallBenchmarks();
void RegisterLaunchBenchmarks();
void RegisterRecorderStallBenchmarks();
void RegisterRecorderEndToEndBenchmarks();
void RegisterRecorderBoundBenchmarks();
void RegisterRecorderConversionBenchmarks();
void RegisterRecorderBorrowBenchmarks();
void RegisterRecorderPixelsBenchmarks();
void RegisterRecorderMemoryBenchmarks();
void RegisterEncoderProbeBenchmarks();
void RegisterRecorderFinishBenchmarks();
void RegisterRecorderPartsBenchmarks();
void RegisterLiveLatencyBenchmarks();
void RegisterRecorderRunawayBenchmarks();
void RegisterRecorderReplayBenchmarks();
void RegisterRecorderSpeedBenchmarks();

}  // namespace tessivo::bench
