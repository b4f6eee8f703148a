// The end-to-end tests drive the real FFmpeg and read its output back with ffprobe through a
// POSIX shell. A Windows build run under Wine has neither (Debian ships no Windows FFmpeg), so
// every test of the binary is reported as skipped, with that reason, instead of failing.
#include <gtest/gtest.h>

namespace {

class SkipEveryTest : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override {
        GTEST_SKIP() << "needs a Windows FFmpeg and ffprobe, which this machine does not have";
    }
};

const bool kRegistered = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new SkipEveryTest);
    return true;
}();

}  // namespace
