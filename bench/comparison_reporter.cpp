/*
 * Collects one set of counters per benchmark while results stream in, and divides subjects by
 * baselines. ReportRuns stores each figure, adds the ratios it can already compute and passes the
 * runs on to the console reporter. Finalize prints the closing tables from the stored figures, so
 * there a baseline may have run after its subject. The registered comparisons live in one list
 * shared by the whole process, and ratios on console lines need them registered before the runs
 * are reported.
 */
#include "comparison_reporter.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <ostream>

namespace tessivo::bench {
namespace {

std::vector<Comparison>& Comparisons() {
    // Built on first use, so registration does not depend on the order in which static objects are
    // initialized.
    static std::vector<Comparison> comparisons;
    return comparisons;
}

bool IsMedian(const benchmark::BenchmarkReporter::Run& run) {
    return run.run_type == benchmark::BenchmarkReporter::Run::RT_Aggregate &&
           run.aggregate_name == "median";
}

// The run that stands for its benchmark: the median of several repetitions, or the only one.
bool IsFigure(const benchmark::BenchmarkReporter::Run& run) {
    // A failed run leaves no figure, so it cannot serve as a baseline either.
    if (run.error_occurred) return false;
    return IsMedian(run) || (run.run_type == benchmark::BenchmarkReporter::Run::RT_Iteration &&
                             run.repetitions <= 1);
}

// A ratio means something beside a single run or a median, not beside a spread.
bool TakesRatios(const benchmark::BenchmarkReporter::Run& run) {
    // Wider than IsFigure: single repetitions of a repeated benchmark get ratios too, though only
    // their median is remembered.
    return !run.error_occurred &&
           (IsMedian(run) || run.run_type == benchmark::BenchmarkReporter::Run::RT_Iteration);
}

std::string Number(double value) {
    char text[32];
    // Four significant digits: 0.98765 prints as 0.9877 and 123456 as 1.235e+05.
    std::snprintf(text, sizeof text, "%.4g", value);
    return text;
}

}  // namespace

void AddComparison(Comparison comparison) { Comparisons().push_back(std::move(comparison)); }

void ComparisonReporter::ReportRuns(const std::vector<Run>& runs) {
    // The runs arrive const, so the ratio counters go into a copy.
    std::vector<Run> shown = runs;
    for (Run& run : shown) {
        hadErrors_ = hadErrors_ || run.error_occurred;
        // Remember must come before AddRatios, or the ratios would be stored as figures and show
        // up in the closing table.
        if (IsFigure(run)) Remember(run);
        if (TakesRatios(run)) AddRatios(run);
    }
    ConsoleReporter::ReportRuns(shown);
}

ComparisonReporter::Figures ComparisonReporter::FiguresOf(const Run& run) {
    Figures figures;
    for (const auto& [counter, value] : run.counters) figures[counter] = value.value;
    return figures;
}

void ComparisonReporter::Remember(const Run& run) {
    // The function name leaves out suffixes such as the iteration and repetition counts, so it
    // matches the names given to AddComparison.
    const std::string name = run.run_name.function_name;
    // Tested before the figure is stored, so each name enters the order once; a later figure for
    // the same name replaces the earlier one.
    if (!figures_.contains(name)) order_.emplace_back(run.family_index, name);
    figures_[name] = FiguresOf(run);
}

// Gives nothing when the baseline has no figure yet or either side lacks the counter. With 45 fps
// against a baseline of 50 the ratio is 0.9.
std::optional<double> ComparisonReporter::Ratio(const Comparison& comparison,
                                                const Figures& subject) const {
    auto baseline = figures_.find(comparison.baseline);
    if (baseline == figures_.end()) return std::nullopt;
    auto value = subject.find(comparison.counter);
    auto reference = baseline->second.find(comparison.counter);
    if (value == subject.end() || reference == baseline->second.end()) return std::nullopt;
    return value->second / reference->second;
}

void ComparisonReporter::AddRatios(Run& run) const {
    const std::string name = run.run_name.function_name;
    const Figures subject = FiguresOf(run);
    for (const Comparison& comparison : Comparisons()) {
        if (comparison.subject != name) continue;
        // Ratio names should differ among one subject's comparisons, as a repeated name overwrites
        // the earlier value.
        if (auto ratio = Ratio(comparison, subject)) run.counters[comparison.ratioName] = *ratio;
    }
}

void ComparisonReporter::Finalize() {
    ConsoleReporter::Finalize();
    PrintFigures();
    PrintRatios();
}

void ComparisonReporter::PrintFigures() const {
    std::ostream& out = GetOutputStream();
    out << "\n| benchmark | figures |\n|---|---|\n";
    // In the order of registration, whatever order the runs came in.
    std::vector<std::pair<std::int64_t, std::string>> order = order_;
    // Pairs sort by family index first, then by name.
    std::sort(order.begin(), order.end());
    for (const auto& [family, name] : order) {
        std::string line;
        // at() finds every name, because Remember fills the order and the figures together. The
        // map lists counters alphabetically.
        for (const auto& [counter, value] : figures_.at(name)) {
            line += (line.empty() ? "" : ", ") + counter + " " + Number(value);
        }
        out << "| " << name << " | " << line << " |\n";
    }
}

void ComparisonReporter::PrintRatios() const {
    std::ostream& out = GetOutputStream();
    out << "\n| subject | baseline | counter | subject / baseline |\n|---|---|---|---|\n";
    for (const Comparison& comparison : Comparisons()) {
        auto subject = figures_.find(comparison.subject);
        // Subjects without a figure, such as those filtered out or failed, get no row.
        if (subject == figures_.end()) continue;
        if (auto ratio = Ratio(comparison, subject->second)) {
            out << "| " << comparison.subject << " | " << comparison.baseline << " | "
                << comparison.counter << " | " << Number(*ratio) << " |\n";
        }
    }
}

}  // namespace tessivo::bench
