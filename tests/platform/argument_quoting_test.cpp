/*
 * Checks that a string quoted for a command line comes back unchanged when the line is split
 * again. Fixed examples first pin each direction on its own, QuoteArgument's exact output and
 * SplitCommandLine's reading of hand-written lines. Random and chosen strings then go through
 * both, since a mistake that the two shared would pass a round trip unseen.
 */
#include "platform/argument_quoting.h"

#include <gtest/gtest.h>

#include <random>

namespace tessivo::platform {
namespace {

using Args = std::vector<std::string>;

TEST(QuoteArgument, PlainValuesStandBetweenQuotesUnchanged) {
    EXPECT_EQ(QuoteArgument(R"(C:\ffmpeg\ffmpeg.exe)"), R"("C:\ffmpeg\ffmpeg.exe")");
    EXPECT_EQ(QuoteArgument("/usr/bin/ffmpeg"), R"("/usr/bin/ffmpeg")");
    EXPECT_EQ(QuoteArgument(""), R"("")");
    EXPECT_EQ(QuoteArgument("a b\tc"), "\"a b\tc\"");
}

TEST(QuoteArgument, EscapesQuotesAndTheBackslashesThatMeetThem) {
    EXPECT_EQ(QuoteArgument(R"(my "best" take.mp4)"), R"("my \"best\" take.mp4")");
    // A final backslash is doubled, or it would escape the closing quote; the one inside the path
    // meets no quote and stays single.
    EXPECT_EQ(QuoteArgument(R"(C:\out\)"), R"("C:\out\\")");
    // Two backslashes before a quote become four, and a fifth escapes the quote itself.
    EXPECT_EQ(QuoteArgument(R"(a\\"b)"), R"("a\\\\\"b")");
    EXPECT_EQ(QuoteArgument(R"(a\\)"), R"("a\\\\")");
}

TEST(SplitCommandLine, FollowsTheWindowsRuntimeRules) {
    struct Case {
        const char* line;
        Args expected;
    };
    // Backslashes count as escapes only before a quote: two and a quote give one backslash and
    // open or close quoting, three give a backslash and a literal quote.
    const Case cases[] = {
        {"", {}},
        {"  \t ", {}},
        {"a b\tc", {"a", "b", "c"}},
        {R"("a b" c)", {"a b", "c"}},
        {R"("" x)", {"", "x"}},
        {R"(a\b c\\)", {R"(a\b)", R"(c\\)"}},
        {R"(a\"b)", {R"(a"b)"}},
        {R"(a\\"b c")", {R"(a\b c)"}},
        {R"(a\\\"b)", {R"(a\"b)"}},
        {R"(ab"c d"ef)", {"abc def"}},
        {R"("a""b")", {R"(a"b)"}},
        {"\"unterminated tail", {"unterminated tail"}},
        {"new\nline", {"new\nline"}},
    };
    for (const Case& c : cases) EXPECT_EQ(SplitCommandLine(c.line), c.expected) << c.line;
}

// Strings built from the characters that break naive quoting.
std::string AwkwardString(std::mt19937& random) {
    static const std::string pieces[] = {" ",  "\t", "\"", "\\", "\\\\", "\\\"", "a",
                                         "-y", "é",  "\n", "'",  "\xff", "日本"};
    std::uniform_int_distribution<int> length(0, 12);
    // Both bounds are inclusive, hence the minus one.
    std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
    std::string text;
    for (int n = length(random); n > 0; --n) text += pieces[pick(random)];
    return text;
}

TEST(QuoteAndSplit, SplittingGivesBackEveryQuotedStringAndAddsNoArgument) {
    std::mt19937 random(20261222);
    for (int round = 0; round < 20000; ++round) {
        Args values = {AwkwardString(random), AwkwardString(random), AwkwardString(random)};
        // The bare options between the values show a quoted string that ends too early or too
        // late.
        std::string line = QuoteArgument(values[0]) + " -y " + QuoteArgument(values[1]) +
                           "\t-i - " + QuoteArgument(values[2]);
        Args expected = {values[0], "-y", values[1], "-i", "-", values[2]};
        ASSERT_EQ(SplitCommandLine(line), expected) << line;
    }
}

TEST(QuoteAndSplit, EdgeStringsSurviveTheRoundTrip) {
    // Includes a value that tries to pass as separate options.
    const std::string edges[] = {"",           "\\",
                                 "\\\\\\",     "\"",
                                 "\"\"",       "\\\"",
                                 "trailing\\", "\" -f null \"",
                                 "-i",         std::string(65536, 'x') + "\\",
                                 "tab\there",  "ünïcödé/パス.mp4"};
    for (const std::string& edge : edges) {
        EXPECT_EQ(SplitCommandLine("\"exe\" " + QuoteArgument(edge)), (Args{"exe", edge}));
    }
}

}  // namespace
}  // namespace tessivo::platform
