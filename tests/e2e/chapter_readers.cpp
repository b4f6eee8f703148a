/*
 * Runs command-line media tools and turns their printed text into chapter lists or yes/no answers.
 * Each function takes a tool's whole output from RunTool and picks out what it needs with plain
 * string searches. Lines without the expected separators are skipped, so output with no usable
 * line gives an empty list.
 */
#include "e2e/chapter_readers.h"

#include <sstream>

#include "support/media_tools.h"

namespace tessivo::test {
namespace {

// "HH:MM:SS.mmm" in seconds.
double ClockSeconds(const std::string& clock) {
    int hours = 0;
    int minutes = 0;
    double seconds = 0;
    char colon = 0;
    std::istringstream in(clock);
    in >> hours >> colon >> minutes >> colon >> seconds;
    // "01:02:03.500" gives 3600 + 120 + 3.5 = 3723.5.
    return hours * 3600.0 + minutes * 60.0 + seconds;
}

}  // namespace

std::vector<ProbedChapter> ProbeChapters(const std::string& path) {
    const std::string output = RunTool({"ffprobe", "-v", "error", "-show_entries",
                                        "chapter=start_time,end_time:chapter_tags=title", "-of",
                                        "csv=p=0", ToolPath(path)});
    std::vector<ProbedChapter> chapters;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        const std::size_t first = line.find(',');
        const std::size_t second = line.find(',', first + 1);
        // Without a first comma, first + 1 wraps to 0, which find accepts, so both results can be
        // checked here.
        if (first == std::string::npos || second == std::string::npos) continue;
        // The title is all that follows the second comma, so commas inside it stay.
        chapters.push_back({std::stod(line.substr(0, first)),
                            std::stod(line.substr(first + 1, second - first - 1)),
                            line.substr(second + 1)});
    }
    return chapters;
}

std::vector<ExtractedChapter> ExtractChapters(const std::string& path) {
    const std::string output = RunTool({"mkvextract", ToolPath(path), "chapters", "--simple", "-"});
    std::vector<ExtractedChapter> chapters;
    std::istringstream lines(output);
    std::string line;
    // CHAPTER01=00:00:00.000, then CHAPTER01NAME=its name.
    while (std::getline(lines, line)) {
        const std::size_t equals = line.find('=');
        if (line.rfind("CHAPTER", 0) != 0 || equals == std::string::npos) continue;
        const std::string key = line.substr(0, equals);
        const std::string value = line.substr(equals + 1);
        // A name goes to the chapter pushed last, so its time line must come first; a name before
        // any time is dropped.
        if (key.size() > 4 && key.compare(key.size() - 4, 4, "NAME") == 0) {
            if (!chapters.empty()) chapters.back().name = value;
        } else {
            chapters.push_back({ClockSeconds(value), ""});
        }
    }
    return chapters;
}

bool MkvToolNixPresent() {
    // Static, so the tool runs once per process.
    static const bool present =
        RunTool({"mkvmerge", "--version"}).find("mkvmerge") != std::string::npos;
    return present;
}

bool MkvmergeRecognizes(const std::string& path) {
    const std::string output = RunTool({"mkvmerge", "-J", ToolPath(path)});
    // Matches the JSON as text, so the spacing must agree exactly.
    return output.find("\"recognized\": true") != std::string::npos &&
           output.find("\"errors\": []") != std::string::npos;
}

}  // namespace tessivo::test
