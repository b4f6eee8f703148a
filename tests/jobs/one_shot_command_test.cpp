// The command lines the one-shot starters give their jobs, read back from the returned session,
// each row against its starter's golden line.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "support/session_access.h"
#include "support/starter_lines.h"
#include "tessivo/tessivo.h"

namespace tessivo {
namespace {

using test::Edit;
using test::GoldenWith;

// The golden lines' program: no such program exists here, so each line is composed but nothing
// starts.
constexpr const char* kExe = R"(C:\ffmpeg\ffmpeg.exe)";
// The form in which the golden lines hold the program. AllStringsAs searches for exactly this
// text, so it has to stay kExe plus the surrounding quotes, or the program would no longer be
// replaced.
constexpr const char* kQuotedExe = R"("C:\ffmpeg\ffmpeg.exe")";
// Every host string of this kind must stay one argument: a quote inside, a backslash at the end.
constexpr const char* kAwkward = R"(my "take" \)";
// kAwkward as one quoted argument: each inner quote gains a backslash, and the last backslash is
// doubled because a single one would escape the closing quote and let the argument run on.
constexpr const char* kAwkwardQuoted = R"("my \"take\" \\")";

// One call of a starter and the whole command line its session must hold.
struct Case {
    // Becomes the suffix of the test's name, so it must be unique and made of letters, digits and
    // underscores, as GoogleTest requires.
    const char* name;
    // Held as a callable so that the starter runs inside the test body and not while the table is
    // being built.
    std::function<void*()> start;
    // Empty where the starter composes no line, as for general muxing without an output or an
    // executable; the session must be non-null even then.
    std::string expected;
};

// GoogleTest finds this by argument-dependent lookup, so it stays in the namespace of Case;
// failures then show the case's name rather than the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// The golden line of `row` with the program and every host string, each given here in its
// golden quoted form and in the order of the line, written as `quoted`.
std::string AllStringsAs(const char* row, const std::vector<std::string>& defaults,
                         const char* quoted) {
    // The program comes first, as it does on the line. The quotes are part of each searched text,
    // which keeps "in" from matching the start of "in2".
    std::vector<Edit> edits{{kQuotedExe, quoted}};
    // One replacement serves all strings, so a case that uses this must pass the same value for
    // the program and for each path.
    for (const std::string& from : defaults) edits.push_back({from, quoted});
    return GoldenWith(row, edits);
}

// Each expected line is the golden one with only the differences listed, so arguments equal to the
// golden values, such as -2, 64 and 36 for Extract, need no edit. The last argument of the muxing
// starter picks the row: 1 and 0x80 give FlvMuxing, 0 gives GeneralMuxing. There a bit rate of 0
// drops the option, while -1 is written as -1k.
const Case kCases[] = {
    {"FlvMuxingIgnoresTheBitRate",
     [] { return Tessivo_StartMuxingProcess(0, 5000, "out", "in", "in2", kExe, 1); },
     GoldenWith("FlvMuxing", {})},
    {"FlvMuxingByAnyNonZeroFlagKeepsAnEmptySecondInput",
     [] { return Tessivo_StartMuxingProcess(77, 0, "out", "in", "", kExe, 0x80); },
     GoldenWith("FlvMuxing", {{R"("in2")", R"("")"}})},
    {"FlvMuxingOfEmptyStrings", [] { return Tessivo_StartMuxingProcess(0, 0, "", "", "", "", 1); },
     AllStringsAs("FlvMuxing", {R"("in")", R"("in2")", R"("out")"}, R"("")")},
    {"FlvMuxingQuotesEveryString",
     [] { return Tessivo_StartMuxingProcess(0, 0, kAwkward, kAwkward, kAwkward, kAwkward, 1); },
     AllStringsAs("FlvMuxing", {R"("in")", R"("in2")", R"("out")"}, kAwkwardQuoted)},
    {"GeneralMuxingWithoutSecondInputOrBitRate",
     [] { return Tessivo_StartMuxingProcess(0, 0, "out", "in", "", kExe, 0); },
     GoldenWith("GeneralMuxing", {{R"( -i "in2")", ""}, {" -b:v 900k", ""}})},
    {"GeneralMuxingWithoutPrimaryInputAndANegativeBitRate",
     [] { return Tessivo_StartMuxingProcess(0, -1, "out", "", "in2", kExe, 0); },
     GoldenWith("GeneralMuxing", {{R"(-i "in")", "-i -"}, {"900k", "-1k"}})},
    {"GeneralMuxingQuotesEveryString",
     [] { return Tessivo_StartMuxingProcess(0, 900, kAwkward, kAwkward, kAwkward, kAwkward, 0); },
     AllStringsAs("GeneralMuxing", {R"("in")", R"("in2")", R"("out")"}, kAwkwardQuoted)},
    {"GeneralMuxingWithoutOutput",
     [] { return Tessivo_StartMuxingProcess(0, 0, "", "in", "in2", kExe, 0); }, ""},
    {"GeneralMuxingWithoutExecutable",
     [] { return Tessivo_StartMuxingProcess(0, 0, "out", "in", "in2", "", 0); }, ""},

    {"SequenceH264AtARate", [] { return Tessivo_StartSeqEncodeProcess(0, 25, "out", "in", kExe); },
     GoldenWith("SequenceEncode", {{"-r 12", "-r 25"}, {" -preset ultrafast -crf 0", ""}})},
    {"SequenceKindsOutsideTheTableAreH264",
     [] { return Tessivo_StartSeqEncodeProcess(8, 12, "out", "in", kExe); },
     GoldenWith("SequenceEncode", {{" -preset ultrafast -crf 0", ""}})},
    {"SequenceNegativeKindIsH264",
     [] { return Tessivo_StartSeqEncodeProcess(-1, 12, "out", "in", kExe); },
     GoldenWith("SequenceEncode", {{" -preset ultrafast -crf 0", ""}})},
    {"SequenceFfv1HasNoPixelFormatAndNoRate",
     [] { return Tessivo_StartSeqEncodeProcess(5, 0, "out", "in", kExe); },
     GoldenWith("SequenceEncode",
                {{" -r 12", ""},
                 {"-pix_fmt yuv420p -vcodec libx264 -preset ultrafast -crf 0", "-vcodec ffv1"}})},
    {"SequenceVp9HasNoPixelFormat",
     [] { return Tessivo_StartSeqEncodeProcess(7, 12, "out", "in", kExe); },
     GoldenWith("SequenceEncode", {{"-pix_fmt yuv420p -vcodec libx264 -preset ultrafast -crf 0",
                                    "-vcodec libvpx-vp9"}})},
    {"SequenceWithoutPatternReadsStandardInput",
     [] { return Tessivo_StartSeqEncodeProcess(2, 12, "out", "", kExe); },
     GoldenWith("SequenceEncode", {{R"(-i "in")", "-i -"}})},
    {"SequenceWithoutOutput", [] { return Tessivo_StartSeqEncodeProcess(0, 25, "", "in", kExe); },
     ""},

    {"ExtractWritesNegativeAndZeroNumbers",
     [] { return Tessivo_StartExtractProcess(-3, 0, 0, "out", "in", kExe); },
     GoldenWith("Extract", {{"-ss  -2", "-ss  -3"}, {"64x36", "0x0"}})},
    {"ExtractWritesTheWholeRange",
     [] { return Tessivo_StartExtractProcess(0, INT32_MAX, INT32_MIN, "out", "in", kExe); },
     GoldenWith("Extract", {{"-ss  -2", "-ss  0"}, {"64x36", "2147483647x-2147483648"}})},
    {"ExtractOfEmptyStrings", [] { return Tessivo_StartExtractProcess(-2, 64, 36, "", "", ""); },
     AllStringsAs("Extract", {R"("in")", R"("out")"}, R"("")")},
    {"ExtractReadsNullStringsAsEmpty",
     [] { return Tessivo_StartExtractProcess(-2, 64, 36, nullptr, nullptr, nullptr); },
     AllStringsAs("Extract", {R"("in")", R"("out")"}, R"("")")},
    {"ExtractQuotesEveryString",
     [] { return Tessivo_StartExtractProcess(-2, 64, 36, kAwkward, kAwkward, kAwkward); },
     AllStringsAs("Extract", {R"("in")", R"("out")"}, kAwkwardQuoted)},

    {"RestreamOfEmptyStrings", [] { return Tessivo_StartLiveStreamProcess_Deprecated("", "", ""); },
     AllStringsAs("Restream", {R"("in")", R"("out")"}, R"("")")},
    {"RestreamQuotesEveryString",
     [] { return Tessivo_StartLiveStreamProcess_Deprecated(kAwkward, kAwkward, kAwkward); },
     AllStringsAs("Restream", {R"("in")", R"("out")"}, kAwkwardQuoted)},
};

class OneShotCommandTest : public ::testing::TestWithParam<Case> {};

// Compares the full line, so an extra, missing or reordered argument fails as surely as a wrong
// quote.
TEST_P(OneShotCommandTest, ComposesTheGoldenLineWithItsChanges) {
    void* session = GetParam().start();
    // Stops the test here on null, before the command line is read through the pointer.
    ASSERT_NE(session, nullptr);
    // Read before the clean below, which frees the session.
    EXPECT_EQ(test::CommandLineOf(session), GetParam().expected);
    // The muxing clean serves the sessions of all starters in the table, sequence, extract and
    // restream included.
    Tessivo_CleanMuxingProcess(session);
}

// Names each test after its case, so that a single row can be picked with a filter.
INSTANTIATE_TEST_SUITE_P(Starters, OneShotCommandTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessivo
