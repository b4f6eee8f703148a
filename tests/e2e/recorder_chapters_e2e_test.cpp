// Chapters added while recording into Matroska and WebM through the real FFmpeg, read back by
// ffprobe and MKVToolNix: each name at the time of the frame it followed (a mark before the
// first, late frame at 0), and in a recording of sound alone at the end of the sound sent.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/chapter_readers.h"
#include "e2e/ffprobe.h"
#include "support/media_tools.h"
#include "support/recorder_settings.h"
#include "support/test_support.h"
#include "tessivo/tessivo.h"

namespace {

// Drives the recorder through its C functions and compares the chapters found in the finished file
// with the moments at which they were added. Tessivo_AddChapter takes no time, so a mark's place
// depends only on which writes came before the call. A test fills the settings, starts a recorder,
// mixes writes with marks, ends the recording and then probes the output. Three tests stop, wait
// for the exit and clean, in that order, because the recorder is still needed for its messages;
// the fourth cleans at once and polls the file instead.
constexpr std::int32_t kWidth = 64;
constexpr std::int32_t kHeight = 48;
constexpr std::int32_t kFrameRate = 30;
constexpr std::int32_t kSampleRate = 48000;
constexpr std::int32_t kChannels = 2;
constexpr std::int32_t kFrames = 60;
constexpr double kFrameSeconds = 1.0 / kFrameRate;
// Bounds against a hang only: a Wine server that has just started may hold a new process a while.
constexpr std::int32_t kLongestWaitMs = 240'000;

struct Container {
    const char* extension;
    std::int32_t encoderKind;
    const char* encoder;  // the FFmpeg encoder the kind uses
    bool indexFirst = false;
};

// gtest's own printing would read the struct's padding.
void PrintTo(const Container& container, std::ostream* out) {
    *out << container.extension << (container.indexFirst ? " index first" : "");
}

bool IsMatroska(const Container& container) {
    // string_view compares the characters; comparing the const char pointers themselves would
    // depend on where the literals are stored.
    return std::string_view(container.extension) == "mkv" ||
           std::string_view(container.extension) == "webm";
}

// Needs a recorder that has not been cleaned yet. The buffer starts as an empty string, so the
// result is empty if nothing is written to it.
std::string MessagesOf(void* recorder) {
    char messages[4096] = "";
    Tessivo_GetMessages(recorder, messages, sizeof messages);
    return messages;
}

// The picture starts late, as a host's first frame may: the marks keep the output's times, the
// sound's silence before the first frame included.
constexpr std::int64_t kFirstFrameUs = 500'000;

std::int64_t FrameTimeUs(std::int32_t frame) {
    // Widened to 64 bits before multiplying, since 32 bits would overflow from frame 2148 on.
    // Dividing last keeps the error under a microsecond instead of adding it up frame by frame:
    // frame 20 gives 500000 + 666666 = 1166666.
    return kFirstFrameUs + std::int64_t(frame) * 1'000'000 / kFrameRate;
}

// A mark to add and the title expected for it. An empty name means that the title must equal the
// given text; a null given therefore needs a name.
struct Mark {
    std::int32_t afterFrame;  // -1: before the first
    const char* given;
    std::string name;
};

class RecorderChaptersE2e : public ::testing::TestWithParam<Container> {
protected:
    tessivo::test::ScratchDir scratch_;
};

TEST_P(RecorderChaptersE2e, EachMarkLandsAtTheFrameItFollowed) {
    const Container& c = GetParam();
    // Checked before a recorder is started, so a missing encoder skips the case rather than
    // failing it.
    if (!tessivo::test::FfmpegOffers(c.encoder)) GTEST_SKIP() << "this FFmpeg has no " << c.encoder;
    const std::string output = scratch_.File(std::string("marked.") + c.extension);
    TessivoRecorderSettings settings = tessivo::test::WithSound(
        tessivo::test::WithRate(tessivo::test::RecorderSettings(tessivo::test::LibraryFfmpeg(),
                                                                output.c_str(), kWidth, kHeight),
                                kFrameRate, 1),
        kSampleRate, kChannels);
    settings.encoderKind = c.encoderKind;
    settings.indexFirst = c.indexFirst ? 1 : 0;
    // Must stay sorted by afterFrame, because the write loop looks only at the next mark. Null and
    // empty titles both get a default whose number counts the titled chapters too: the third mark
    // becomes "Chapter 3", not "Chapter 2". The second title checks that UTF-8 beyond ASCII
    // survives.
    const std::vector<Mark> marks = {{-1, nullptr, "Chapter 1"},
                                     {20, "Zweiter Teil \xC3\xBC \xE7\xAB\xA0", ""},
                                     {45, "", "Chapter 3"}};
    void* recorder = Tessivo_StartRecorder(&settings);
    ASSERT_NE(recorder, nullptr);
    std::vector<std::uint8_t> frame(std::size_t(kWidth) * kHeight * 4, 0x80);
    // One frame's worth of sound: 48000 / 30 is exactly 1600 samples per channel, so sound and
    // picture advance together without a remainder.
    const std::vector<float> sound(std::size_t(kSampleRate / kFrameRate) * kChannels, 0.1f);
    std::size_t next = 0;
    // The pass at -1 writes nothing; it only lets a mark be added before the first frame.
    for (std::int32_t i = -1; i < kFrames; ++i) {
        if (i >= 0) {
            // Makes successive pictures differ. The largest value is 59 * 4 = 236, so the byte
            // does not wrap.
            frame[0] = std::uint8_t(i * 4);
            ASSERT_EQ(Tessivo_RecordVideoFrame(recorder, frame.data(), FrameTimeUs(i)), 1);
            ASSERT_EQ(Tessivo_RecordAudio(recorder, sound.data(), kSampleRate / kFrameRate, -1), 1);
        }
        // Runs after the writes of pass i, so that frame i is the latest one when its mark is
        // added. The loop would also take several marks at the same frame.
        for (; next < marks.size() && marks[next].afterFrame == i; ++next) {
            EXPECT_EQ(Tessivo_AddChapter(recorder, marks[next].given), 1);
        }
    }
    ASSERT_EQ(Tessivo_StopRecorder(recorder), 1);
    // The file is read only after FFmpeg has exited. The messages are fetched here because the
    // next call gives up the recorder.
    ASSERT_EQ(Tessivo_WaitForExit(recorder, kLongestWaitMs), 1) << MessagesOf(recorder);
    Tessivo_CleanRecorder(recorder);

    const std::vector<tessivo::test::VideoPacket> packets = tessivo::test::VideoPackets(output);
    // Has to stop the test on a mismatch: timeOf uses frame numbers, up to 45, as indexes into
    // packets.
    ASSERT_EQ(packets.size(), std::size_t(kFrames));
    const auto nameOf = [](const Mark& mark) {
        return mark.name.empty() ? std::string(mark.given) : mark.name;
    };
    // Expected times come from the packets in the file rather than from FrameTimeUs, so chapters
    // are held against the picture as the container stores it.
    const auto timeOf = [&](const Mark& mark) {
        return mark.afterFrame < 0 ? 0.0 : packets[std::size_t(mark.afterFrame)].seconds;
    };
    const std::vector<tessivo::test::ProbedChapter> probed = tessivo::test::ProbeChapters(output);
    ASSERT_EQ(probed.size(), marks.size());
    for (std::size_t i = 0; i < marks.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(probed[i].title, nameOf(marks[i]));
        EXPECT_NEAR(probed[i].startSeconds, timeOf(marks[i]), kFrameSeconds);
    }
    // Ties the packet times to the host's clock. Without it, a file whose picture and later
    // chapters were shifted together would still pass the loop above.
    EXPECT_NEAR(packets[0].seconds, kFirstFrameUs / 1e6, kFrameSeconds);
    // Exact, where the loop would accept a first chapter up to a frame late.
    EXPECT_EQ(probed[0].startSeconds, 0.0);
    // MP4 and MOV end here, as MKVToolNix reads chapters from Matroska files. A missing MKVToolNix
    // skips only what follows; a failure already recorded above still fails the test.
    if (!IsMatroska(c)) return;
    if (!tessivo::test::MkvToolNixPresent()) GTEST_SKIP() << "MKVToolNix is not installed";
    EXPECT_TRUE(tessivo::test::MkvmergeRecognizes(output));
    const std::vector<tessivo::test::ExtractedChapter> extracted =
        tessivo::test::ExtractChapters(output);
    ASSERT_EQ(extracted.size(), marks.size());
    for (std::size_t i = 0; i < marks.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(extracted[i].name, nameOf(marks[i]));
        EXPECT_NEAR(extracted[i].startSeconds, timeOf(marks[i]), kFrameSeconds);
    }
}

INSTANTIATE_TEST_SUITE_P(Containers, RecorderChaptersE2e,
                         ::testing::Values(Container{"mkv", TESSIVO_ENCODER_H264, "libx264"},
                                           Container{"webm", TESSIVO_ENCODER_VP9, "libvpx-vp9"},
                                           Container{"mp4", TESSIVO_ENCODER_H264, "libx264"},
                                           Container{"mp4", TESSIVO_ENCODER_H264, "libx264", true},
                                           Container{"mov", TESSIVO_ENCODER_H264, "libx264"}),
                         [](const auto& info) {
                             // The suffix keeps the two mp4 cases apart, since gtest requires
                             // unique names within a suite.
                             return std::string(info.param.extension) +
                                    (info.param.indexFirst ? "IndexFirst" : "");
                         });

// In parts, each part holds the marks of its own span, at their times from the part's start.
TEST(RecorderChaptersPartsE2e, EachPartHoldsItsOwnMarks) {
    tessivo::test::ScratchDir scratch;
    const std::string output = scratch.File("marked.mp4");
    TessivoRecorderSettings settings = tessivo::test::WithSound(
        tessivo::test::WithRate(tessivo::test::RecorderSettings(tessivo::test::LibraryFfmpeg(),
                                                                output.c_str(), kWidth, kHeight),
                                kFrameRate, 1),
        kSampleRate, kChannels);
    // A part can start only at a keyframe. One every second puts keyframes at 2 s and 4 s, where
    // the splits are due.
    settings.keyframeIntervalMs = 1000;
    settings.splitSeconds = 2;
    // 150 frames, or 5 s, give parts from 0 to 2 s, 2 to 4 s and 4 to 5 s. Frame 75 is at 2.5 s,
    // thus 0.5 s into the second part.
    constexpr std::int32_t kPartsFrames = 5 * kFrameRate;
    // After the frames at 0.5 s, 2.5 s and 4.5 s: each part's first mark at 0.5 s of its own.
    const std::int32_t markedFrames[] = {15, 75, 135};
    void* recorder = Tessivo_StartRecorder(&settings);
    ASSERT_NE(recorder, nullptr);
    std::vector<std::uint8_t> frame(std::size_t(kWidth) * kHeight * 4, 0x80);
    const std::vector<float> sound(std::size_t(kSampleRate / kFrameRate) * kChannels, 0.1f);
    for (std::int32_t i = 0; i < kPartsFrames; ++i) {
        ASSERT_EQ(Tessivo_RecordVideoFrame(recorder, frame.data(), -1), 1);
        ASSERT_EQ(Tessivo_RecordAudio(recorder, sound.data(), kSampleRate / kFrameRate, -1), 1);
        for (const std::int32_t marked : markedFrames) {
            if (marked == i) {
                EXPECT_EQ(Tessivo_AddChapter(recorder, nullptr), 1);
            }
        }
    }
    ASSERT_EQ(Tessivo_StopRecorder(recorder), 1);
    ASSERT_EQ(Tessivo_WaitForExit(recorder, kLongestWaitMs), 1) << MessagesOf(recorder);
    Tessivo_CleanRecorder(recorder);

    for (int part = 1; part <= 3; ++part) {
        SCOPED_TRACE(part);
        const std::string path = scratch.File("marked-000" + std::to_string(part) + ".mp4");
        const std::vector<tessivo::test::ProbedChapter> probed =
            tessivo::test::ProbeChapters(path);
        // Exactly one, so a mark that is lost or repeated in a neighbouring part fails here.
        ASSERT_EQ(probed.size(), 1u);
        // Default numbers run on across the parts: the only chapter of part 2 is "Chapter 2".
        EXPECT_EQ(probed[0].title, "Chapter " + std::to_string(part));
        // The part starts at its keyframe, give or take the sound packet before it.
        EXPECT_NEAR(probed[0].startSeconds, 0.5, 2 * kFrameSeconds);
    }
}

// A recorder cleaned without a wait leaves its chapters to the library's finishing thread.
TEST(RecorderChaptersCleanE2e, ACleanWithoutAWaitLeavesTheChaptersToTheLibrary) {
    tessivo::test::ScratchDir scratch;
    const std::string output = scratch.File("cleaned.mkv");
    const TessivoRecorderSettings settings =
        tessivo::test::WithRate(tessivo::test::RecorderSettings(tessivo::test::LibraryFfmpeg(),
                                                                output.c_str(), kWidth, kHeight),
                                kFrameRate, 1);
    void* recorder = Tessivo_StartRecorder(&settings);
    ASSERT_NE(recorder, nullptr);
    const std::vector<std::uint8_t> frame(std::size_t(kWidth) * kHeight * 4, 0x80);
    for (std::int32_t i = 0; i < 10; ++i) {
        ASSERT_EQ(Tessivo_RecordVideoFrame(recorder, frame.data(), -1), 1);
    }
    // Follows the tenth frame, index 9, so the chapter is expected at 9 / 30 = 0.3 s.
    EXPECT_EQ(Tessivo_AddChapter(recorder, "left behind"), 1);
    // Neither stopped nor waited for, and not to be used afterwards; from here on the test can
    // watch only the file and the child processes.
    Tessivo_CleanRecorder(recorder);
    // Polls because the clean may return before the chapter is in the file. Until then a probe
    // finds no chapter, which means try again, not failure.
    EXPECT_TRUE(
        tessivo::test::WaitUntil([&] { return tessivo::test::ProbeChapters(output).size() == 1; },
                                 std::chrono::milliseconds(kLongestWaitMs)));
    EXPECT_TRUE(tessivo::test::AwaitChildrenExited());
    // Probed afresh once the child processes are gone, so the checks do not rest on a reading
    // taken while the file was still being finished.
    const std::vector<tessivo::test::ProbedChapter> probed = tessivo::test::ProbeChapters(output);
    ASSERT_EQ(probed.size(), 1u);
    EXPECT_EQ(probed[0].title, "left behind");
    EXPECT_NEAR(probed[0].startSeconds, 9 * kFrameSeconds, 1e-3);
}

// Sound alone: a mark goes where the sound sent so far ends.
TEST(RecorderChaptersSoundE2e, AMarkLandsAtTheEndOfTheSoundSent) {
    tessivo::test::ScratchDir scratch;
    const std::string output = scratch.File("sound.mka");
    // A width and height of 0 leave the picture out, so there is no frame time for a mark to take.
    const TessivoRecorderSettings settings = tessivo::test::WithSound(
        tessivo::test::RecorderSettings(tessivo::test::LibraryFfmpeg(), output.c_str(), 0, 0),
        kSampleRate, kChannels);
    void* recorder = Tessivo_StartRecorder(&settings);
    ASSERT_NE(recorder, nullptr);
    constexpr std::int32_t kChunk = kSampleRate / 50;  // 20 ms
    const std::vector<float> sound(std::size_t(kChunk) * kChannels, 0.1f);
    for (int chunk = 0; chunk < 100; ++chunk) {
        // Added before chunk 60 is written, when chunks 0 to 59 have been sent: 60 * 20 ms = 1.2
        // s. Moved below the write, the mark would land at 1.22 s.
        if (chunk == 60) {
            EXPECT_EQ(Tessivo_AddChapter(recorder, "at 1.2 s"), 1);
        }
        ASSERT_EQ(Tessivo_RecordAudio(recorder, sound.data(), kChunk, -1), 1);
    }
    ASSERT_EQ(Tessivo_StopRecorder(recorder), 1);
    ASSERT_EQ(Tessivo_WaitForExit(recorder, kLongestWaitMs), 1) << MessagesOf(recorder);
    Tessivo_CleanRecorder(recorder);
    const std::vector<tessivo::test::ProbedChapter> probed = tessivo::test::ProbeChapters(output);
    ASSERT_EQ(probed.size(), 1u);
    EXPECT_EQ(probed[0].title, "at 1.2 s");
    // Sample counts give this time exactly, so the tolerance is far below one 20 ms chunk.
    EXPECT_NEAR(probed[0].startSeconds, 1.2, 1e-6);
    // 100 chunks of 20 ms make 2.0 s.
    EXPECT_NEAR(probed[0].endSeconds, 2.0, 0.05) << "the chapter ends with the file";
}

}  // namespace
