// The one-shot starters as a table, and the fixture that runs each on the stand-in encoder.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "tessivo/tessivo.h"

namespace tessivo::one_shot_test {

// Long enough that a starter returning early would find no report; the odd exit code shows that
// FFmpeg's failure is not reported.
inline constexpr const char* kSleepThenFail = "sleep=200,code=3";

// A quote inside and a backslash at the end: each such string must reach the child intact.
inline constexpr const char* kInput = R"(in "put" \)";
inline constexpr const char* kSecond = R"(second "in" put\)";

using Starter = std::function<void*(const char* executable, const char* output)>;
using Clean = void (*)(void*);

struct Run {
    const char* name;
    Starter start;
    // Of another starter's name: every clean frees a session of any starter.
    Clean clean;
    // The child's arguments after the program, ending with `output`.
    std::function<std::vector<std::string>(const std::string& output)> arguments;
};

inline const Run kRuns[] = {
    {"FlvMuxing",
     [](const char* exe, const char* out) {
         return Tessivo_StartMuxingProcess(0, 900, out, kInput, kSecond, exe, 1);
     },
     Tessivo_CleanExtractProcess,
     [](const std::string& out) {
         return std::vector<std::string>{"-i",       kInput,    "-i", kSecond, "-vcodec", "copy",
                                         "-pix_fmt", "yuv420p", "-f", "flv",   out};
     }},
    {"GeneralMuxing",
     [](const char* exe, const char* out) {
         return Tessivo_StartMuxingProcess(0, 900, out, kInput, kSecond, exe, 0);
     },
     Tessivo_CleanLiveStreamProcess_Deprecated,
     [](const std::string& out) {
         return std::vector<std::string>{"-y",      "-i",   kInput, "-i",   kSecond,
                                         "-vcodec", "copy", "-b:v", "900k", out};
     }},
    {"SequenceEncode",
     [](const char* exe, const char* out) {
         return Tessivo_StartSeqEncodeProcess(2, 12, out, kInput, exe);
     },
     Tessivo_CleanMuxingProcess,
     [](const std::string& out) {
         return std::vector<std::string>{
             "-y",      "-f",      "image2",  "-r",      "12",        "-i",   kInput, "-pix_fmt",
             "yuv420p", "-vcodec", "libx264", "-preset", "ultrafast", "-crf", "0",    out};
     }},
    {"Extract",
     [](const char* exe, const char* out) {
         return Tessivo_StartExtractProcess(-2, 64, 36, out, kInput, exe);
     },
     Tessivo_CleanSeqEncodeProcess,
     [](const std::string& out) {
         return std::vector<std::string>{"-i", kInput,     "-y", "-f", "image2", "-ss",
                                         "-2", "-vframes", "1",  "-s", "64x36",  out};
     }},
    {"Restream",
     [](const char* exe, const char* out) {
         return Tessivo_StartLiveStreamProcess_Deprecated(out, kInput, exe);
     },
     Tessivo_CleanMuxingProcess,
     [](const std::string& out) {
         return std::vector<std::string>{
             "-re",     "-i",        kInput,  "-vcodec",     "libx264", "-pix_fmt", "yuv420p",
             "-preset", "ultrafast", "-tune", "zerolatency", "-f",      "flv",      out};
     }},
};

inline void PrintTo(const Run& run, std::ostream* out) { *out << run.name; }

class OneShotRunTest : public ::testing::TestWithParam<Run> {
protected:
    void SetUp() override { test::SetStandinMode(kSleepThenFail); }

    void* Start(const std::string& output) {
        return GetParam().start(test::StandinPath().c_str(), output.c_str());
    }

    // Checks, the moment the starter has returned, that the child has exited having seen exactly
    // the intended arguments and the null device on all three standard descriptors.
    void ExpectFinishedRun(void* session, const std::string& output) {
        ASSERT_NE(session, nullptr);
        sessions_.push_back(session);
        auto report = test::AwaitReport(output, 0);
        ASSERT_TRUE(report) << "the starter returned before its child had finished";
        EXPECT_TRUE(test::ChildrenOfThisProcess().empty()) << "the child was not reaped";
        std::vector<std::string> expected{test::StandinPath()};
        for (std::string& argument : GetParam().arguments(output)) expected.push_back(argument);
        EXPECT_EQ(report->arguments, expected);
        EXPECT_EQ(report->Value("fds"), "0,1,2");
        EXPECT_EQ(report->Value("stdin"), "null");
        EXPECT_EQ(report->Value("stdout"), "null");
        EXPECT_EQ(report->Value("stderr"), "file");
    }

    // Spaces, but no quote or backslash: Windows allows neither in a file name. The inputs carry
    // those.
    std::string Output() const { return scratch_.File("out put"); }

    void TearDown() override {
        for (void* session : sessions_) GetParam().clean(session);
    }

    test::ScratchDir scratch_;
    std::vector<void*> sessions_;
};

}  // namespace tessivo::one_shot_test
