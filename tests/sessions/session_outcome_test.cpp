// Waiting for a session's FFmpeg and reading what it said, through the exported functions, with
// the stand-in encoder as FFmpeg.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>

#include "support/stop_ladder.h"
#include "support/test_support.h"
#include "tessivo/tessivo.h"

namespace tessivo {
namespace {

// One kind of session of each record: video, pipe and one-shot.
struct Kind {
    // Also used as the output file's name and as the test's suffix, so it must suit both.
    const char* name;
    std::function<void*(const std::string& output, const std::string& executable)> start;
    void (*clean)(void*);
    // True if the session has an input that the host must end before FFmpeg can finish by itself.
    // It decides whether a test stops the session and which finish cases apply.
    bool feeds;
};

const Kind kKinds[] = {
    {"video",
     [](const std::string& out, const std::string& exe) {
         return Tessivo_StartVodCapture(0, 4, 2, 0, 30, 0, 0, 0, 0, out.c_str(), exe.c_str());
     },
     Tessivo_CleanVodCapture, true},
    {"audio",
     [](const std::string& out, const std::string& exe) {
         return Tessivo_StartAudioCapture(48000, out.c_str(), exe.c_str());
     },
     Tessivo_CleanAudioCapture, true},
    {"relay",
     [](const std::string& out, const std::string& exe) {
         return Tessivo_StartLiveStreaming(out.c_str(), exe.c_str());
     },
     Tessivo_CleanLiveStreaming, true},
    {"extract",
     [](const std::string& out, const std::string& exe) {
         return Tessivo_StartExtractProcess(1, 4, 2, out.c_str(), "in.mp4", exe.c_str());
     },
     Tessivo_CleanExtractProcess, false},
};

void PrintTo(const Kind& kind, std::ostream* out) { *out << kind.name; }

class SessionOutcomeTest : public ::testing::TestWithParam<Kind> {
protected:
    // Sets the mode before the starter runs the child. For the one-shot kind the child has already
    // ended when this returns.
    void* Start(const std::string& mode, const std::string& executable = test::StandinPath()) {
        test::SetStandinMode(mode);
        return GetParam().start(Output(), executable);
    }
    // A feeding session's FFmpeg ends once its input ends; a one-shot starter waited already.
    void Finish(void* session) {
        if (GetParam().feeds) {
            EXPECT_EQ(Tessivo_StopLiveStreaming(session), 1);
        }
    }
    std::string Output() const { return scratch_.File(GetParam().name); }

    test::ScratchDir scratch_;
};

TEST_P(SessionOutcomeTest, ExitWithZeroIsTrueOnceFfmpegHasEnded) {
    void* session = Start("read");
    ASSERT_NE(session, nullptr);
    if (GetParam().feeds) {
        // Still reading its open input: the child cannot have exited, and the waits leave it be.
        EXPECT_EQ(Tessivo_WaitForExit(session, 0), 0);
        // A wait whose time runs out returns the same 0 as a failed FFmpeg, so 0 alone does not
        // tell that the child has ended.
        EXPECT_EQ(Tessivo_WaitForExit(session, 20), 0);
    }
    Finish(session);
    // Limited to 60000 so that a child that fails to end makes the test fail and not hang.
    EXPECT_EQ(Tessivo_WaitForExit(session, 60000), 1);
    // The report shows the child read its input to the end instead of being stopped.
    ASSERT_TRUE(test::AwaitReport(Output(), 0));
    EXPECT_EQ(Tessivo_WaitForExit(session, 0), 1) << "the outcome is kept";
    EXPECT_EQ(Tessivo_WaitForExit(session, -1), 1);
    GetParam().clean(session);
}

// The child is still busy for a moment after its input ends, so for the feeding kinds the wait
// really has to block.
TEST_P(SessionOutcomeTest, AWaitWithoutLimitReturnsWhenFfmpegEnds) {
    void* session = Start("sleep=100");
    Finish(session);
    EXPECT_EQ(Tessivo_WaitForExit(session, -1), 1);
    ASSERT_TRUE(test::AwaitReport(Output(), 0));
    GetParam().clean(session);
}

TEST_P(SessionOutcomeTest, AnotherExitCodeIsFalse) {
    for (const char* mode : {"code=3", "sleep=100,code=1"}) {
        void* session = Start(mode);
        Finish(session);
        EXPECT_EQ(Tessivo_WaitForExit(session, -1), 0) << mode;
        // The second wait needs no time, as the failure is kept just as a success is.
        EXPECT_EQ(Tessivo_WaitForExit(session, 0), 0) << mode;
        GetParam().clean(session);
    }
}

TEST_P(SessionOutcomeTest, FfmpegThatNeverStartedIsFalseAtOnce) {
    // A path that does not exist and an empty one must look the same to the host: a session that
    // answers at once, even to a wait without limit.
    for (const std::string& executable : {scratch_.File("no-such-ffmpeg"), std::string()}) {
        void* session = Start("read", executable);
        ASSERT_NE(session, nullptr);
        EXPECT_EQ(Tessivo_WaitForExit(session, -1), 0);
        EXPECT_EQ(Tessivo_FinishSession(session, -1), TESSIVO_FINISH_NONE);
        // Filled beforehand to show that the call empties a usable buffer even when it returns 0.
        char buffer[16] = "untouched";
        EXPECT_EQ(Tessivo_GetMessages(session, buffer, sizeof buffer), 0);
        EXPECT_STREQ(buffer, "");
        GetParam().clean(session);
    }
}

// The stop ladder through the export: each rung that a session of this record can reach. A
// one-shot session's FFmpeg has ended before its starter returned, so that even a timeout of 0
// finds it ended; a feeding session's stand-in that stays on is asked at once, and takes a moment
// to finish, as FFmpeg does, which the grace must allow.
TEST_P(SessionOutcomeTest, FinishSaysWhichRungEndedFfmpeg) {
    struct Case {
        const char* mode;
        std::int32_t timeoutMs;
        std::int32_t expected;
        // Together the two flags choose the rows: a feeding kind runs the first, second and last,
        // the one-shot kind the first four.
        bool feeding;  // the records the case serves
        bool oneShot;
    };
    const Case cases[] = {
        {"read", 60'000, TESSIVO_FINISH_COMPLETE, true, true},
        {"code=3", -1, TESSIVO_FINISH_FAILED, true, true},
        {"read", 0, TESSIVO_FINISH_COMPLETE, false, true},
        {"code=3", 0, TESSIVO_FINISH_FAILED, false, true},
        {"linger", 0, test::FinishWhereAsked(), true, false},
    };
    for (const Case& c : cases) {
        if (!(GetParam().feeds ? c.feeding : c.oneShot)) continue;
        SCOPED_TRACE(std::string(c.mode) + " within " + std::to_string(c.timeoutMs));
        void* session = Start(c.mode);
        if (std::string(c.mode) == "linger") {
            ASSERT_TRUE(test::AwaitStandinWaiting(session));
        }
        EXPECT_EQ(Tessivo_FinishSession(session, c.timeoutMs), c.expected);
        // With no time allowed, the answer can only be the one kept from the first finish.
        EXPECT_EQ(Tessivo_FinishSession(session, 0), c.expected) << "a second finish";
        // Finishing has closed a feeding session's input already, and a one-shot session has none
        // to stop.
        EXPECT_EQ(Tessivo_StopVodCapture(session), 0) << "the input has ended";
        // The comparison yields 1 only for the complete outcome. Being failed or asked to stop
        // both read as 0 here.
        EXPECT_EQ(Tessivo_WaitForExit(session, 0), c.expected == TESSIVO_FINISH_COMPLETE);
        GetParam().clean(session);
        EXPECT_TRUE(test::AwaitChildrenExited());
        // The rows share one output path, so a report must not be left for the next row.
        std::filesystem::remove(test::PathOf(Output()));
    }
    EXPECT_EQ(test::CountZombieChildren(), 0);
}

TEST_P(SessionOutcomeTest, MessagesAreWhatFfmpegWroteOnItsStandardError) {
    void* session = Start("say=2");
    Finish(session);
    ASSERT_EQ(Tessivo_WaitForExit(session, -1), 1);
    const std::string said = "stand-in message 1\nstand-in message 2\nstand-in done\n";

    char buffer[256];
    EXPECT_EQ(Tessivo_GetMessages(session, buffer, sizeof buffer), 1);
    EXPECT_EQ(std::string(buffer), said);
    // When the text does not fit, its end is kept and its start dropped. The last line has 14
    // characters, and with the terminator it fills the 15 exactly.
    EXPECT_EQ(Tessivo_GetMessages(session, buffer, 15), 1);
    EXPECT_EQ(std::string(buffer), "stand-in done\n");
    // Room for the terminator alone: the buffer becomes an empty string and the call reports no
    // messages.
    EXPECT_EQ(Tessivo_GetMessages(session, buffer, 1), 0);
    EXPECT_STREQ(buffer, "");
    // Without room for even a terminator nothing may be written, so the buffer is refilled in each
    // round and must come back unchanged.
    for (std::int32_t capacity : {0, -1, INT32_MIN}) {
        std::strcpy(buffer, "untouched");
        EXPECT_EQ(Tessivo_GetMessages(session, buffer, capacity), 0) << capacity;
        EXPECT_STREQ(buffer, "untouched") << capacity;
    }
    EXPECT_EQ(Tessivo_GetMessages(session, nullptr, 64), 0);
    GetParam().clean(session);
}

TEST_P(SessionOutcomeTest, ASilentFfmpegHasNoMessages) {
    void* session = Start("read");
    Finish(session);
    ASSERT_EQ(Tessivo_WaitForExit(session, -1), 1);
    char buffer[16] = "untouched";
    // Having no messages returns 0, as a failure to read them does, but the buffer is still
    // emptied.
    EXPECT_EQ(Tessivo_GetMessages(session, buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "");
    GetParam().clean(session);
}

INSTANTIATE_TEST_SUITE_P(Kinds, SessionOutcomeTest, ::testing::ValuesIn(kKinds),
                         [](const auto& info) { return std::string(info.param.name); });

// With no session the buffer is left as it was, unlike a session without messages, which empties
// it.
TEST(SessionOutcome, ANullSessionIsFalseAndTouchesNothing) {
    char buffer[16] = "untouched";
    EXPECT_EQ(Tessivo_WaitForExit(nullptr, -1), 0);
    EXPECT_EQ(Tessivo_WaitForExit(nullptr, 0), 0);
    EXPECT_EQ(Tessivo_FinishSession(nullptr, -1), TESSIVO_FINISH_NONE);
    EXPECT_EQ(Tessivo_GetMessages(nullptr, buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "untouched");
}

TEST(SessionOutcome, ReleasingSessionsLeavesNoDescriptorOpen) {
    test::ScratchDir scratch;
    test::SetStandinMode("say=3");
    // Counted after the scratch folder and the mode are set up, so the difference at the end comes
    // from the sessions alone.
    const int before = test::CountOpenDescriptors();
    for (const Kind& kind : kKinds) {
        void* session = kind.start(scratch.File(kind.name), test::StandinPath());
        // The result is not checked here. The wait below returns 1 only if the child read its
        // input to the end and exited with 0.
        if (kind.feeds) Tessivo_StopLiveStreaming(session);
        EXPECT_EQ(Tessivo_WaitForExit(session, -1), 1) << kind.name;
        kind.clean(session);
    }
    // Compared after all kinds have run, so a descriptor leaked by any of them shows as a higher
    // count.
    EXPECT_EQ(test::CountOpenDescriptors(), before);
    EXPECT_EQ(test::CountZombieChildren(), 0);
}

}  // namespace
}  // namespace tessivo
