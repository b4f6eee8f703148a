// Host strings at the edges, through every starter, with the stand-in as FFmpeg: each string the
// host passes reaches the child as exactly one argument, unchanged, and never becomes an option.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "faults/fault_support.h"
#include "support/test_support.h"
#include "tessivo/tessivo.h"

namespace tessivo::fault_test {
namespace {

// Every string parameter of a run gets the same value; the reference run's value is this one.
constexpr const char* kPlain = "plain";

struct Starter {
    std::string name;
    // Runs a session with `value` for every string but the executable, to its child's end; true
    // when a child was started and exited as it should.
    std::function<bool(const char* value, const char* executable)> run;
};

std::vector<Starter> AllStarters() {
    std::vector<Starter> starters;
    for (const FeedingKind& kind : kFeedingKinds) {
        starters.push_back({kind.name, [&kind](const char* value, const char* exe) {
                                void* session = kind.start(value, exe);
                                Tessivo_StopVodCapture(session);
                                const bool ran = Tessivo_WaitForExit(session, -1) == 1;
                                kind.clean(session);
                                return ran;
                            }});
    }
    for (const test::Starter& row : test::OneShotStarters()) {
        starters.push_back({row.name, [row](const char* value, const char* exe) {
                                test::StartArgs args;
                                args.output = value;
                                args.executable = exe;
                                args.input = value;
                                args.secondInput = value;
                                void* session = row.start(args);
                                const bool ran = Tessivo_WaitForExit(session, 0) == 1;
                                row.clean(session);
                                return ran;
                            }});
    }
    return starters;
}

// What FFmpeg would read as an option: "-" alone names standard output and is no option.
bool LooksLikeAnOption(const std::string& value) { return value.size() > 1 && value[0] == '-'; }

// The reference run's arguments with the value in place of the plain one, and, before an output
// that would read as an option, the "--" that tells FFmpeg the next argument is a file name.
std::vector<std::string> Expected(const std::vector<std::string>& reference,
                                  const std::string& value) {
    std::vector<std::string> expected;
    for (const std::string& argument : reference)
        expected.push_back(argument == kPlain ? value : argument);
    if (LooksLikeAnOption(value)) expected.insert(expected.end() - 1, "--");
    return expected;
}

std::string LongPath() {
    std::string path;
    while (path.size() < 64 * 1024) path += "a folder of a long path/";
    return path + "take.mp4";
}

struct EdgeCase {
    const char* name;
    std::string value;
};

// Each quoting rule on its own, through one starter of each way of writing a command line.
const EdgeCase kEdgeCases[] = {
    {"quotes", R"(say "hi" and "" and ")"},
    {"a trailing backslash", R"(C:\out\)"},
    {"trailing backslashes", R"(C:\out\\\)"},
    {"backslashes before quotes", R"(a\"b\\"c\\\"d)"},
    {"tabs", "\ttab\tseparated\t"},
    {"newlines", "one\ntwo\r\nthree\n"},
    {"UTF-8", "ünïcødé € 日本 🎬"},
    {"runs of spaces", "  two  spaces  "},
    {"a leading dash", "-take.mp4"},
    {"an option's name", "-report"},
    {"a short option", "-y"},
    {"a dash alone", "-"},
    {"64 KiB", LongPath()},
};

// All of them at once but the length, through every starter.
const EdgeCase kEverythingAtOnce = {
    "everything at once",
    "-leading \"quoted\" a\\\"b\\\\\"c\ttab\nnew line ünï € 日本  spaces C:\\out\\\\"};

class StarterRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::SetStandinMode("read");
        test::SetEnvironment("TESSIVO_STANDIN_REPORT", Report());
    }
    void TearDown() override { test::SetEnvironment("TESSIVO_STANDIN_REPORT", ""); }

    std::string Report() const { return scratch_.File("report"); }

    // What the child reported; nothing when no child ran.
    std::optional<test::StandinReport> Run(const Starter& starter, const std::string& value,
                                           const std::string& executable) {
        std::filesystem::remove(test::PathOf(Report()));
        if (!starter.run(value.c_str(), executable.c_str())) return std::nullopt;
        return test::AwaitReport(Report());
    }

    test::ScratchDir scratch_;
};

// Starters whose command lines are written in different ways: the general synthesis with the
// output alone, and a fixed template with two inputs besides.
bool TakesEveryCase(const Starter& starter) {
    return starter.name == "VodCapture" || starter.name == "FlvMuxing";
}

TEST_F(StarterRunTest, EachHostStringReachesTheChildAsOneArgumentUnchanged) {
    for (const Starter& starter : AllStarters()) {
        auto reference = Run(starter, kPlain, test::StandinPath());
        ASSERT_TRUE(reference) << starter.name;
        std::vector<const EdgeCase*> cases{&kEverythingAtOnce,
                                           &kEdgeCases[std::size(kEdgeCases) - 1]};
        if (TakesEveryCase(starter)) {
            cases.pop_back();
            for (const EdgeCase& edge : kEdgeCases) cases.push_back(&edge);
        }
        for (const EdgeCase* edge : cases) {
            SCOPED_TRACE(starter.name + " with " + edge->name);
            auto report = Run(starter, edge->value, test::StandinPath());
            if (report) {
                EXPECT_EQ(report->arguments, Expected(reference->arguments, edge->value));
            } else {
                // Never a shortened command: no child at all, and only where the line is too
                // long for the platform.
                EXPECT_GE(edge->value.size(), test::LongestCommandLine()) << "no child";
            }
        }
    }
}

// The program's own path, with a leading dash, runs of spaces and UTF-8 in both of its last names
// (names every system allows), is argument 0 exactly, and the child is that program.
TEST_F(StarterRunTest, ExecutableAtAnOddPathIsStartedAndSeesItsPathAsGiven) {
    const std::filesystem::path folder = scratch_.path() / test::PathOf("-odd  ünï € folder");
    std::filesystem::create_directory(folder);
    std::filesystem::path program = folder / test::PathOf("-stand  ïn");
    program += std::filesystem::path(test::StandinPath()).extension();
    std::filesystem::copy_file(test::PathOf(test::StandinPath()), program);
    const std::string executable = test::Utf8Of(program);
    for (const Starter& starter : AllStarters()) {
        auto reference = Run(starter, kPlain, test::StandinPath());
        auto report = Run(starter, kPlain, executable);
        ASSERT_TRUE(reference && report) << starter.name;
        std::vector<std::string> expected = reference->arguments;
        expected.front() = executable;
        EXPECT_EQ(report->arguments, expected) << starter.name;
    }
}

}  // namespace
}  // namespace tessivo::fault_test
