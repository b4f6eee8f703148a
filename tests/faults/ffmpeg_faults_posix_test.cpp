// The real FFmpeg meeting faults while the host feeds it: killed in the middle of a recording,
// refusing its options at once, unable to write its output, or writing to a full disk. The host
// neither hangs nor receives a signal; its writes turn false once FFmpeg has gone; stop and clean
// still work; nothing stays open or unreaped.
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/ffprobe.h"
#include "faults/fault_support.h"
#include "support/test_support.h"
#include "tessivo/tessivo.h"

namespace tessivo::fault_test {
namespace {

constexpr const char* kFfmpeg = "ffmpeg";

std::vector<unsigned char> Gradient(std::size_t bytes) {
    std::vector<unsigned char> frame(bytes);
    for (std::size_t i = 0; i < bytes; ++i) frame[i] = static_cast<unsigned char>(i / 4 * 3);
    return frame;
}

// A recording at full HD with the default preset: FFmpeg encodes more slowly than the host
// writes, so the writer spends most of its time blocked in a full pipe when the kill comes.
TEST(FfmpegKilledTest, SigkillInTheMiddleOfAFullHdRecordingTurnsWritesFalse) {
    if (!test::FfmpegOffers("libx264")) GTEST_SKIP() << "this FFmpeg has no libx264";
    LeakCheck leaks;
    test::ScratchDir scratch;
    void* session =
        Tessivo_StartVodCapture(TESSIVO_ENCODER_H264, kFrameWidth, kFrameHeight, 0, 30, 0, 0, 0, 0,
                                scratch.File("killed.mp4").c_str(), kFfmpeg);
    ASSERT_NE(session, nullptr);
    const auto frame = Gradient(kFrameBytes);
    constexpr int kMostFrames = 600;
    std::atomic<int> accepted{0};
    std::atomic<bool> writerDone{false};
    std::thread writer([&] {
        while (accepted < kMostFrames && Tessivo_CaptureVodFrame(session, frame.data()) == 1) {
            ++accepted;
        }
        writerDone = true;
    });
    while (accepted < 3 && !writerDone) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const bool recording = !writerDone;
    const auto children = test::ChildrenOfThisProcess();
    for (const test::ChildState& child : children) kill(static_cast<pid_t>(child.pid), SIGKILL);
    writer.join();

    ASSERT_TRUE(recording) << "FFmpeg ended the recording before it was killed";
    EXPECT_EQ(children.size(), 1u);
    EXPECT_LT(accepted, kMostFrames) << "the writes went on after the kill";
    EXPECT_EQ(Tessivo_WaitForExit(session, -1), 0) << "a killed FFmpeg did not succeed";
    EXPECT_EQ(Tessivo_CaptureVodFrame(session, frame.data()), 0);
    EXPECT_EQ(Tessivo_CaptureVodFrames(session, frame.data(), 2), 0);
    EXPECT_EQ(Tessivo_StopVodCapture(session), 1);
    Tessivo_CleanVodCapture(session);
    EXPECT_TRUE(leaks.NothingLeaked());
}

// Small frames, so that the pipe holds several while FFmpeg reads its first and gives up.
constexpr std::int32_t kSmallWidth = 320;
constexpr std::int32_t kSmallHeight = 240;
constexpr int kMostSmallFrames = 200;

struct GiveUpCase {
    const char* name;
    // Prepares the scratch folder and starts the session there.
    std::function<void*(const test::ScratchDir& scratch)> start;
    // Whether FFmpeg ends before its input does; otherwise it may read on to the end.
    bool givesUp;
    std::uint8_t (*write)(void* session, const void* bytes) = Tessivo_CaptureVodFrame;
    void (*clean)(void* session) = Tessivo_CleanVodCapture;
};

void* Recording(const std::string& output, std::int32_t frameRate = 25) {
    return Tessivo_StartVodCapture(TESSIVO_ENCODER_H264, kSmallWidth, kSmallHeight, 0, frameRate, 0,
                                   0, 0, 0, output.c_str(), kFfmpeg);
}

void WriteFile(const std::string& path) { std::ofstream(test::PathOf(path)) << "not a folder"; }

// Writes refused once FFmpeg has gone, stop and clean working; empty when all was as it should be.
std::string FeedUntilFfmpegEnds(void* session, const GiveUpCase& c) {
    if (session == nullptr) return "no session";
    const auto frame = Gradient(std::size_t{kSmallWidth} * kSmallHeight * 4);
    int accepted = 0;
    while (accepted < kMostSmallFrames && c.write(session, frame.data()) == 1) ++accepted;
    std::string failures;
    if (c.givesUp && accepted == kMostSmallFrames) failures += "FFmpeg took every frame; ";
    if (accepted < kMostSmallFrames) {
        // The host can learn that FFmpeg failed, and what it said.
        if (Tessivo_WaitForExit(session, -1) != 0) failures += "FFmpeg ended well; ";
        char messages[4096];
        if (Tessivo_GetMessages(session, messages, sizeof messages) != 1) failures += "no word; ";
        if (c.write(session, frame.data()) != 0) failures += "a write was taken; ";
    }
    if (Tessivo_StopVodCapture(session) != 1) failures += "stop reported false; ";
    c.clean(session);
    return failures;
}

class FfmpegGivesUpTest : public ::testing::TestWithParam<GiveUpCase> {};

TEST_P(FfmpegGivesUpTest, WritesTurnFalseAndNothingIsLeft) {
    if (!test::FfmpegOffers("libx264")) GTEST_SKIP() << "this FFmpeg has no libx264";
    LeakCheck leaks;
    test::ScratchDir scratch;
    EXPECT_EQ(FeedUntilFfmpegEnds(GetParam().start(scratch), GetParam()), "");
    EXPECT_TRUE(leaks.NothingLeaked());
}

const GiveUpCase kGiveUpCases[] = {
    {"InvalidFrameRate", [](const auto& s) { return Recording(s.File("out.mp4"), -1); }, true},
    {"InvalidSampleRate",
     [](const auto& s) {
         return Tessivo_StartAudioCapture(-1, s.File("out.wav").c_str(), kFfmpeg);
     },
     true, Tessivo_CaptureAudioFrame, Tessivo_CleanAudioCapture},
    {"NoSuchFolder", [](const auto& s) { return Recording(s.File("missing/out.mp4")); }, true},
    {"FileInPlaceOfTheFolder",
     [](const auto& s) {
         WriteFile(s.File("folder"));
         return Recording(s.File("folder/out.mp4"));
     },
     true},
    // A file named for its format that is the full device: the MP4 header cannot be written.
    {"FullDiskForAnMp4",
     [](const auto& s) {
         std::filesystem::create_symlink("/dev/full", test::PathOf(s.File("full.mp4")));
         return Recording(s.File("full.mp4"));
     },
     true},
    // FLV straight to the full device: FFmpeg 5.1 reads on and fails only at the end.
    {"FullDiskForAStream",
     [](const auto&) {
         return Tessivo_StartVodStreaming(kSmallWidth, kSmallHeight, 0, 25, 0, 0, 0, 0, "/dev/full",
                                          kFfmpeg);
     },
     false},
};

void PrintTo(const GiveUpCase& c, std::ostream* out) { *out << c.name; }

INSTANTIATE_TEST_SUITE_P(Faults, FfmpegGivesUpTest, ::testing::ValuesIn(kGiveUpCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Root may write into any folder, so the recording runs in a child of the test that has given up
// root first (the death-test machinery forks it); the folder is then read-only for it too.
bool BecomeUnprivileged() {
    if (geteuid() != 0) return true;
    constexpr uid_t kNobody = 65534;
    return setgroups(0, nullptr) == 0 && setgid(kNobody) == 0 && setuid(kNobody) == 0;
}

void RecordIntoAReadOnlyFolder() {
    std::string failures = BecomeUnprivileged() ? "" : "could not give up root; ";
    {
        LeakCheck leaks;
        test::ScratchDir scratch;
        const std::string folder = scratch.File("read-only");
        std::filesystem::create_directory(test::PathOf(folder));
        chmod(folder.c_str(), 0555);
        const GiveUpCase readOnly{"ReadOnlyFolder", nullptr, true};
        failures += FeedUntilFfmpegEnds(Recording(folder + "/out.mp4"), readOnly);
        if (!leaks.NothingLeaked()) failures += "something was left; ";
        if (std::filesystem::exists(test::PathOf(folder + "/out.mp4"))) failures += "written; ";
    }
    std::fputs(failures.c_str(), stderr);
    std::_Exit(failures.empty() ? 0 : 1);
}

TEST(FfmpegGivesUpDeathTest, ReadOnlyFolderTurnsWritesFalse) {
    if (!test::FfmpegOffers("libx264")) GTEST_SKIP() << "this FFmpeg has no libx264";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(RecordIntoAReadOnlyFolder(), ::testing::ExitedWithCode(0), "^$");
}

// A relative output whose name FFmpeg would read as an option ("-report" makes it write a log
// instead) is written as the file of that name.
TEST(FfmpegOutputNameTest, AnOutputNamedLikeAnOptionIsWrittenAsThatFile) {
    if (!test::FfmpegOffers("libx264")) GTEST_SKIP() << "this FFmpeg has no libx264";
    test::ScratchDir scratch;
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(scratch.path());
    void* session =
        Tessivo_StartVodStreaming(kSmallWidth, kSmallHeight, 0, 25, 0, 0, 0, 0, "-report", kFfmpeg);
    std::filesystem::current_path(previous);
    const auto frame = Gradient(std::size_t{kSmallWidth} * kSmallHeight * 4);
    EXPECT_EQ(Tessivo_CaptureVodFrames(session, frame.data(), 5), 1);
    EXPECT_EQ(Tessivo_StopVodCapture(session), 1);
    Tessivo_CleanVodCapture(session);
    ASSERT_TRUE(test::AwaitChildrenExited());
    std::vector<std::string> written;
    for (const auto& entry : std::filesystem::directory_iterator(scratch.path())) {
        written.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(written, std::vector<std::string>{"-report"});
    EXPECT_EQ(test::FormatName(scratch.File("-report")), "flv");
}

}  // namespace
}  // namespace tessivo::fault_test
