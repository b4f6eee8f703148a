// The largest frame a recorder takes, 4 GiB, reaches the encoder whole: more than one write can
// carry, so the frame goes in pieces. Linux only: a calloc this large maps zero pages that
// reading never makes resident, while a pipe under Wine would take minutes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include "recorder/pictures/picture_conversion.h"
#include "support/recorder_settings.h"
#include "support/test_support.h"
#include "tessivo/tessivo.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TESSIVO_SANITIZED_BUILD 1
#endif
#endif

namespace tessivo {
namespace {

TEST(RecorderLargestFrameTest, AFrameOfFourGibibytesArrivesWhole) {
#ifdef TESSIVO_SANITIZED_BUILD
    GTEST_SKIP() << "a sanitizer's allocator makes all 4 GiB resident, and more for its shadow";
#endif
    constexpr std::uint64_t kFrameBytes = std::uint64_t{1} << 32;
    std::unique_ptr<void, decltype(&std::free)> frame(std::calloc(1, kFrameBytes), &std::free);
    if (!frame) GTEST_SKIP() << "no address space for a 4 GiB frame";
    test::SetStandinMode("discard");
    test::ScratchDir scratch;
    const std::string output = scratch.File("out.mkv");
    const std::string exe = test::StandinPath();
    // FFV1 keeps RGBA: the frame goes into the pipe as the host gave it.
    TessivoRecorderSettings settings =
        test::RecorderSettings(exe.c_str(), output.c_str(), 32768, 32768);
    settings.encoderKind = TESSIVO_ENCODER_FFV1;

    void* recorder = Tessivo_StartRecorder(&settings);
    ASSERT_NE(recorder, nullptr);
    ASSERT_EQ(Tessivo_RecordVideoFrame(recorder, frame.get(), 0), 1);
    ASSERT_EQ(Tessivo_StopRecorder(recorder), 1);
    Tessivo_CleanRecorder(recorder);
    auto report = test::AwaitReport(output);
    ASSERT_TRUE(report);
    // The stream's header and one frame header come with the frame: some hundred bytes.
    EXPECT_GT(report->bytes(), kFrameBytes);
    EXPECT_LT(report->bytes(), kFrameBytes + 1024);
}

int ThreadsOfThisProcess() {
    const std::filesystem::directory_iterator tasks("/proc/self/task");
    return static_cast<int>(std::distance(begin(tasks), end(tasks)));
}

// The recorder's threads of one name, the name each gives itself as it starts.
int ThreadsNamed(const std::string& wanted) {
    int count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (std::getline(comm, name) && name == wanted) ++count;
    }
    return count;
}

int RecorderThreads() {
    return ThreadsNamed("tessivo writer") + ThreadsNamed("tessivo convert") +
           ThreadsNamed("tessivo borrow");
}

// A queue brings one thread of the recorder's own, and one more that converts the frames a host
// borrows where the pipe takes another format; a frame larger than 1440p brings a few that
// convert it in strips beside the host's call, or beside that thread. The clean ends them all.
// Small frames without a queue go on the host's threads alone. A joined thread may leave the task
// list a little after pthread_join has returned, so its leaving is awaited.
TEST(RecorderThreadTest, OnlyAQueueAndLargeFramesStartThreadsAndTheCleanEndsThem) {
    test::SetStandinMode("read");
    test::ScratchDir scratch;
    const std::string output = scratch.File("out.mkv");
    const std::string exe = test::StandinPath();
    // A sanitizer starts a thread of its own with the process's second: not counted.
    TessivoRecorderSettings first = test::RecorderSettings(exe.c_str(), output.c_str(), 8, 4);
    first.queueFrames = 2;
    Tessivo_CleanRecorder(Tessivo_StartRecorder(&first));
    ASSERT_TRUE(test::WaitUntil([] { return RecorderThreads() == 0; }));
    const int before = ThreadsOfThisProcess();
    const int converters = ConversionStrips({3840, 2160, NutPictureFormat::I420},
                                            std::thread::hardware_concurrency()) -
                           1;
    struct Case {
        std::int32_t width;
        std::int32_t height;
        std::int32_t queueFrames;
        int writers;  // and as many threads for borrowed frames
        int converters;
    };
    const Case cases[] = {{8, 4, 0, 0, 0},
                          {8, 4, 2, 1, 0},
                          {3840, 2160, 0, 0, converters},
                          {3840, 2160, 2, 1, 2 * converters}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + ", queue " +
                     std::to_string(c.queueFrames));
        TessivoRecorderSettings settings =
            test::RecorderSettings(exe.c_str(), output.c_str(), c.width, c.height);
        settings.queueFrames = c.queueFrames;
        void* recorder = Tessivo_StartRecorder(&settings);
        ASSERT_NE(recorder, nullptr);
        EXPECT_TRUE(test::WaitUntil([&] {
            return ThreadsNamed("tessivo writer") == c.writers &&
                   ThreadsNamed("tessivo borrow") == c.writers &&
                   ThreadsNamed("tessivo convert") == c.converters;
        }));
        EXPECT_EQ(ThreadsOfThisProcess(), before + 2 * c.writers + c.converters);
        Tessivo_CleanRecorder(recorder);
        EXPECT_TRUE(test::WaitUntil([&] {
            return RecorderThreads() == 0 && ThreadsOfThisProcess() == before;
        })) << ThreadsOfThisProcess()
            << " threads, " << before << " before";
    }
}

}  // namespace
}  // namespace tessivo
