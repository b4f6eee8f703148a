// The recorder's crash-safe output: the container options of its line, and the pass that makes the
// standard file of an MP4 written in fragments, with the stand-in as FFmpeg. The stand-in writes
// its report where FFmpeg would write its output, so that the output holds the recording's report
// until the pass's, written into the temporary file, replaces it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "recorder/after/standard_file_pass.h"
#include "recorder/command/recorder_command.h"
#include "support/recorder_settings.h"
#include "support/test_support.h"
#include "tessivo/tessivo.h"

namespace tessivo {
namespace {

constexpr std::string_view kQuickTimeOptions =
    " -movflags +empty_moov+delay_moov+default_base_moof -frag_duration 1000000 -flush_packets 1";
constexpr std::string_view kMatroskaOptions = " -cluster_time_limit 1000 -flush_packets 1";
constexpr std::string_view kFlushOnly = " -flush_packets 1";

// Each output's crash-safe line is its plain line with the container's options after the muxing
// queue, and only MP4 and MOV files get the pass.
TEST(RecorderFinishingCommandTest, EachContainerGetsItsCrashSafeOptions) {
    struct Case {
        const char* output;
        const char* format;
        std::string_view options;
        bool pass;
    };
    const Case cases[] = {
        {"take.mp4", "", kQuickTimeOptions, true},
        {"take.MOV", "", kQuickTimeOptions, true},
        {"take.m4a", "", kQuickTimeOptions, true},
        {"take.bin", "mp4", kQuickTimeOptions, true},
        {"take.mp4", "matroska", kMatroskaOptions, false},
        {"take.mkv", "", kMatroskaOptions, false},
        {"take.webm", "", kMatroskaOptions, false},
        {"take.flv", "", kFlushOnly, false},
        {"take.ts", "", kFlushOnly, false},
        {"take.wav", "", "", false},
        {"take", "", "", false},
        {"rtmp://host/app/key", "", "", false},
        {"pipe:1", "mp4", kQuickTimeOptions, true},
        {"-", "mp4", kQuickTimeOptions, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.output) + " " + c.format);
        RecorderRequest request;
        request.executablePath = "ffmpeg";
        request.outputPath = c.output;
        request.outputFormat = c.format;
        request.audioSampleRate = 48000;
        request.audioChannels = 2;
        request.plainOutput = true;
        std::string expected = RecorderCommandLine(request);
        const std::string queue = " -max_muxing_queue_size 4096";
        expected.insert(expected.find(queue) + queue.size(), c.options);
        request.plainOutput = false;
        EXPECT_EQ(RecorderCommandLine(request), expected);
        EXPECT_EQ(WritesFragmentsToFinish(request), c.pass);
        request.plainOutput = true;
        EXPECT_FALSE(WritesFragmentsToFinish(request));
    }
}

TEST(RecorderFinishingCommandTest, ThePassCopiesEveryStreamIntoATemporaryFileBesideTheOutput) {
    EXPECT_EQ(StandardFileCommandLine({"ffmpeg", "-take.mp4", "-take.tessivo-finishing.mp4", ""}),
              R"("ffmpeg" -hide_banner -y -i "file:-take.mp4" -map 0 -map -0:d? -c copy -copyts)"
              R"( -movflags +faststart "file:-take.tessivo-finishing.mp4")");
    EXPECT_EQ(StandardFileCommandLine({"ffmpeg", "a", "b", "mov", 30000, 1001}),
              R"("ffmpeg" -hide_banner -y -i "file:a" -map 0 -map -0:d? -c copy -copyts -r:v 30000/1001)"
              R"( -movflags +faststart -f "mov" "file:b")");
    EXPECT_EQ(StandardFileCommandLine({"", "a", "b", ""}), "");
    struct Case {
        const char* output;
        const char* temporary;
    };
    const Case cases[] = {
        {"take.mp4", "take.tessivo-finishing.mp4"},
        {R"(C:\films.d\take.M4A)", R"(C:\films.d\take.tessivo-finishing.M4A)"},
        {"films.d/take", "films.d/take.tessivo-finishing"},
        {"films/.take", "films/.take.tessivo-finishing"},
    };
    for (const Case& c : cases) EXPECT_EQ(StandardFileTemporaryPath(c.output), c.temporary);
}

class RecorderFinishingTest : public ::testing::Test {
protected:
    void SetUp() override { exe_ = test::StandinPath(); }

    void* Start() const {
        TessivoRecorderSettings settings =
            test::WithRate(test::RecorderSettings(exe_.c_str(), output_.c_str(), 8, 4), 30, 1);
        settings.indexFirst = 1;
        return Tessivo_StartRecorder(&settings);
    }

    bool OutputIsThePass() const {
        auto report = test::AwaitReport(output_, 0);
        return report && std::find(report->arguments.begin(), report->arguments.end(), "copy") !=
                             report->arguments.end();
    }

    bool Exists(const std::string& path) const {
        return std::filesystem::exists(test::PathOf(path));
    }

    test::ScratchDir scratch_;
    std::string exe_;
    const std::string output_ = scratch_.File("take.mp4");
    const std::string temporary_ = scratch_.File("take.tessivo-finishing.mp4");
};

// The recording's stand-in and the pass's both sleep, so that a look finds the pass running.
TEST_F(RecorderFinishingTest, AWaitEndedDuringThePassReportsZeroAndALaterWaitCompletesIt) {
    test::SetStandinMode("sleep=1000");
    std::ofstream(test::PathOf(temporary_)) << "left by a host that died during its pass";
    void* recorder = Start();
    ASSERT_NE(recorder, nullptr);
    EXPECT_FALSE(Exists(temporary_)) << "the leftover stays";
    ASSERT_EQ(Tessivo_StopRecorder(recorder), 1);
    ASSERT_TRUE(test::AwaitReport(output_)) << "the recording's FFmpeg did not exit";
    // This look finds the recording's FFmpeg gone and starts the pass, which then sleeps.
    EXPECT_EQ(Tessivo_WaitForExit(recorder, 0), 0);
    EXPECT_FALSE(OutputIsThePass());
    EXPECT_EQ(Tessivo_WaitForExit(recorder, -1), 1);
    auto pass = test::AwaitReport(output_, 0);
    ASSERT_TRUE(pass);
    EXPECT_EQ(pass->arguments.back(), "file:" + temporary_);
    const auto rate = std::find(pass->arguments.begin(), pass->arguments.end(), "-r:v");
    ASSERT_NE(rate, pass->arguments.end()) << "the pass needs the picture's rate";
    EXPECT_EQ(*std::next(rate), "30/1");
    EXPECT_EQ(pass->Value("stdin"), "null");
    EXPECT_FALSE(Exists(temporary_));
    EXPECT_EQ(Tessivo_WaitForExit(recorder, 0), 1) << "a finished output stays finished";
    Tessivo_CleanRecorder(recorder);
    EXPECT_TRUE(test::AwaitChildrenExited());
}

// Windows refuses a rename over a file that another program holds open (a player, an indexer, a
// virus scanner): the rename is tried again, within the waits, until the output is free. A
// folder in the output's place refuses the rename on every system.
TEST_F(RecorderFinishingTest, ARefusedRenameIsTriedAgainUntilTheOutputIsFree) {
    test::SetStandinMode("sleep=300");
    void* recorder = Start();
    ASSERT_NE(recorder, nullptr);
    ASSERT_EQ(Tessivo_StopRecorder(recorder), 1);
    ASSERT_TRUE(test::AwaitReport(output_)) << "the recording's FFmpeg did not report";
    const std::filesystem::path output = test::PathOf(output_);
    std::filesystem::remove(output);
    std::filesystem::create_directory(output);
    std::ofstream(output / "held") << "in the way";
    // Each look goes on from the last: the recording's end, the pass's start, its end, a rename.
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            EXPECT_EQ(Tessivo_WaitForExit(recorder, 0), 0);
            return test::AwaitReport(temporary_, 0).has_value();
        },
        std::chrono::seconds(60)))
        << "the pass did not end";
    EXPECT_EQ(Tessivo_WaitForExit(recorder, 100), 0) << "the rename is refused";
    EXPECT_TRUE(Exists(temporary_)) << "the pass's file is kept while the rename is tried";
    std::filesystem::remove_all(output);
    EXPECT_EQ(Tessivo_WaitForExit(recorder, -1), 1);
    EXPECT_TRUE(OutputIsThePass());
    EXPECT_FALSE(Exists(temporary_));
    Tessivo_CleanRecorder(recorder);
    EXPECT_TRUE(test::AwaitChildrenExited());
}

// A pass that exits with code 0 but leaves no file has nothing to rename: the output stays as the
// recording left it, at once rather than after the retries a refused rename gets.
TEST_F(RecorderFinishingTest, APassThatLeftNoFileIsNotWaitedFor) {
    test::SetStandinMode("sleep=100,noreport=copy");
    void* recorder = Start();
    ASSERT_NE(recorder, nullptr);
    ASSERT_EQ(Tessivo_StopRecorder(recorder), 1);
    // Well within the retries of a refused rename.
    EXPECT_EQ(Tessivo_WaitForExit(recorder, 4000), 1);
    EXPECT_FALSE(OutputIsThePass());
    EXPECT_TRUE(test::AwaitReport(output_, 0)) << "the recording's output is gone";
    Tessivo_CleanRecorder(recorder);
    EXPECT_TRUE(test::AwaitChildrenExited());
}

// A clean returns at once; the library's finisher makes the pass and reaps both children.
TEST_F(RecorderFinishingTest, ACleanWithoutAWaitLeavesThePassToTheLibrary) {
    test::SetStandinMode("sleep=200");
    void* recorder = Start();
    ASSERT_NE(recorder, nullptr);
    Tessivo_CleanRecorder(recorder);
    EXPECT_TRUE(test::WaitUntil([&] { return OutputIsThePass(); }, std::chrono::seconds(60)));
    EXPECT_TRUE(test::AwaitChildrenExited());
    EXPECT_TRUE(test::WaitUntil([] { return test::CountZombieChildren() == 0; }));
    EXPECT_FALSE(Exists(temporary_));
}

// A second recording of the same output starts once the first one's pass has replaced it, so that
// the pass neither reads the new recording nor renames over it.
TEST_F(RecorderFinishingTest, ANewRecordingOfTheSameOutputWaitsForTheEarliersPass) {
    test::SetStandinMode("sleep=200");
    Tessivo_CleanRecorder(Start());
    void* second = Start();
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(OutputIsThePass()) << "the first recording was not finished";
    EXPECT_EQ(test::ChildrenOfThisProcess().size(), 1u);
    Tessivo_CleanRecorder(second);
    EXPECT_TRUE(test::AwaitChildrenExited());
}

// An FFmpeg that fails leaves its output as it is: no pass, and the wait reports 0.
TEST_F(RecorderFinishingTest, AFailedRecordingGetsNoPass) {
    test::SetStandinMode("code=1");
    void* recorder = Start();
    ASSERT_NE(recorder, nullptr);
    ASSERT_EQ(Tessivo_StopRecorder(recorder), 1);
    EXPECT_EQ(Tessivo_WaitForExit(recorder, -1), 0);
    Tessivo_CleanRecorder(recorder);
    EXPECT_TRUE(test::AwaitChildrenExited());
    auto report = test::AwaitReport(output_, 0);
    ASSERT_TRUE(report);
    EXPECT_FALSE(OutputIsThePass());
    EXPECT_FALSE(Exists(temporary_));
}

}  // namespace
}  // namespace tessivo
