// Tessivo_AddChapter's rules with the stand-in encoder as FFmpeg: which outputs take chapter
// marks, the names they get and the times they are placed at, and the calls that add none.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "recorder/recorder.h"
#include "support/recorder_settings.h"
#include "support/session_access.h"
#include "support/test_support.h"
#include "tessivo/tessivo.h"

namespace tessivo {
namespace {

// Each test starts a recorder through the C interface, adds marks between the frames or sound it
// sends, and compares the calls' results with the marks the recorder holds in its ChapterBook. The
// marks are read straight from the session's state, so no test depends on a container really being
// written. That state belongs to the recorder's handle, so the marks have to be read before
// Tessivo_CleanRecorder. The first test covers which outputs take marks, the second names and
// times beside a picture, and the last two a second thread and a recording of sound alone.
constexpr std::int32_t kSampleRate = 48000;

class RecorderChaptersTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::SetStandinMode("read");
        exe_ = test::StandinPath();
    }

    // The 8 by 4 picture has to match frame_, which holds 8 * 4 * 4 = 128 bytes, four for each
    // pixel.
    TessivoRecorderSettings Picture(const std::string& output) const {
        return test::RecorderSettings(exe_.c_str(), output.c_str(), 8, 4);
    }
    // A width and height of 0 make the recording one of sound alone, in stereo at kSampleRate.
    TessivoRecorderSettings Sound(const std::string& output, std::int32_t tracks = 1) const {
        TessivoRecorderSettings settings = test::WithSound(
            test::RecorderSettings(exe_.c_str(), output.c_str(), 0, 0), kSampleRate, 2);
        settings.audioTracks = tracks;
        return settings;
    }

    // A recorder whose output takes no chapters may have no book at all; that reads as an empty
    // list, so callers can compare sizes without a null check. The result is a copy in the order
    // the book gives.
    static std::vector<ChapterMark> MarksOf(void* recorder) {
        const ChapterBook* book = test::StateOf<Recorder>(recorder).chapters();
        return book != nullptr ? book->All() : std::vector<ChapterMark>{};
    }

    static void Finish(void* recorder) {
        Tessivo_StopRecorder(recorder);
        EXPECT_EQ(Tessivo_WaitForExit(recorder, 60'000), 1);
        Tessivo_CleanRecorder(recorder);
    }

    test::ScratchDir scratch_;
    std::string exe_;
    const std::vector<unsigned char> frame_ = std::vector<unsigned char>(8 * 4 * 4, 0x7f);
};

TEST_F(RecorderChaptersTest, OnlyFilesOfContainersThatCarryChaptersTakeMarks) {
    struct Case {
        const char* output;
        // Applied to the finished picture settings just before the start, so it can override
        // anything, the output path included.
        std::function<void(TessivoRecorderSettings&)> edit;
        bool takes;
    };
    const auto none = [](TessivoRecorderSettings&) {};
    // The pairs matter more than the single rows: a given format outweighs the extension (out.bin
    // as matroska takes marks, out.mkv as nut takes none), and plain output costs an MP4 its marks
    // but not a Matroska file. The last row has no output, only a replay.
    const Case cases[] = {
        {"out.mkv", none, true},
        {"out.webm", [](auto& s) { s.encoderKind = TESSIVO_ENCODER_VP9; }, true},
        {"out.mp4", none, true},
        {"OUT.MOV", none, true},
        {"out.m4v", none, true},
        {"out.bin", [](auto& s) { s.outputFormat = "matroska"; }, true},
        {"out.mkv", [](auto& s) { s.plainOutput = 1; }, true},
        {"out.mp4", [](auto& s) { s.indexFirst = 1; }, true},
        {"out.mp4", [](auto& s) { s.plainOutput = 1; }, false},
        {"out.flv", none, false},
        {"out.ts", none, false},
        {"out.avi", none, false},
        {"out", none, false},
        {"out.mkv", [](auto& s) { s.outputFormat = "nut"; }, false},
        {"out.mkv", [](auto& s) { s.outputFormat = "null"; }, false},
        {"rtmp://127.0.0.1/live/key", none, false},
        {"", [](auto& s) { s.outputPath = nullptr, s.replaySeconds = 2; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.output) + " " + (c.takes ? "takes" : "takes none"));
        // Stream addresses and the empty path must stay as they are; only file names move into the
        // scratch folder. The settings hold a plain pointer to the path, so the string needs a
        // name that lives past the start.
        const std::string output =
            c.output[0] == '\0' || std::string(c.output).rfind("rtmp", 0) == 0
                ? c.output
                : scratch_.File(c.output);
        TessivoRecorderSettings settings = Picture(output);
        c.edit(settings);
        void* recorder = Tessivo_StartRecorder(&settings);
        ASSERT_NE(recorder, nullptr);
        EXPECT_EQ(Tessivo_AddChapter(recorder, "mark"), c.takes ? 1 : 0);
        // Checked beside the return value, so that a refused call that still stored a mark would
        // show.
        EXPECT_EQ(MarksOf(recorder).size(), c.takes ? 1u : 0u);
        Finish(recorder);
    }
    for (const char* sound : {"out.mka", "out.m4a", "out.wav", "out.mp3"}) {
        SCOPED_TRACE(sound);
        const std::string output = scratch_.File(sound);
        const TessivoRecorderSettings settings = Sound(output);
        void* recorder = Tessivo_StartRecorder(&settings);
        ASSERT_NE(recorder, nullptr);
        const bool takes = std::string(sound) == "out.mka" || std::string(sound) == "out.m4a";
        EXPECT_EQ(Tessivo_AddChapter(recorder, nullptr), takes ? 1 : 0);
        Finish(recorder);
    }
    EXPECT_EQ(Tessivo_AddChapter(nullptr, "mark"), 0);
}

TEST_F(RecorderChaptersTest, MarksTakeTheLastFrameSentAndTheirNamesOrNumbers) {
    const std::string output = scratch_.File("out.mkv");
    const TessivoRecorderSettings settings = test::WithSound(Picture(output), kSampleRate, 2);
    void* recorder = Tessivo_StartRecorder(&settings);
    ASSERT_NE(recorder, nullptr);
    // 250 letters and two characters of three bytes make 256 bytes. The mark expected below keeps
    // 253 of them, so a long name is cut between characters and not inside one.
    const std::string longName = std::string(250, 'a') + "\xE7\xAB\xA0\xE7\xAB\xA0";
    // One second of interleaved stereo: 48000 samples for each of two channels.
    const std::vector<float> second(2 * kSampleRate, 0.25f);

    EXPECT_EQ(Tessivo_AddChapter(recorder, nullptr), 1);  // before any frame: at 0
    ASSERT_EQ(Tessivo_RecordVideoFrame(recorder, frame_.data(), 0), 1);
    ASSERT_EQ(Tessivo_RecordVideoFrame(recorder, frame_.data(), 40'000), 1);
    ASSERT_EQ(Tessivo_RecordVideoFrame(recorder, frame_.data(), 100'000), 1);
    EXPECT_EQ(Tessivo_AddChapter(recorder, "Zwei \xC3\xBC"), 1);
    // Neither a refused frame nor the sound moves the marks' time.
    EXPECT_EQ(Tessivo_RecordVideoFrame(recorder, frame_.data(), 50'000), 0);
    // This sound reaches 1 000 000 us, far past the last frame at 100 000, so a mark that followed
    // the sound would stand out.
    ASSERT_EQ(Tessivo_RecordAudio(recorder, second.data(), kSampleRate, 0), 1);
    // An empty name is numbered like a null one, by its place among all marks: the named mark
    // before it counts, which makes this Chapter 3.
    EXPECT_EQ(Tessivo_AddChapter(recorder, ""), 1);
    // A refused mark uses up no number: the long name becomes the fourth mark and the null one
    // after it Chapter 5.
    EXPECT_EQ(Tessivo_AddChapter(recorder, "caf\xE9"), 0) << "Latin-1, not UTF-8";
    ASSERT_EQ(Tessivo_RecordVideoFrame(recorder, frame_.data(), 200'000), 1);
    EXPECT_EQ(Tessivo_AddChapter(recorder, longName.c_str()), 1);
    EXPECT_EQ(Tessivo_AddChapter(recorder, nullptr), 1);
    EXPECT_EQ(Tessivo_StopRecorder(recorder), 1);
    EXPECT_EQ(Tessivo_AddChapter(recorder, "after the stop"), 0);

    const std::vector<ChapterMark> expected = {{0, "Chapter 1"},
                                               {100'000, "Zwei \xC3\xBC"},
                                               {100'000, "Chapter 3"},
                                               {200'000, std::string(250, 'a') + "\xE7\xAB\xA0"},
                                               {200'000, "Chapter 5"}};
    // The book outlives the stop, but has to be read before the clean below.
    const std::vector<ChapterMark> marks = MarksOf(recorder);
    ASSERT_EQ(marks.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(marks[i].timeUs, expected[i].timeUs);
        EXPECT_EQ(marks[i].name, expected[i].name);
    }
    EXPECT_EQ(Tessivo_WaitForExit(recorder, 60'000), 1);
    Tessivo_CleanRecorder(recorder);
    // The stand-in's report is no Matroska file: the chapters' writing left it as it was.
    EXPECT_TRUE(test::AwaitReport(output));
}

// Marks from another thread while the frames go: each takes a frame's time (or 0 before the
// first), in order, and each number once.
TEST_F(RecorderChaptersTest, MarksFromAnotherThreadTakeTheTimeOfAFrameSent) {
    const std::string output = scratch_.File("out.webm");
    TessivoRecorderSettings settings = Picture(output);
    settings.encoderKind = TESSIVO_ENCODER_VP9;
    void* recorder = Tessivo_StartRecorder(&settings);
    ASSERT_NE(recorder, nullptr);
    constexpr std::int64_t kFrames = 300;
    constexpr std::int64_t kFrameUs = 10'000;
    std::thread frames([&] {
        for (std::int64_t i = 0; i < kFrames; ++i) {
            EXPECT_EQ(Tessivo_RecordVideoFrame(recorder, frame_.data(), i * kFrameUs), 1);
        }
    });
    // EXPECT rather than ASSERT while the thread runs: an early return would destroy a joinable
    // std::thread, which ends the whole program.
    for (int i = 0; i < 100; ++i) EXPECT_EQ(Tessivo_AddChapter(recorder, nullptr), 1);
    // Joined before Finish, so that no frame meets a stopped recorder.
    frames.join();
    const std::vector<ChapterMark> marks = MarksOf(recorder);
    ASSERT_EQ(marks.size(), 100u);
    for (std::size_t i = 0; i < marks.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(marks[i].name, "Chapter " + std::to_string(i + 1));
        // Frames lie 10 000 us apart, so a remainder would mean a time that no frame had; 0 passes
        // as well.
        EXPECT_EQ(marks[i].timeUs % kFrameUs, 0);
        EXPECT_LT(marks[i].timeUs, kFrames * kFrameUs);
        if (i > 0) {
            // Equal times are allowed, since several marks can fall between two frames.
            EXPECT_GE(marks[i].timeUs, marks[i - 1].timeUs);
        }
    }
    Finish(recorder);
}

// Without a picture a mark goes where the sound sent so far ends: the latest of every track's.
TEST_F(RecorderChaptersTest, WithoutPictureMarksTakeTheEndOfTheSoundSent) {
    const std::string output = scratch_.File("out.mka");
    const TessivoRecorderSettings settings = Sound(output, 2);
    void* recorder = Tessivo_StartRecorder(&settings);
    ASSERT_NE(recorder, nullptr);
    const std::vector<float> samples(2 * kSampleRate, 0.25f);
    EXPECT_EQ(Tessivo_AddChapter(recorder, nullptr), 1);
    // 4800 samples at 48000 Hz last 0.1 s, so the second mark belongs at 100 000 us.
    ASSERT_EQ(Tessivo_RecordAudioTrack(recorder, 0, samples.data(), 4800, 0), 1);
    EXPECT_EQ(Tessivo_AddChapter(recorder, nullptr), 1);
    ASSERT_EQ(Tessivo_RecordAudioTrack(recorder, 1, samples.data(), 9600, 100'000), 1);
    // Sent last, but to the track that ends earlier: a mark that followed the latest call instead
    // of the latest end would miss 300 000 us.
    ASSERT_EQ(Tessivo_RecordAudioTrack(recorder, 0, samples.data(), 4800, -1), 1);
    EXPECT_EQ(Tessivo_AddChapter(recorder, nullptr), 1);
    const std::vector<ChapterMark> marks = MarksOf(recorder);
    ASSERT_EQ(marks.size(), 3u);
    EXPECT_EQ(marks[0].timeUs, 0);
    EXPECT_EQ(marks[1].timeUs, 100'000);
    EXPECT_EQ(marks[2].timeUs, 300'000) << "track 1's end, from 0.1 s on for 0.2 s";
    Finish(recorder);
}

}  // namespace
}  // namespace tessivo
