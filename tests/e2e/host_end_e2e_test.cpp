// A host that ends without stopping or cleaning its recording: it returns from main, or is killed
// (SIGKILL, TerminateProcess) in the middle. Its end closes its end of the pipe, so FFmpeg still
// sees the end of its input, finishes the file and exits; none is left running.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>

#include "e2e/ffprobe.h"
#include "support/child_program.h"
#include "support/media_tools.h"
#include "support/test_support.h"

namespace {

using tessivo::test::ChildProgram;
using tessivo::test::ScratchDir;

constexpr int kFrames = 12;
constexpr int kLongestWaitSeconds = 240;

struct HostEndCase {
    const char* name;
    const char* mode;  // as tessivo_abandoning_host takes it
    bool killed;
};

const HostEndCase kHostEnds[] = {
    {"ReturnsFromMain", "exit", false},
    {"KilledMidRecording", "wait", true},
};

void PrintTo(const HostEndCase& c, std::ostream* out) { *out << c.name; }

bool AwaitFile(const std::string& path, int seconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!std::filesystem::exists(tessivo::test::PathOf(path))) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class HostEndTest : public ::testing::TestWithParam<HostEndCase> {};

TEST_P(HostEndTest, FfmpegFinishesTheFileAndExits) {
    const HostEndCase& c = GetParam();
    ScratchDir scratch;
    // MP4 writes its index last: the file is readable only once FFmpeg has finished it.
    const std::string output = scratch.File("abandoned.mp4");
    const std::string ready = scratch.File("ready");
    ChildProgram host(
        {tessivo::test::BuiltProgramPath(TESSIVO_ABANDONING_HOST_PATH),
         tessivo::test::LibraryFfmpegPath(), output, std::to_string(kFrames), c.mode, ready},
        "", scratch.File("host.log"));
    ASSERT_TRUE(host.started());
    ASSERT_TRUE(AwaitFile(ready, kLongestWaitSeconds)) << "the host wrote no frames";
    if (c.killed) host.Kill();
    ASSERT_TRUE(host.AwaitExit(kLongestWaitSeconds));
    if (!c.killed) {
        EXPECT_EQ(host.exitCode(), 0);
    }
    ASSERT_TRUE(host.AwaitOrphansExited(kLongestWaitSeconds)) << "FFmpeg still runs";

    auto probe = tessivo::test::ProbeVideo(output);
    ASSERT_TRUE(probe) << "FFmpeg did not finish " << output;
    EXPECT_EQ(probe->codecName, "h264");
    EXPECT_EQ(probe->framesDecoded, kFrames);
}

INSTANTIATE_TEST_SUITE_P(Ends, HostEndTest, ::testing::ValuesIn(kHostEnds),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
