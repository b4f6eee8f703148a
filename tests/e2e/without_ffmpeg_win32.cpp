// The end-to-end tests drive the real FFmpeg. A Windows build configured without a Windows
// FFmpeg (TESSIVO_TEST_FFMPEG; `make test-windows` sets it) has none to run, so every test of the
// binary is reported as skipped, with that reason, instead of failing.
#include <gtest/gtest.h>

namespace {

class SkipEveryTest : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override {
        GTEST_SKIP() << "needs a Windows FFmpeg: configure with -DTESSIVO_TEST_FFMPEG=<ffmpeg.exe>";
    }
};

const bool kRegistered = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new SkipEveryTest);
    return true;
}();

}  // namespace
