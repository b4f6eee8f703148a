// Feeding sessions whose encoder goes away, with the stand-in as FFmpeg: the host's writes turn
// false instead of hanging or raising a signal, and stop and clean still work and leave nothing.
#include <gtest/gtest.h>

#include <string>

#include "faults/fault_support.h"
#include "support/test_support.h"

namespace tessivo::fault_test {
namespace {

class EncoderGoneTest : public ::testing::Test {
protected:
    void* Start(const FeedingKind& kind, const char* mode) {
        test::SetStandinMode(mode);
        return kind.start(Report(kind).c_str(), test::StandinPath().c_str());
    }
    std::string Report(const FeedingKind& kind) const { return scratch_.File(kind.name); }

    // FFmpeg did start, so the write end is still the host's to close, whatever became of it.
    static void ExpectStopAndCleanWork(const FeedingKind& kind, void* session) {
        EXPECT_EQ(Tessivo_StopLiveStreaming(session), 1);
        kind.clean(session);
    }

    LeakCheck leaks_;
    test::ScratchDir scratch_;
    FeedInput input_{scratch_};
};

// Windows under Wine closes a dead child's end of the pipe a moment after the child has exited,
// so a few writes may still land in the pipe there; they turn false all the same.
TEST_F(EncoderGoneTest, ChildThatExitsAtOnceTurnsTheWritesFalse) {
    for (const FeedingKind& kind : kFeedingKinds) {
        SCOPED_TRACE(kind.name);
        void* session = Start(kind, "exit");
        ASSERT_NE(session, nullptr);
        ASSERT_EQ(Tessivo_WaitForExit(session, -1), 1);
        EXPECT_LT(WritesUntilRefused(kind, session, input_), kMostWrites);
        EXPECT_EQ(kind.write(session, input_), 0) << "a refused write is tried again, in vain";
        ExpectStopAndCleanWork(kind, session);
    }
    EXPECT_TRUE(leaks_.NothingLeaked());
}

// The sleeper never reads: the pipe fills, the write waits in it, and it reports false once the
// child has exited, without any timing of the test's.
TEST_F(EncoderGoneTest, WriteIntoAChildThatStoppedReadingWaitsAndThenReportsFalse) {
    for (const FeedingKind& kind : kFeedingKinds) {
        SCOPED_TRACE(kind.name);
        void* session = Start(kind, "sleep=300");
        ASSERT_NE(session, nullptr);
        const int accepted = WritesUntilRefused(kind, session, input_);
        EXPECT_EQ(Tessivo_WaitForExit(session, -1), 1) << "the child ended as it meant to";
        auto report = test::AwaitReport(Report(kind));
        ASSERT_TRUE(report);
        EXPECT_EQ(report->bytes(), 0u);
        EXPECT_LE(static_cast<std::size_t>(accepted) * TESSIVO_AUDIO_CHUNK_BYTES, 1u << 20)
            << "more was taken than the pipe holds";
        EXPECT_EQ(kind.write(session, input_), 0);
        ExpectStopAndCleanWork(kind, session);
    }
    EXPECT_TRUE(leaks_.NothingLeaked());
}

}  // namespace
}  // namespace tessivo::fault_test
