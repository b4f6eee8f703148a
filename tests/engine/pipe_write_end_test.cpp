#include "engine/pipe_write_end.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/test_support.h"

namespace tessivo {
namespace {

class PipeWriteEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(platform::CreateInputPipe(pipe_));
        native_ = pipe_.writeEnd.native();
        end_ = PipeWriteEnd(std::move(pipe_.writeEnd));
    }

    platform::Pipe pipe_;
    std::intptr_t native_ = 0;
    PipeWriteEnd end_;
};

TEST_F(PipeWriteEndTest, CloseWithNoUseInClosesAtOnceAndRefusesLaterUses) {
    ASSERT_TRUE(PipeWriteEnd::Use(end_));
    EXPECT_TRUE(end_.Close());
    EXPECT_FALSE(end_.isOpen());
    EXPECT_FALSE(test::IsDescriptorOpen(native_));
    EXPECT_FALSE(PipeWriteEnd::Use(end_));
    EXPECT_FALSE(end_.Close()) << "a second close";
    end_.AwaitClosed();
}

TEST_F(PipeWriteEndTest, UseInKeepsTheHandleUntilItLeaves) {
    {
        const PipeWriteEnd::Use first(end_);
        const PipeWriteEnd::Use second(end_);
        ASSERT_TRUE(first && second);
        EXPECT_TRUE(end_.Close());
        EXPECT_FALSE(PipeWriteEnd::Use(end_)) << "a use that came after the close";
        {
            const PipeWriteEnd::Use refused(end_);
            EXPECT_FALSE(refused);
        }
        EXPECT_TRUE(end_.isOpen() && test::IsDescriptorOpen(native_))
            << "a refused use left as if it had been in";
        EXPECT_EQ(first.handle().native(), native_);
    }
    EXPECT_FALSE(end_.isOpen());
    EXPECT_FALSE(test::IsDescriptorOpen(native_));
    end_.AwaitClosed();
}

// The close waits for the use of another thread, which closes the handle as it leaves.
TEST_F(PipeWriteEndTest, AwaitClosedReturnsOnceTheOtherThreadsUseHasLeft) {
    std::atomic<bool> entered{false};
    std::atomic<bool> mayLeave{false};
    std::thread writer([&] {
        const PipeWriteEnd::Use use(end_);
        entered = true;
        while (!mayLeave) std::this_thread::yield();
    });
    ASSERT_TRUE(test::WaitUntil([&] { return entered.load(); }));
    EXPECT_TRUE(end_.Close());
    std::atomic<bool> awaited{false};
    std::thread closer([&] {
        end_.AwaitClosed();
        awaited = true;
    });
    EXPECT_TRUE(end_.isOpen());
    EXPECT_FALSE(awaited);
    mayLeave = true;
    closer.join();
    writer.join();
    // Windows may have given the HANDLE's value to a thread's handle since.
    EXPECT_FALSE(end_.isOpen());
}

TEST(PipeWriteEndWithoutHandle, RefusesEveryUseAndClose) {
    PipeWriteEnd none;
    EXPECT_FALSE(PipeWriteEnd::Use(none));
    EXPECT_FALSE(none.Close());
    EXPECT_FALSE(none.isOpen());
    none.AwaitClosed();
    PipeWriteEnd moved(std::move(none));
    EXPECT_FALSE(PipeWriteEnd::Use(moved));
}

}  // namespace
}  // namespace tessivo
