// Puts each figure beside its baseline from the same run: a ratio counter on the subject's line
// and, at the end, a table of every figure and every ratio.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tessivo::bench {

// subject.counter / baseline.counter, shown as `ratioName` on the subject's line.
struct Comparison {
    std::string subject;
    std::string baseline;
    std::string counter;
    std::string ratioName;
};

void AddComparison(Comparison comparison);

// The console output of Google Benchmark plus the ratios. A run's figure is its median over
// the repetitions when there are several, else the run itself. Ratios appear on the subject's
// line when its baseline ran before it, and in the closing table in every case.
class ComparisonReporter : public benchmark::ConsoleReporter {
public:
    using ConsoleReporter::ConsoleReporter;
    void ReportRuns(const std::vector<Run>& runs) override;
    void Finalize() override;
    bool HadErrors() const { return hadErrors_; }

private:
    using Figures = std::map<std::string, double>;
    static Figures FiguresOf(const Run& run);
    void Remember(const Run& run);
    std::optional<double> Ratio(const Comparison& comparison, const Figures& subject) const;
    void AddRatios(Run& run) const;
    void PrintFigures() const;
    void PrintRatios() const;

    std::vector<std::pair<std::int64_t, std::string>> order_;
    std::map<std::string, Figures> figures_;
    bool hadErrors_ = false;
};

}  // namespace tessivo::bench
