// Runs every benchmark and closes with the table of figures and ratios. Defaults that make the
// figures steadier come first, so that flags given on the command line override them: twenty
// repetitions, reported by their median, run in a shuffled order so that a slow spell of the
// machine falls on baselines and subjects alike.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <vector>

#include "benchmarks.h"
#include "comparison_reporter.h"

int main(int argc, char** argv) {
    std::vector<char*> arguments = {argv[0]};
    char repetitions[] = "--benchmark_repetitions=20";
    char aggregatesOnly[] = "--benchmark_report_aggregates_only=true";
    char interleaving[] = "--benchmark_enable_random_interleaving=true";
    arguments.insert(arguments.end(), {repetitions, aggregatesOnly, interleaving});
    arguments.insert(arguments.end(), argv + 1, argv + argc);
    int count = static_cast<int>(arguments.size());
    benchmark::Initialize(&count, arguments.data());
    if (benchmark::ReportUnrecognizedArguments(count, arguments.data())) return 1;

    // The baselines' own writes meet a child that has gone as EPIPE, like the library's do.
    signal(SIGPIPE, SIG_IGN);
    setenv("TESSIVO_STANDIN_MODE", "discard", 1);

    tessivo::bench::RegisterFeedBenchmarks();
    tessivo::bench::RegisterEndToEndBenchmarks();
    tessivo::bench::RegisterStallBenchmarks();
    tessivo::bench::RegisterLaunchBenchmarks();
    tessivo::bench::RegisterRecorderStallBenchmarks();
    tessivo::bench::RegisterRecorderEndToEndBenchmarks();
    tessivo::bench::RegisterRecorderBoundBenchmarks();
    tessivo::bench::RegisterRecorderConversionBenchmarks();
    tessivo::bench::RegisterRecorderBorrowBenchmarks();
    tessivo::bench::RegisterRecorderPixelsBenchmarks();
    tessivo::bench::RegisterRecorderMemoryBenchmarks();
    tessivo::bench::RegisterEncoderProbeBenchmarks();
    tessivo::bench::RegisterRecorderFinishBenchmarks();
    tessivo::bench::RegisterRecorderPartsBenchmarks();
    tessivo::bench::RegisterRecorderRunawayBenchmarks();
    tessivo::bench::RegisterRecorderReplayBenchmarks();
    tessivo::bench::RegisterRecorderSpeedBenchmarks();
    tessivo::bench::RegisterLiveLatencyBenchmarks();

    tessivo::bench::ComparisonReporter reporter(isatty(STDOUT_FILENO)
                                                    ? benchmark::ConsoleReporter::OO_ColorTabular
                                                    : benchmark::ConsoleReporter::OO_Tabular);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return reporter.HadErrors() ? 1 : 0;
}
