// The demo's command line: what each option sets, and that a bad one stops the program with
// status 2 and a message before anything is recorded.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/ffprobe.h"
#include "options.h"
#include "support/test_support.h"

namespace {

using demo::DemoOptions;
using demo::ParsedOptions;
using demo::ParseOptions;

// Every field, so that a failed comparison says which.
std::string Describe(const DemoOptions& o) {
    // ExpectParsedAs compares only this text, so a field left out here would go unchecked in the
    // tests that use it. The brackets make an empty address show up, as "[]".
    return o.outputFolder + " " + std::to_string(o.width) + "x" + std::to_string(o.height) + " " +
           std::to_string(o.seconds) + "s " + std::to_string(o.frameRate) + "fps kind " +
           std::to_string(o.encoderKind) + " " + o.ffmpeg + " [" + o.rtmpAddress + "]";
}

// The outcome is checked first, since the options are compared only for a command line that
// parsed. A failed ASSERT_EQ returns from this helper alone, not from the calling test, and prints
// the parser's message.
void ExpectParsedAs(const std::vector<std::string>& arguments, const DemoOptions& expected) {
    const ParsedOptions parsed = ParseOptions(arguments);
    ASSERT_EQ(parsed.outcome, ParsedOptions::Outcome::Run) << parsed.error;
    EXPECT_EQ(Describe(parsed.options), Describe(expected));
}

TEST(DemoOptions, NoArgumentsRecordFiveSecondsOf720pH264IntoTheDefaultFolder) {
    ExpectParsedAs({}, {.outputFolder = "tessivo-demo-out",
                        .width = 1280,
                        .height = 720,
                        .seconds = 5,
                        .frameRate = 30,
                        .encoderKind = TESSIVO_ENCODER_H264,
                        .ffmpeg = "ffmpeg",
                        .rtmpAddress = ""});
}

// The list mixes "--name value" with "--name=value", and every expected value differs from its
// default, so an option that was ignored would show in the comparison.
TEST(DemoOptions, EachOptionSetsItsValueInEitherSpelling) {
    ExpectParsedAs({"--out", "my out", "--size=320x240", "--seconds", "2", "--fps=25", "--kind",
                    "vp9", "--ffmpeg=/opt/ff/ffmpeg", "--rtmp", "rtmp://127.0.0.1/live/key"},
                   {.outputFolder = "my out",
                    .width = 320,
                    .height = 240,
                    .seconds = 2,
                    .frameRate = 25,
                    .encoderKind = TESSIVO_ENCODER_VP9,
                    .ffmpeg = "/opt/ff/ffmpeg",
                    .rtmpAddress = "rtmp://127.0.0.1/live/key"});
}

// The expected kinds are plain numbers, not the TESSIVO_ENCODER_ constants, so renumbering a
// constant fails here. The names vary in letter case: "H264" gives 0 and "Ffv1" gives 5.
TEST(DemoOptions, KindsAreTakenByNameOrNumber) {
    const std::vector<std::pair<std::string, int>> cases = {
        {"H264", 0}, {"h264lossless", 2}, {"HEVC", 3}, {"Ffv1", 5}, {"vp8", 6}, {"7", 7}, {"0", 0}};
    for (const auto& [text, kind] : cases) {
        const ParsedOptions parsed = ParseOptions({"--kind", text});
        ASSERT_EQ(parsed.outcome, ParsedOptions::Outcome::Run) << text;
        EXPECT_EQ(parsed.options.encoderKind, kind) << text;
    }
}

// On its own --bogus is refused, as kBadCases shows, so ShowHelp here means that the earlier
// --help decided the outcome.
TEST(DemoOptions, HelpWinsOverEverythingAfterIt) {
    EXPECT_EQ(ParseOptions({"--help", "--bogus"}).outcome, ParsedOptions::Outcome::ShowHelp);
    EXPECT_EQ(ParseOptions({"-h"}).outcome, ParsedOptions::Outcome::ShowHelp);
}

struct BadCase {
    std::vector<std::string> arguments;
    std::string saying;  // part of the message
};

// Both the parser test and the program test walk this table, so a new row is checked in each. An
// option with nothing after it "needs a value", while one given an empty value, as in "--out=", is
// an invalid value ''. The last row puts a good --size first, to show that a later fault is still
// found.
const std::vector<BadCase> kBadCases = {
    {{"--bogus"}, "unknown option --bogus"},
    {{"stray"}, "unexpected argument stray"},
    {{"--seconds"}, "--seconds needs a value"},
    {{"--seconds", "0"}, "invalid value '0' for --seconds"},
    {{"--seconds", "3601"}, "for --seconds"},
    {{"--seconds", "2.5"}, "for --seconds"},
    {{"--seconds", "5s"}, "for --seconds"},
    {{"--fps", "-30"}, "for --fps"},
    {{"--size", "1280"}, "for --size"},
    {{"--size", "321x240"}, "for --size"},
    {{"--size", "8x8"}, "for --size"},
    {{"--size", "1280x720x3"}, "for --size"},
    {{"--size", "x720"}, "for --size"},
    {{"--kind", "8"}, "for --kind"},
    {{"--kind", "av1"}, "for --kind"},
    {{"--out="}, "invalid value '' for --out"},
    {{"--ffmpeg", ""}, "for --ffmpeg"},
    {{"--rtmp", "http://example.invalid/live"}, "for --rtmp"},
    {{"--size", "320x240", "--seconds", "x"}, "for --seconds"},
};

TEST(DemoOptions, BadOptionsAreRefusedWithAMessage) {
    for (const auto& bad : kBadCases) {
        const ParsedOptions parsed = ParseOptions(bad.arguments);
        EXPECT_EQ(parsed.outcome, ParsedOptions::Outcome::Invalid) << bad.saying;
        EXPECT_NE(parsed.error.find(bad.saying), std::string::npos) << parsed.error;
    }
}

// The program itself: status 2, the message on standard error, nothing recorded.
TEST(DemoProgram, BadOptionsExitWithStatusTwoBeforeRecording) {
    tessivo::test::ScratchDir scratch;
    for (const auto& bad : kBadCases) {
        std::string command = tessivo::test::ShellQuote(TESSIVO_DEMO_PATH);
        for (const auto& argument : bad.arguments) {
            command += ' ';
            // Quoting keeps the empty value of --ffmpeg as an argument of its own; bare, the shell
            // would drop it and the program would see an option without a value.
            command += tessivo::test::ShellQuote(argument);
        }
        const std::string errors = scratch.File("errors.txt");
        // The demo's own standard output is thrown away, so the text that comes back is just the
        // echoed status and its newline. The error file is truncated by each run, so a message
        // belongs to its own case. The cd makes a relative output folder land in the scratch
        // folder.
        const std::string status = tessivo::test::RunCommand(
            "cd " + tessivo::test::ShellQuote(scratch.path().string()) + " && " + command +
            " >/dev/null 2>" + tessivo::test::ShellQuote(errors) + "; echo $?");
        EXPECT_EQ(status, "2\n") << command;
        const std::string message = tessivo::test::ReadWholeFile(errors);
        EXPECT_TRUE(message.starts_with("tessivo-demo: ")) << message;
        EXPECT_NE(message.find(bad.saying), std::string::npos) << message;
    }
    // No case names a usable folder, so a recording would have gone to the default one, below the
    // folder that each command changed to.
    EXPECT_FALSE(std::filesystem::exists(scratch.path() / "tessivo-demo-out"));
}

TEST(DemoProgram, HelpNamesEveryOptionAndExitsWithZero) {
    // The label sets the exit status apart from the help text, where a bare 0 could also occur.
    const std::string text = tessivo::test::RunCommand(
        tessivo::test::ShellQuote(TESSIVO_DEMO_PATH) + " --help; echo \"status $?\"");
    // This list is kept by hand: a new option is checked only once it is added here.
    for (const char* option :
         {"--out", "--size", "--seconds", "--fps", "--kind", "--ffmpeg", "--rtmp", "--help"}) {
        EXPECT_NE(text.find(option), std::string::npos) << option;
    }
    EXPECT_NE(text.find("status 0"), std::string::npos);
}

}  // namespace
