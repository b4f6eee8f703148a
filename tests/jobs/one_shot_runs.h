// The fixture that runs a one-shot starter of the starters' table on the stand-in encoder.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/starter_lines.h"
#include "support/starters.h"
#include "support/test_support.h"
#include "tessivo/tessivo.h"

namespace tessivo::one_shot_test {

// Long enough that a starter returning early would find no report; the odd exit code shows that
// FFmpeg's failure is not reported.
inline constexpr const char* kSleepThenFail = "sleep=200,code=3";

// A quote inside and a backslash at the end: each such string must reach the child intact.
inline constexpr const char* kInput = R"(in "put" \)";
inline constexpr const char* kSecond = R"(second "in" put\)";

class OneShotRun {
protected:
    explicit OneShotRun(const test::Starter& row) : row_(row) {
        test::SetStandinMode(kSleepThenFail);
    }
    ~OneShotRun() {
        for (void* session : sessions_) row_.clean(session);
    }

    test::StartArgs Args(const std::string& output, const std::string& executable) const {
        test::StartArgs args;
        args.output = output.c_str();
        args.executable = executable.c_str();
        args.input = kInput;
        args.secondInput = kSecond;
        return args;
    }

    void* Start(const std::string& output, const std::string& executable = test::StandinPath()) {
        void* session = row_.start(Args(output, executable));
        if (session != nullptr) sessions_.push_back(session);
        return session;
    }

    // Checks, the moment the starter has returned, that the child has exited having seen exactly
    // the intended arguments and the null device as its standard input and output.
    void ExpectFinishedRun(void* session, const std::string& output) {
        ASSERT_NE(session, nullptr);
        auto report = test::AwaitReport(output, 0);
        ASSERT_TRUE(report) << "the starter returned before its child had finished";
        EXPECT_TRUE(test::ChildrenOfThisProcess().empty()) << "the child was not reaped";
        const std::string exe = test::StandinPath();
        std::vector<std::string> expected{exe};
        for (std::string& argument : test::ExpectedArguments(row_, Args(output, exe))) {
            expected.push_back(argument);
        }
        EXPECT_EQ(report->arguments, expected);
        EXPECT_EQ(report->Value("fds"), "0,1,2");
        EXPECT_EQ(report->Value("stdin"), "null");
        EXPECT_EQ(report->Value("stdout"), "null");
        EXPECT_EQ(report->Value("stderr"), "file");
    }

    // Spaces, but no quote or backslash: Windows allows neither in a file name. The inputs carry
    // those.
    std::string Output() const { return scratch_.File("out put"); }

    const test::Starter row_;
    test::ScratchDir scratch_;
    std::vector<void*> sessions_;
};

// Each one-shot starter in turn.
class OneShotRunTest : public OneShotRun, public ::testing::TestWithParam<test::Starter> {
protected:
    OneShotRunTest() : OneShotRun(GetParam()) {}
};

// What is the same for every one-shot starter, the wait, shown on one of them.
class OneShotWaitTest : public OneShotRun, public ::testing::Test {
protected:
    OneShotWaitTest() : OneShotRun(test::OneShotStarters().front()) {}
};

}  // namespace tessivo::one_shot_test
