// The command lines the one-shot starters give their jobs, read back from the returned session.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <ostream>
#include <string>

#include "support/session_access.h"
#include "tessivo/tessivo.h"

namespace tessivo {
namespace {

// No such program exists here, so each line is composed but nothing starts.
constexpr const char* kExe = R"(C:\ffmpeg\ffmpeg.exe)";
// Every host string of this kind must stay one argument: a quote inside, a backslash at the end.
constexpr const char* kAwkward = R"(my "take" \)";
constexpr const char* kAwkwardQuoted = R"("my \"take\" \\")";

struct Case {
    const char* name;
    std::function<void*()> start;
    std::string expected;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

const std::string kFlvTail = R"( -vcodec copy -pix_fmt yuv420p -f flv )";
const std::string kRestreamTail =
    R"( -vcodec libx264 -pix_fmt yuv420p -preset ultrafast -tune zerolatency -f flv )";

const Case kCases[] = {
    {"FlvMuxingIgnoresTheBitRate",
     [] { return Tessivo_StartMuxingProcess(0, 5000, "out.flv", "v.mp4", "a.wav", kExe, 1); },
     R"("C:\ffmpeg\ffmpeg.exe" -i "v.mp4" -i "a.wav")" + kFlvTail + R"("out.flv")"},
    {"FlvMuxingByAnyNonZeroFlagKeepsAnEmptySecondInput",
     [] { return Tessivo_StartMuxingProcess(77, 0, "out.flv", "v.mp4", "", kExe, 0x80); },
     R"("C:\ffmpeg\ffmpeg.exe" -i "v.mp4" -i "")" + kFlvTail + R"("out.flv")"},
    {"FlvMuxingOfEmptyStrings", [] { return Tessivo_StartMuxingProcess(0, 0, "", "", "", "", 1); },
     R"("" -i "" -i "")" + kFlvTail + R"("")"},
    {"FlvMuxingQuotesEveryString",
     [] { return Tessivo_StartMuxingProcess(0, 0, kAwkward, kAwkward, kAwkward, kAwkward, 1); },
     std::string(kAwkwardQuoted) + " -i " + kAwkwardQuoted + " -i " + kAwkwardQuoted + kFlvTail +
         kAwkwardQuoted},
    {"GeneralMuxingWithBothInputsAndABitRate",
     [] { return Tessivo_StartMuxingProcess(0, 2500, "out.mkv", "v.mp4", "a.wav", kExe, 0); },
     R"("C:\ffmpeg\ffmpeg.exe" -y -i "v.mp4" -i "a.wav" -vcodec copy -b:v 2500k "out.mkv")"},
    {"GeneralMuxingWithoutSecondInputOrBitRate",
     [] { return Tessivo_StartMuxingProcess(0, 0, "out.mkv", "v.mp4", "", kExe, 0); },
     R"("C:\ffmpeg\ffmpeg.exe" -y -i "v.mp4" -vcodec copy "out.mkv")"},
    {"GeneralMuxingWithoutPrimaryInputAndANegativeBitRate",
     [] { return Tessivo_StartMuxingProcess(0, -1, "out.mkv", "", "a.wav", kExe, 0); },
     R"("C:\ffmpeg\ffmpeg.exe" -y -i - -i "a.wav" -vcodec copy -b:v -1k "out.mkv")"},
    {"GeneralMuxingQuotesEveryString",
     [] { return Tessivo_StartMuxingProcess(0, 0, kAwkward, kAwkward, kAwkward, kAwkward, 0); },
     std::string(kAwkwardQuoted) + " -y -i " + kAwkwardQuoted + " -i " + kAwkwardQuoted +
         " -vcodec copy " + kAwkwardQuoted},
    {"GeneralMuxingWithoutOutput",
     [] { return Tessivo_StartMuxingProcess(0, 0, "", "v.mp4", "a.wav", kExe, 0); }, ""},
    {"GeneralMuxingWithoutExecutable",
     [] { return Tessivo_StartMuxingProcess(0, 0, "out.mkv", "v.mp4", "a.wav", "", 0); }, ""},

    {"SequenceH264AtARate",
     [] { return Tessivo_StartSeqEncodeProcess(0, 25, "out.mp4", "img%03d.png", kExe); },
     R"("C:\ffmpeg\ffmpeg.exe" -y -f image2 -r 25 -i "img%03d.png" -pix_fmt yuv420p -vcodec libx264 "out.mp4")"},
    {"SequenceKindPastTheLastIsH264",
     [] { return Tessivo_StartSeqEncodeProcess(8, 0, "out.mp4", "img%03d.png", kExe); },
     R"("C:\ffmpeg\ffmpeg.exe" -y -f image2 -i "img%03d.png" -pix_fmt yuv420p -vcodec libx264 "out.mp4")"},
    {"SequenceNegativeKindIsH264",
     [] { return Tessivo_StartSeqEncodeProcess(-1, 0, "out.mp4", "img%03d.png", kExe); },
     R"("C:\ffmpeg\ffmpeg.exe" -y -f image2 -i "img%03d.png" -pix_fmt yuv420p -vcodec libx264 "out.mp4")"},
    {"SequenceH264Lossless",
     [] { return Tessivo_StartSeqEncodeProcess(2, 30, "out.mp4", "img%03d.png", kExe); },
     R"("C:\ffmpeg\ffmpeg.exe" -y -f image2 -r 30 -i "img%03d.png" -pix_fmt yuv420p -vcodec libx264 -preset ultrafast -crf 0 "out.mp4")"},
    {"SequenceFfv1HasNoPixelFormat",
     [] { return Tessivo_StartSeqEncodeProcess(5, 10, "out.mkv", "img%03d.png", kExe); },
     R"("C:\ffmpeg\ffmpeg.exe" -y -f image2 -r 10 -i "img%03d.png" -vcodec ffv1 "out.mkv")"},
    {"SequenceVp9HasNoPixelFormat",
     [] { return Tessivo_StartSeqEncodeProcess(7, 10, "out.webm", "img%03d.png", kExe); },
     R"("C:\ffmpeg\ffmpeg.exe" -y -f image2 -r 10 -i "img%03d.png" -vcodec libvpx-vp9 "out.webm")"},
    {"SequenceWithoutPatternReadsNothing",
     [] { return Tessivo_StartSeqEncodeProcess(0, 0, "out.mp4", "", kExe); },
     R"("C:\ffmpeg\ffmpeg.exe" -y -f image2 -i - -pix_fmt yuv420p -vcodec libx264 "out.mp4")"},
    {"SequenceWithoutOutput",
     [] { return Tessivo_StartSeqEncodeProcess(0, 25, "", "img%03d.png", kExe); }, ""},

    {"Extract",
     [] { return Tessivo_StartExtractProcess(5, 320, 180, "still.png", "in.mp4", kExe); },
     R"("C:\ffmpeg\ffmpeg.exe" -i "in.mp4" -y -f image2 -ss  5 -vframes 1 -s 320x180 "still.png")"},
    {"ExtractWritesNegativeAndZeroNumbers",
     [] { return Tessivo_StartExtractProcess(-3, 0, 0, "still.png", "in.mp4", kExe); },
     R"("C:\ffmpeg\ffmpeg.exe" -i "in.mp4" -y -f image2 -ss  -3 -vframes 1 -s 0x0 "still.png")"},
    {"ExtractWritesTheWholeRange",
     [] {
         return Tessivo_StartExtractProcess(0, INT32_MAX, INT32_MIN, "still.png", "in.mp4", kExe);
     },
     R"("C:\ffmpeg\ffmpeg.exe" -i "in.mp4" -y -f image2 -ss  0 -vframes 1 -s 2147483647x-2147483648 "still.png")"},
    {"ExtractOfEmptyStrings", [] { return Tessivo_StartExtractProcess(1, 2, 3, "", "", ""); },
     R"("" -i "" -y -f image2 -ss  1 -vframes 1 -s 2x3 "")"},
    {"ExtractReadsNullStringsAsEmpty",
     [] { return Tessivo_StartExtractProcess(1, 2, 3, nullptr, nullptr, nullptr); },
     R"("" -i "" -y -f image2 -ss  1 -vframes 1 -s 2x3 "")"},
    {"ExtractQuotesEveryString",
     [] { return Tessivo_StartExtractProcess(1, 2, 3, kAwkward, kAwkward, kAwkward); },
     std::string(kAwkwardQuoted) + " -i " + kAwkwardQuoted +
         " -y -f image2 -ss  1 -vframes 1 -s 2x3 " + kAwkwardQuoted},

    {"Restream",
     [] {
         return Tessivo_StartLiveStreamProcess_Deprecated("rtmp://127.0.0.1/live/key", "take.mp4",
                                                          kExe);
     },
     R"("C:\ffmpeg\ffmpeg.exe" -re -i "take.mp4")" + kRestreamTail +
         R"("rtmp://127.0.0.1/live/key")"},
    {"RestreamOfEmptyStrings", [] { return Tessivo_StartLiveStreamProcess_Deprecated("", "", ""); },
     R"("" -re -i "")" + kRestreamTail + R"("")"},
    {"RestreamQuotesEveryString",
     [] { return Tessivo_StartLiveStreamProcess_Deprecated(kAwkward, kAwkward, kAwkward); },
     std::string(kAwkwardQuoted) + " -re -i " + kAwkwardQuoted + kRestreamTail + kAwkwardQuoted},
};

class OneShotCommandTest : public ::testing::TestWithParam<Case> {};

TEST_P(OneShotCommandTest, ComposesTheExpectedLine) {
    void* session = GetParam().start();
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(test::CommandLineOf(session), GetParam().expected);
    Tessivo_CleanMuxingProcess(session);
}

INSTANTIATE_TEST_SUITE_P(Starters, OneShotCommandTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessivo
