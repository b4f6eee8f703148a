// A write of the host's waits in the full pipe of an FFmpeg that stopped reading while another
// thread finishes or stops the session: the write reports 0, and none of its bytes reach the file
// that the host opens once the pipe's descriptor is free, which the system is apt to give the
// same number.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "engine/launcher.h"
#include "faults/fault_support.h"
#include "support/session_access.h"
#include "support/stop_ladder.h"
#include "support/test_support.h"

namespace tessivo::fault_test {
namespace {

// The stand-in reads 25 pages and no more: the pipe then fills part way into a piece of a write,
// and a write that went on past the close would reach whatever the descriptor names by then.
constexpr char kStallMode[] = "stall,first=102400";
constexpr std::chrono::seconds kLongestWait{kLongestWaitSeconds};

bool SaysStalled(void* session) {
    return test::WaitUntil(
        [session] {
            char messages[256];
            return Tessivo_GetMessages(session, messages, sizeof messages) == 1 &&
                   std::strstr(messages, "stand-in stalled") != nullptr;
        },
        kLongestWait);
}

// Waits until the pipe holds all it can, so that the writer waits in it; false when it never
// did. Windows cannot tell how much a pipe holds: `seen` is then false, and the finish may come
// a moment before the writer waits.
bool AwaitPipeFull(void* session, bool& seen) {
    EncoderJob& job = test::JobOf(session);
    const auto capacity =
        static_cast<std::uint64_t>(test::PipeBufferBytes(job.pipeWriteEnd.native()));
    std::uint64_t unread = 0;
    seen = UnreadInPipe(job, unread);
    return !seen ||
           test::WaitUntil([&job, &unread,
                            capacity] { return UnreadInPipe(job, unread) && unread == capacity; },
                           kLongestWait);
}

// One call on a thread of its own, its answer kept for `get`, which waits for it.
class OnItsOwnThread {
public:
    explicit OnItsOwnThread(std::function<int()> call)
        : thread_([this, call = std::move(call)] {
              answer_ = call();
              done_ = true;
          }) {}
    ~OnItsOwnThread() {
        if (thread_.joinable()) thread_.join();
    }
    bool done() const { return done_; }
    int get() {
        thread_.join();
        return answer_;
    }

private:
    int answer_ = 0;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

class BlockedWriteTest : public ::testing::Test {
protected:
    // The session's writer waits in its full pipe when this returns.
    void* StartBlocked(const FeedingKind& kind) {
        test::SetStandinMode(kStallMode);
        void* session = kind.start(scratch_.File(kind.name).c_str(), test::StandinPath().c_str());
        if (session == nullptr) return nullptr;
        writeEnd_ = test::JobOf(session).pipeWriteEnd.native();
        writes_ = std::make_unique<OnItsOwnThread>(
            [&kind, session, this] { return WritesUntilRefused(kind, session, input_); });
        const bool blocked = test::AwaitStandinWaiting(session) && SaysStalled(session) &&
                             AwaitPipeFull(session, seenWaiting_);
        EXPECT_TRUE(blocked) << "the writer never filled the pipe";
        return session;
    }

    // Opens a file once the pipe's descriptor is free (or, where the system may have given its
    // number to another handle of the process since, once the finish has returned), and returns
    // how many bytes it received after the finish has returned and the writer has given up.
    std::uintmax_t BytesIntoLaterFile(OnItsOwnThread& finish, std::int32_t& finished) {
        const std::string path = scratch_.File("opened after the finish");
        EXPECT_TRUE(test::WaitUntil(
            [this, &finish] { return !test::IsDescriptorOpen(writeEnd_) || finish.done(); },
            kLongestWait));
        std::ofstream later(test::PathOf(path), std::ios::binary);
        EXPECT_TRUE(later.is_open());
        finished = finish.get();
        EXPECT_LT(writes_->get(), kMostWrites) << "no write reported 0";
        later.close();
        return std::filesystem::file_size(test::PathOf(path));
    }

    LeakCheck leaks_;
    test::ScratchDir scratch_;
    FeedInput input_{scratch_};
    std::intptr_t writeEnd_ = 0;
    bool seenWaiting_ = false;  // the writer was seen waiting in the full pipe
    std::unique_ptr<OnItsOwnThread> writes_;
};

TEST_F(BlockedWriteTest, FinishFromAnotherThreadFailsTheWriteAndClosesThePipeOnlyAfterIt) {
    for (const FeedingKind& kind : kFeedingKinds) {
        SCOPED_TRACE(kind.name);
        void* session = StartBlocked(kind);
        ASSERT_NE(session, nullptr);
        // The deadline leaves the old order of things, a close before the write had left, time
        // to hand the descriptor to the file before FFmpeg ends.
        OnItsOwnThread finish([session] { return Tessivo_FinishSession(session, 200); });
        std::int32_t finished = TESSIVO_FINISH_NONE;
        EXPECT_EQ(BytesIntoLaterFile(finish, finished), 0u);
        EXPECT_EQ(finished, test::FinishWhereAsked());
        EXPECT_FALSE(test::JobOf(session).pipeWriteEnd.isOpen());
        EXPECT_EQ(kind.write(session, input_), 0) << "a write after the finish";
        EXPECT_EQ(Tessivo_StopVodCapture(session), 0) << "the finish ended the input";
        kind.clean(session);
    }
    EXPECT_TRUE(leaks_.NothingLeaked());
}

// A stop from another thread cannot close under the write either: it refuses every later write
// at once, and the end closes once the finish has made the waiting write fail.
TEST_F(BlockedWriteTest, StopFromAnotherThreadLeavesThePipeToTheWriteUntilItFails) {
    for (const FeedingKind& kind : kFeedingKinds) {
        SCOPED_TRACE(kind.name);
        void* session = StartBlocked(kind);
        ASSERT_NE(session, nullptr);
        EXPECT_EQ(OnItsOwnThread([session] { return Tessivo_StopLiveStreaming(session); }).get(),
                  1);
        EXPECT_EQ(Tessivo_StopLiveStreaming(session), 0) << "a second stop";
        // Refused at once: taken in, it would wait in the full pipe beside the other.
        EXPECT_EQ(kind.write(session, input_), 0) << "a write after the stop";
        if (seenWaiting_) {
            EXPECT_TRUE(test::IsDescriptorOpen(writeEnd_)) << "closed under the waiting write";
        }
        OnItsOwnThread finish([session] { return Tessivo_FinishSession(session, 0); });
        std::int32_t finished = TESSIVO_FINISH_NONE;
        EXPECT_EQ(BytesIntoLaterFile(finish, finished), 0u);
        EXPECT_EQ(finished, test::FinishWhereAsked());
        kind.clean(session);
    }
    EXPECT_TRUE(leaks_.NothingLeaked());
}

}  // namespace
}  // namespace tessivo::fault_test
