// Each starter writes its golden command line, and its child sees exactly the golden arguments
// with the host's strings in place of the defaults.
#include <gtest/gtest.h>

#include <string>

#include "support/session_access.h"
#include "support/starter_lines.h"
#include "support/starters.h"
#include "support/test_support.h"
#include "tessivo/tessivo.h"

namespace tessivo {
namespace {

class StarterTest : public ::testing::TestWithParam<test::Starter> {};

TEST_P(StarterTest, WritesItsGoldenLine) {
    void* session = GetParam().start(test::StartArgs{});
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(test::CommandLineOf(session), GetParam().golden);
    GetParam().clean(session);
}

// Strings that each quoting rule meets, and an output that FFmpeg would read as an option.
TEST_P(StarterTest, ChildSeesTheGoldenArgumentsWithTheHostsStrings) {
    test::SetStandinMode("read");
    test::ScratchDir scratch;
    const std::string exe = test::StandinPath();
    // Windows allows no quote or backslash in a file name: the inputs carry those.
    const std::string output = scratch.File("-take ünï €");
    test::StartArgs args;
    args.output = output.c_str();
    args.executable = exe.c_str();
    args.input = R"(in "put" \)";
    args.secondInput = R"(second\\ "in"\)";
    void* session = GetParam().start(args);
    ASSERT_NE(session, nullptr);
    Tessivo_StopVodCapture(session);
    Tessivo_WaitForExit(session, -1);
    GetParam().clean(session);
    auto report = test::AwaitReport(output);
    ASSERT_TRUE(report);
    std::vector<std::string> expected{exe};
    for (std::string& argument : test::ExpectedArguments(GetParam(), args)) {
        expected.push_back(argument);
    }
    EXPECT_EQ(report->arguments, expected);
}

INSTANTIATE_TEST_SUITE_P(Table, StarterTest, ::testing::ValuesIn(test::kStarters),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessivo
