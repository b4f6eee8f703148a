// The recorder with the stand-in encoder as FFmpeg: which settings start one, the line it
// writes, which writes it refuses while the recording goes on, and what a dead encoder or a long
// run of recorders leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "recorder/command/recorder_command.h"
#include "recorder/plan/recorder_checks.h"
#include "support/recorder_settings.h"
#include "support/test_support.h"
#include "tessivo/tessivo.h"

namespace tessivo {
namespace {

class RecorderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // SetUp runs before each test, so a mode that an earlier test chose does not carry over. A
        // test that needs another mode sets it in its own body, before it starts a recorder.
        test::SetStandinMode("read");
        exe_ = test::StandinPath();
        // Matroska is final as FFmpeg writes it: no pass replaces the stand-in's report.
        output_ = scratch_.File("out.mkv");
    }

    // Picture and sound, at 30 fps, into the stand-in.
    TessivoRecorderSettings Settings() const {
        // The size and sound format must stay in step with frame_ and samples_, which are sized
        // for 8x4 RGBA and two channels. The path pointers point into exe_ and output_, so the
        // settings are usable only while those strings live unchanged.
        return test::WithSound(
            test::WithRate(test::RecorderSettings(exe_.c_str(), output_.c_str(), 8, 4), 30, 1),
            48000, 2);
    }

    // The settings are a local that ends with this call, so the returned recorder cannot depend on
    // the struct staying alive. The caller owns the handle and has to pass it to
    // Tessivo_CleanRecorder, directly or through FinishAndCountBytes.
    void* Start() const {
        const TessivoRecorderSettings settings = Settings();
        return Tessivo_StartRecorder(&settings);
    }

    // Stops and frees the recorder, and returns what the stand-in read.
    std::uint64_t FinishAndCountBytes(void* recorder) {
        // The handle is dead after the clean, so the stop and the wait must come before it. The
        // checks are EXPECT and not ASSERT because a fatal assertion returns void and cannot
        // compile in a function with a result. Without a report the count is 0, which also fails
        // any caller that asks for more than 0 bytes.
        EXPECT_EQ(Tessivo_StopRecorder(recorder), 1);
        EXPECT_EQ(Tessivo_WaitForExit(recorder, -1), 1);
        Tessivo_CleanRecorder(recorder);
        auto report = test::AwaitReport(output_);
        EXPECT_TRUE(report);
        return report ? report->bytes() : 0;
    }

    test::ScratchDir scratch_;
    std::string exe_;
    std::string output_;
    // One whole host frame of the default size: 8 * 4 pixels of 4 bytes, 128 bytes. A test that
    // writes it to a recorder with a larger picture would let the recorder read past its end.
    const std::vector<unsigned char> frame_ = std::vector<unsigned char>(8 * 4 * 4, 0x7f);
    // Two interleaved channels of 480 sample frames, 960 floats, which is 10 ms at 48000 Hz. The
    // count passed to Tessivo_RecordAudio is the 480 sample frames, not the 960 values.
    const std::vector<float> samples_ = std::vector<float>(2 * 480, 0.25f);
};

// Each case starts from settings that are accepted and breaks one rule, so a null result can be
// put down to that rule alone. A new check on the settings belongs here with its refused value,
// and in the next test with the nearest accepted one.
TEST_F(RecorderTest, RefusedSettingsStartNothing) {
    struct Case {
        const char* name;
        std::function<void(TessivoRecorderSettings&)> edit;
    };
    // The frame limit is tested one row past the edge: 32768 * 32769 * 4 is 4,295,098,368 bytes,
    // 131,072 more than 4 GiB. The next test accepts 32768 * 32768 * 4, exactly 4,294,967,296. The
    // two structSize cases work the same way, one byte short of the smallest layout that is
    // accepted.
    const Case cases[] = {
        {"structSize of nothing", [](auto& s) { s.structSize = 0; }},
        {"structSize one short of the first layout",
         [](auto& s) { s.structSize = offsetof(TessivoRecorderSettings, keyframeIntervalMs) - 1; }},
        {"a negative keyframe interval", [](auto& s) { s.keyframeIntervalMs = -1; }},
        {"no stream at all", [](auto& s) { s.width = s.height = s.audioSampleRate = 0; }},
        {"negative width", [](auto& s) { s.width = -8; }},
        {"negative height", [](auto& s) { s.height = -4; }},
        {"only the width zero", [](auto& s) { s.width = 0; }},
        {"only the height zero", [](auto& s) { s.height = 0; }},
        {"no channel", [](auto& s) { s.audioChannels = 0; }},
        {"three channels", [](auto& s) { s.audioChannels = 3; }},
        {"negative rate", [](auto& s) { s.frameRateNum = -30; }},
        {"negative rate denominator", [](auto& s) { s.frameRateDen = -1; }},
        {"negative sample rate", [](auto& s) { s.audioSampleRate = -48000; }},
        {"rate without denominator", [](auto& s) { s.frameRateDen = 0; }},
        {"a frame past 4 GiB", [](auto& s) { s.width = 32768, s.height = 32769; }},
        {"a negative queue", [](auto& s) { s.queueFrames = -1; }},
        {"alpha from a kind that records opaque", [](auto& s) { s.keepAlpha = 1; }},
        {"VP9's alpha into MP4",
         [](auto& s) {
             s.encoderKind = TESSIVO_ENCODER_VP9, s.keepAlpha = 1, s.outputFormat = "mp4";
         }},
        {"negative sound tracks", [](auto& s) { s.audioTracks = -1; }},
        {"nine sound tracks", [](auto& s) { s.audioTracks = 9; }},
    };
    EXPECT_EQ(Tessivo_StartRecorder(nullptr), nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case, since the edits would otherwise pile up and a later case
        // would be refused for an earlier one's reason.
        TessivoRecorderSettings settings = Settings();
        c.edit(settings);
        EXPECT_EQ(Tessivo_StartRecorder(&settings), nullptr);
    }
    // A null result alone would not show a process that was started before the refusal was
    // decided, so the children are counted once all the cases have run.
    EXPECT_TRUE(test::ChildrenOfThisProcess().empty());
}

TEST_F(RecorderTest, SettingsAtTheEdgesStartARecorder) {
    // Stands for the struct of a newer header: the known settings come first, so a pointer to them
    // is also a pointer to the larger struct, and one unknown field follows. Only the first case
    // makes structSize cover that field, and it sets the field to -1 to show that an unknown value
    // does not refuse the start.
    struct LaterLayout {
        TessivoRecorderSettings first;
        std::int64_t addedField;
    };
    struct Case {
        const char* name;
        std::function<void(LaterLayout&)> edit;
    };
    // No case writes a frame, so the 4 GiB picture needs no buffer of that size. Several cases
    // leave an otherwise refused value in a field that does not apply, such as 7 channels with a
    // sample rate of 0, and so pin down that a field is checked only when its stream exists.
    const Case cases[] = {
        {"a later, larger layout",
         [](auto& s) { s.first.structSize = sizeof s, s.addedField = -1; }},
        // A host built with the first layout passes its size; what lies past it is not its own
        // and must not be read (a negative interval or a wild pointer would show).
        {"the first layout, garbage past it",
         [](auto& s) {
             // keyframeIntervalMs is the first field after the first layout, so its offset is that
             // layout's whole size. The refusal test uses the same offset less one; the two cases
             // together fix the smallest accepted structSize.
             constexpr std::size_t kFirst = offsetof(TessivoRecorderSettings, keyframeIntervalMs);
             s.first.structSize = kFirst;
             // The fill runs from the end of the first layout to the end of the known settings and
             // stops there, so addedField keeps its 0. It has to come after structSize is set only
             // in the reader's eye: structSize lies before kFirst and is not overwritten.
             std::memset(reinterpret_cast<unsigned char*>(&s.first) + kFirst, 0xFF,
                         sizeof s.first - kFirst);
         }},
        {"a frame of exactly 4 GiB, picture only",
         [](auto& s) { s.first.width = s.first.height = 32768, s.first.audioSampleRate = 0; }},
        {"channels unread without sound",
         [](auto& s) { s.first.audioSampleRate = 0, s.first.audioChannels = 7; }},
        {"sound only, mono",
         [](auto& s) { s.first.width = s.first.height = 0, s.first.audioChannels = 1; }},
        {"no output rate", [](auto& s) { s.first.frameRateNum = 0, s.first.frameRateDen = 0; }},
        {"no rate, denominator left", [](auto& s) { s.first.frameRateNum = 0; }},
        {"a queue of one that drops",
         [](auto& s) { s.first.queueFrames = 1, s.first.dropWhenFull = 1; }},
        {"a queue for sound only",
         [](auto& s) { s.first.width = s.first.height = 0, s.first.queueFrames = 3; }},
        {"alpha unread without a picture",
         [](auto& s) { s.first.width = s.first.height = 0, s.first.keepAlpha = 1; }},
        {"VP9's alpha into Matroska",
         [](auto& s) { s.first.encoderKind = TESSIVO_ENCODER_VP9, s.first.keepAlpha = 1; }},
        {"eight sound tracks", [](auto& s) { s.first.audioTracks = 8; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LaterLayout settings{Settings(), 0};
        c.edit(settings);
        void* recorder = Tessivo_StartRecorder(&settings.first);
        // A null recorder must not reach FinishAndCountBytes, so this check ends the test and
        // leaves the remaining cases unrun.
        ASSERT_NE(recorder, nullptr);
        EXPECT_GT(FinishAndCountBytes(recorder), 0u) << "the stream's header";
    }
}

TEST_F(RecorderTest, RefusedWritesSendNothingAndTheRecordingGoesOn) {
    void* recorder = Start();
    ASSERT_NE(recorder, nullptr);
    // These two accepted writes set the reference for the refusals below: each stream has its own
    // last time, here 1000 for both, and a later write has to go past it.
    ASSERT_EQ(Tessivo_RecordVideoFrame(recorder, frame_.data(), 1000), 1);
    ASSERT_EQ(Tessivo_RecordAudio(recorder, samples_.data(), 480, 1000), 1);

    // The time 50000 would be acceptable on its own here and in the two sound writes that use it,
    // so the null pointer or the negative count is the only reason for the refusal.
    EXPECT_EQ(Tessivo_RecordVideoFrame(recorder, nullptr, 50000), 0);
    EXPECT_EQ(Tessivo_RecordVideoFrame(recorder, frame_.data(), 1000), 0) << "the same time";
    EXPECT_EQ(Tessivo_RecordVideoFrame(recorder, frame_.data(), 999), 0) << "back in time";
    EXPECT_EQ(Tessivo_RecordAudio(recorder, nullptr, 480, 50000), 0);
    EXPECT_EQ(Tessivo_RecordAudio(recorder, samples_.data(), -1, 50000), 0);
    EXPECT_EQ(Tessivo_RecordAudio(recorder, samples_.data(), 480, 1000), 0) << "the same start";
    EXPECT_EQ(Tessivo_RecordAudio(recorder, samples_.data(), 480, 0), 0) << "back in time";
    // Zero sample frames succeed while the encoder lives and send nothing. The same call returns 0
    // once the encoder is gone, which makes it a way to ask after the encoder without writing
    // sound.
    EXPECT_EQ(Tessivo_RecordAudio(recorder, samples_.data(), 0, -1), 1) << "nothing to send";

    // A time of -1 leaves the choice to the recorder, which places the frame one step of the frame
    // rate on. Explicit times may be mixed in afterwards as long as they still move forward, as
    // 70000 does.
    EXPECT_EQ(Tessivo_RecordVideoFrame(recorder, frame_.data(), -1), 1) << "the next frame";
    EXPECT_EQ(Tessivo_RecordVideoFrame(recorder, frame_.data(), 70000), 1);
    EXPECT_EQ(Tessivo_RecordAudio(recorder, samples_.data(), 480, -1), 1) << "right after";
    // The byte count is not needed, but the helper still checks that the recorder stops, that the
    // encoder exits and that a report appears: the refused writes did not break the recording.
    FinishAndCountBytes(recorder);
}

TEST_F(RecorderTest, AStreamTheRecorderDoesNotHaveRefusesItsWrites) {
    // With the rate's numerator at 0 the recorder has no step from which to work out a time for
    // -1, so it refuses that frame, while the same frame with an explicit time of 0 is taken. The
    // denominator keeps its 1, which the edge test shows is allowed.
    TessivoRecorderSettings pictureOnly = Settings();
    pictureOnly.audioSampleRate = 0;
    pictureOnly.frameRateNum = 0;
    void* recorder = Tessivo_StartRecorder(&pictureOnly);
    EXPECT_EQ(Tessivo_RecordAudio(recorder, samples_.data(), 480, 0), 0);
    EXPECT_EQ(Tessivo_RecordVideoFrame(recorder, frame_.data(), -1), 0) << "no rate to follow";
    EXPECT_EQ(Tessivo_RecordVideoFrame(recorder, frame_.data(), 0), 1);
    FinishAndCountBytes(recorder);

    // The other way round: without a picture the video write is refused even with a valid buffer
    // and time, while sound may begin with -1 as its very first time.
    TessivoRecorderSettings soundOnly = Settings();
    soundOnly.width = soundOnly.height = 0;
    recorder = Tessivo_StartRecorder(&soundOnly);
    EXPECT_EQ(Tessivo_RecordVideoFrame(recorder, frame_.data(), 0), 0);
    EXPECT_EQ(Tessivo_RecordAudio(recorder, samples_.data(), 480, -1), 1);
    FinishAndCountBytes(recorder);
}

// A frame whose pixels all differ, in colour too, so that the chroma of a misplaced pixel shows.
std::vector<std::uint8_t> ColourfulFrame(std::int32_t width, std::int32_t height, int index) {
    // The cast comes first so that the whole product is computed in size_t and not in 32-bit
    // integers.
    std::vector<std::uint8_t> frame(std::size_t(width) * height * 4);
    for (std::size_t i = 0; i < frame.size(); ++i) {
        // The multiplier scatters neighbouring positions, and the shift and cast keep bits 7 to 14
        // of the sum. The index moves the sum by 97, so frames differ from each other too: byte 1
        // is 243 in frame 0 and 244 in frame 1. The same size and index give the same bytes each
        // time, which the comparison of two runs depends on.
        frame[i] = static_cast<std::uint8_t>((i * 2654435761u + std::size_t(index) * 97) >> 7);
    }
    return frame;
}

// The host's picture as an encoder that takes only even sizes should get it: flipped, then its
// last column and row repeated up to the even size.
std::vector<std::uint8_t> FlippedAndEven(const std::vector<std::uint8_t>& rgba, std::int32_t width,
                                         std::int32_t height, bool vertical, bool horizontal) {
    // Adds one to an odd size and nothing to an even one: 321 becomes 322 and 6 stays 6.
    const std::int32_t evenWidth = width + width % 2;
    const std::int32_t evenHeight = height + height % 2;
    std::vector<std::uint8_t> even(std::size_t(evenWidth) * evenHeight * 4);
    for (std::int32_t y = 0; y < evenHeight; ++y) {
        for (std::int32_t x = 0; x < evenWidth; ++x) {
            // The clamp acts on the position as shown, before the flip is undone, so the repeated
            // row is the last one the viewer sees. With height 5 and a vertical flip, row 5 of the
            // result clamps to shown row 4, which comes from row 0 of the host's frame.
            const std::int32_t shownY = std::min(y, height - 1);
            const std::int32_t shownX = std::min(x, width - 1);
            const std::int32_t fromY = vertical ? height - 1 - shownY : shownY;
            // When both flips are set the vertical one wins and the columns keep their order. The
            // 7x5 case with both flips holds the recorder to the same result.
            const std::int32_t fromX = horizontal && !vertical ? width - 1 - shownX : shownX;
            // The two buffers have different row lengths, so each offset uses its own width. For
            // 7x5 flipped vertically, the last pixel of the 8x6 result, x 7 and y 5, lies at (5 *
            // 8 + 7) * 4 = 188 and is copied from x 6 and y 0, at 24.
            std::memcpy(&even[(std::size_t(y) * evenWidth + x) * 4],
                        &rgba[(std::size_t(fromY) * width + fromX) * 4], 4);
        }
    }
    return even;
}

// An odd size with a kind whose encoder takes only even ones: the pipe carries the even size, in
// the stream's header and in every frame, with the picture's last column and row repeated, the
// very bytes an even host frame with those pixels gives. The repeated column's chroma is libyuv's
// of an odd last column: this shows the two are the same.
TEST_F(RecorderTest, AnOddSizeReachesTheEncoderEvenWithItsLastColumnAndRowRepeated) {
    struct Case {
        std::int32_t width;
        std::int32_t height;
        bool vertical;
        bool horizontal;
    };
    // The cases cover both dimensions odd, only the height odd (6x5) and only the width odd (7x4).
    // In 1x1 a single pixel has to fill a 2x2 picture.
    const Case cases[] = {{321, 241, false, false}, {321, 241, false, true}, {7, 5, true, false},
                          {7, 5, true, true},       {1, 1, false, false},    {6, 5, false, true},
                          {7, 4, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) +
                     (c.vertical ? " flipped" : "") + (c.horizontal ? " mirrored" : ""));
        // Slot 0 holds the run with the host's odd frame, slot 1 the run with a frame that was
        // flipped and evened beforehand. Both go through the same recorder, so the test needs no
        // stored expected bytes.
        std::string hashes[2];
        std::uint64_t bytes[2] = {};
        for (int even = 0; even < 2; ++even) {
            TessivoRecorderSettings settings =
                test::RecorderSettings(exe_.c_str(), output_.c_str(), c.width, c.height);
            // The evened frame is already flipped, so this run leaves the flip settings alone;
            // setting them too would turn the picture twice.
            if (even) {
                settings.width += c.width % 2;
                settings.height += c.height % 2;
            } else {
                settings.flipVertical = c.vertical;
                settings.flipHorizontal = c.horizontal;
            }
            void* recorder = Tessivo_StartRecorder(&settings);
            ASSERT_NE(recorder, nullptr);
            for (int i = 0; i < 3; ++i) {
                std::vector<std::uint8_t> frame = ColourfulFrame(c.width, c.height, i);
                if (even) {
                    frame = FlippedAndEven(frame, c.width, c.height, c.vertical, c.horizontal);
                }
                // The settings here carry no sound and get no rate from WithRate, so each frame
                // has its own time. The times 0, 40000 and 80000 rise, as the recorder requires,
                // and are the same in both runs so that the streams can match byte for byte.
                ASSERT_EQ(Tessivo_RecordVideoFrame(recorder, frame.data(), i * 40'000), 1);
            }
            ASSERT_EQ(Tessivo_StopRecorder(recorder), 1);
            ASSERT_EQ(Tessivo_WaitForExit(recorder, -1), 1);
            Tessivo_CleanRecorder(recorder);
            const auto report = test::AwaitReport(output_);
            ASSERT_TRUE(report);
            bytes[even] = report->bytes();
            hashes[even] = report->Value("fnv1a");
            // Both runs write to the same path. A report left from the first run could be taken
            // for the second's, and the comparison would then hold a run against itself.
            std::filesystem::remove(output_);
        }
        // The count covers the whole stream with its header; the hash also catches pixels that
        // differ in streams of equal length.
        EXPECT_EQ(bytes[0], bytes[1]);
        EXPECT_EQ(hashes[0], hashes[1]);
    }
}

// Without a program the recorder runs the one the search finds, and starts nothing when there is
// none.
TEST_F(RecorderTest, AnEmptyProgramIsSearchedForAndNoneFoundStartsNothing) {
    // The environment belongs to the whole process, so the values that the other tests rely on are
    // kept here and put back at the end.
    const std::string savedVariable = test::GetEnvironment("TESSIVO_FFMPEG");
    const std::string savedPath = test::GetEnvironment("PATH");
    // PATH now names an entry of the scratch directory where this test creates nothing, so an
    // FFmpeg installed on the machine cannot be found and only the variable can supply a program.
    test::SetEnvironment("PATH", test::Utf8Of(scratch_.path() / "nothing"));
    // An empty text and a null pointer both have to count as no program given, and both go through
    // the found and the not found half.
    for (const char* empty : {"", static_cast<const char*>(nullptr)}) {
        TessivoRecorderSettings settings = Settings();
        settings.executablePath = empty;
        test::SetEnvironment("TESSIVO_FFMPEG", exe_);
        void* recorder = Tessivo_StartRecorder(&settings);
        ASSERT_NE(recorder, nullptr);
        EXPECT_EQ(Tessivo_RecordVideoFrame(recorder, frame_.data(), 0), 1);
        EXPECT_GT(FinishAndCountBytes(recorder), 0u) << "the stand-in the variable names ran";
        test::SetEnvironment("TESSIVO_FFMPEG", "");
        EXPECT_EQ(Tessivo_StartRecorder(&settings), nullptr);
        // A null recorder alone does not say why, so the code is read straight after the refused
        // start. Tessivo_CheckRecorderSettings has to give the same answer for the same settings
        // without starting anything.
        EXPECT_EQ(Tessivo_GetLastRefusal(nullptr, 0), TESSIVO_REFUSAL_FFMPEG_NOT_FOUND);
        EXPECT_EQ(Tessivo_CheckRecorderSettings(&settings, nullptr, 0),
                  TESSIVO_REFUSAL_FFMPEG_NOT_FOUND);
    }
    test::SetEnvironment("PATH", savedPath);
    test::SetEnvironment("TESSIVO_FFMPEG", savedVariable);
    EXPECT_TRUE(test::ChildrenOfThisProcess().empty());
}

// Without a queue, waiting for room in one, or dropping when it is full.
struct QueueMode {
    const char* name;
    std::int32_t frames;
    bool drop;
};
// Two tests walk this table. The long run also derives its first round from the table's length, so
// a new row changes how many recorders that test starts.
constexpr QueueMode kQueueModes[] = {
    {"no queue", 0, false}, {"a queue that waits", 3, false}, {"a queue that drops", 3, true}};

// The encoder reads nothing and goes away while a render thread and an audio thread write, the
// pipe and any queue full: both writes turn false, neither hangs nor raises SIGPIPE, sound of no
// sample frames reports the encoder gone too, and the clean returns, the recorder's thread ended.
TEST_F(RecorderTest, AnEncoderThatIsGoneTurnsBothWritersFalse) {
    // Replaces the mode that SetUp chose, and has to come before the first start.
    test::SetStandinMode("sleep=300");
    for (const QueueMode& mode : kQueueModes) {
        SCOPED_TRACE(mode.name);
        TessivoRecorderSettings settings = Settings();
        settings.queueFrames = mode.frames;
        settings.dropWhenFull = mode.drop ? 1 : 0;
        void* recorder = Tessivo_StartRecorder(&settings);
        ASSERT_NE(recorder, nullptr);
        // Each writer sets its own flag and ends its loop on it; the test reads both flags only
        // after the joins.
        std::atomic<bool> videoRefused{false}, audioRefused{false};
        std::thread render([&] {
            // Dropped frames return at once, however slowly the encoder starts: a bound in
            // time, against a hang only, instead of a count.
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(2);
            for (int i = 0; !videoRefused && std::chrono::steady_clock::now() < giveUp; ++i) {
                videoRefused = Tessivo_RecordVideoFrame(recorder, frame_.data(), -1) == 0;
                // A dropping write does not wait, so without this pause the loop would spin at
                // full speed until the encoder is gone. The other two modes are slowed by the full
                // pipe or queue itself.
                if (mode.drop) std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
        });
        std::thread sound([&] {
            // The cap only keeps a failing run from looping for ever. Each call hands over 960
            // floats, 3,840 bytes, so a million calls would be about 3.84 GB, far more than a pipe
            // that nobody reads can take in.
            for (int i = 0; i < 1'000'000 && !audioRefused; ++i) {
                audioRefused = Tessivo_RecordAudio(recorder, samples_.data(), 480, -1) == 0;
            }
        });
        // Both threads must have ended before the clean below, since they use the recorder's
        // handle until their last write.
        render.join();
        sound.join();
        EXPECT_TRUE(videoRefused);
        EXPECT_TRUE(audioRefused);
        EXPECT_EQ(Tessivo_RecordAudio(recorder, samples_.data(), 0, -1), 0);
        // On POSIX a write to a pipe without a reader raises SIGPIPE, and its default action would
        // end the host's process.
        EXPECT_FALSE(test::BrokenPipeSignalPending());
        // No stop and no wait come first: the clean alone has to cope with an encoder that has
        // already left and with whatever is still queued.
        Tessivo_CleanRecorder(recorder);
        EXPECT_TRUE(test::AwaitReport(output_));
        // The next mode uses the same output path and must not find this mode's report there.
        std::filesystem::remove(output_);
    }
}

#if defined(_WIN32)
// Under Wine, some time after its first threads have come and gone, the process keeps one more
// handle for its life, at a moment that varies from run to run (seen on two cores only).
constexpr int kLastingHandles = 1;
#else
constexpr int kLastingHandles = 0;
#endif

TEST_F(RecorderTest, ALongRunOfRecordersLeavesNoDescriptorAndNoChild) {
    auto settingsFor = [this](const QueueMode& mode) {
        TessivoRecorderSettings settings = Settings();
        settings.queueFrames = mode.frames;
        settings.dropWhenFull = mode.drop ? 1 : 0;
        return settings;
    };
    // A first round of every mode and either end makes what the thread library keeps for the
    // process's life: not counted.
    constexpr int kFirstRound = 2 * std::size(kQueueModes);
    int descriptorsBefore = 0;
    // The mode follows i % 3 and the way of ending i % 2, so the first six rounds meet all six
    // pairs, and the 42 counted ones meet each pair seven times. This works because 3 is odd: with
    // an even number of modes each mode would always get the same ending.
    for (int i = 0; i < kFirstRound + 42; ++i) {
        if (i == kFirstRound) {
            // The baseline is taken only once the first round's encoders have exited, so that none
            // of them is still going away while the descriptors are counted.
            EXPECT_TRUE(test::AwaitChildrenExited());
            descriptorsBefore = test::CountOpenDescriptors();
        }
        const TessivoRecorderSettings settings =
            settingsFor(kQueueModes[i % std::size(kQueueModes)]);
        void* recorder = Tessivo_StartRecorder(&settings);
        ASSERT_NE(recorder, nullptr);
        ASSERT_EQ(Tessivo_RecordVideoFrame(recorder, frame_.data(), -1), 1);
        ASSERT_EQ(Tessivo_RecordAudio(recorder, samples_.data(), 480, -1), 1);
        // Even rounds take the orderly way through stop and wait; odd rounds free the recorder at
        // once, which has to give back the same resources.
        if (i % 2 == 0) {
            FinishAndCountBytes(recorder);
        } else {
            Tessivo_CleanRecorder(recorder);  // freed with its input still open
        }
    }
    EXPECT_TRUE(test::AwaitChildrenExited());
    Tessivo_CleanRecorder(nullptr);  // a later start or release reaps what is left
    // A leak would show once per recorder, 42 times; the lasting handle at most once.
    EXPECT_LE(test::CountOpenDescriptors(), descriptorsBefore + kLastingHandles);
    // The count must not fall either: fewer descriptors than before would mean that a recorder
    // closed one that was not its own.
    EXPECT_GE(test::CountOpenDescriptors(), descriptorsBefore);
}

// The line for each kind of output, as the recorder writes it.
TEST(RecorderCommandTest, EachOutputGetsItsStreamsCodecsAndTiming) {
    // The edit changes a common MP4 request into the case, and the line is compared as a whole.
    // The order of the options is therefore part of what is tested, and a new option in the
    // recorder's line has to be added to every case it reaches.
    struct Case {
        const char* name;
        std::function<void(RecorderRequest&)> edit;
        const char* line;
    };
    // Adjacent raw strings join into one line, and the space at the start of each piece is the
    // separator between arguments. Losing it when a piece is rewrapped would glue two arguments
    // together.
    const Case cases[] = {
        {"picture and sound into MP4 at 30000/1001", [](auto&) {},
         R"("C:\ffmpeg\ffmpeg.exe" -hide_banner -y -progress pipe:1 -f nut)"
         R"( -thread_queue_size 8 -i -)"
         R"( -pix_fmt yuv420p -vcodec libx264)"
         R"( -force_key_frames expr:if(isnan(prev_forced_t),1,gte(t,prev_forced_t+2)))"
         R"( -vsync vfr -r 30000/1001)"
         R"( -color_range tv -colorspace smpte170m -color_primaries bt709 -color_trc iec61966-2-1)"
         R"( -b:v 900k -af aresample=async=1:min_hard_comp=0.01:first_pts=0)"
         R"( -acodec aac -b:a 128k -max_muxing_queue_size 4096 "file:out.mp4")"},
        {"each frame's own time in Matroska, flipped by the conversion",
         [](auto& r) { r.outputPath = "out.MKV", r.frameRateNum = 0, r.flipVertical = true; },
         R"("C:\ffmpeg\ffmpeg.exe" -hide_banner -y -progress pipe:1 -f nut)"
         R"( -thread_queue_size 8 -i -)"
         R"( -pix_fmt yuv420p -vcodec libx264)"
         R"( -force_key_frames expr:if(isnan(prev_forced_t),1,gte(t,prev_forced_t+2)))"
         R"( -vsync vfr -enc_time_base:v -1)"
         R"( -color_range tv -colorspace smpte170m -color_primaries bt709 -color_trc iec61966-2-1)"
         R"( -b:v 900k)"
         R"( -af aresample=async=1:min_hard_comp=0.01:first_pts=0 -acodec aac -b:a 128k)"
         R"( -max_muxing_queue_size 4096 "file:out.MKV")"},
        {"VP9 and Opus in WebM, lossless H.264 settings unused",
         [](auto& r) { r.outputPath = "out.webm", r.encoderKind = 7; },
         R"("C:\ffmpeg\ffmpeg.exe" -hide_banner -y -progress pipe:1 -f nut)"
         R"( -thread_queue_size 8 -i -)"
         R"( -pix_fmt yuv420p -vcodec libvpx-vp9)"
         R"( -force_key_frames expr:if(isnan(prev_forced_t),1,gte(t,prev_forced_t+2)))"
         R"( -vsync vfr -r 30000/1001)"
         R"( -color_range tv -colorspace smpte170m -color_primaries bt709 -color_trc iec61966-2-1)"
         R"( -b:v 900k -af aresample=async=1:min_hard_comp=0.01:first_pts=0 -acodec libopus)"
         R"( -b:a 128k -max_muxing_queue_size 4096 "file:out.webm")"},
        {"FFV1 in Matroska, its RGB mirrored by FFmpeg",
         [](auto& r) { r.outputPath = "out.mkv", r.encoderKind = 5, r.flipHorizontal = true; },
         R"("C:\ffmpeg\ffmpeg.exe" -hide_banner -y -progress pipe:1 -f nut)"
         R"( -thread_queue_size 8 -i -)"
         R"( -pix_fmt bgr0 -vcodec ffv1 -g 1 -vf hflip -vsync vfr -r 30000/1001)"
         R"( -color_range pc -colorspace rgb -color_primaries bt709 -color_trc iec61966-2-1)"
         R"( -b:v 900k -af aresample=async=1:min_hard_comp=0.01:first_pts=0 -acodec aac)"
         R"( -b:a 128k -max_muxing_queue_size 4096 "file:out.mkv")"},
        {"lossless picture only",
         [](auto& r) { r.encoderKind = 2, r.audioSampleRate = 0, r.videoBitrateKbps = 0; },
         R"("C:\ffmpeg\ffmpeg.exe" -hide_banner -y -progress pipe:1 -f nut)"
         R"( -thread_queue_size 8 -i -)"
         R"( -pix_fmt yuv420p -vcodec libx264 -preset ultrafast -crf 0)"
         R"( -force_key_frames expr:if(isnan(prev_forced_t),1,gte(t,prev_forced_t+2)))"
         R"( -vsync vfr -r 30000/1001)"
         R"( -color_range tv -colorspace smpte170m -color_primaries bt709 -color_trc iec61966-2-1)"
         R"( -max_muxing_queue_size 4096 "file:out.mp4")"},
        {"sound only into WAV, the codec left to FFmpeg",
         [](auto& r) { r.outputPath = "out.wav", r.width = r.height = 0, r.audioBitrateKbps = 0; },
         R"("C:\ffmpeg\ffmpeg.exe" -hide_banner -y -progress pipe:1 -f nut)"
         R"( -thread_queue_size 8 -i -)"
         R"( -af aresample=async=1:min_hard_comp=0.01:first_pts=0 -max_muxing_queue_size 4096)"
         R"( "file:out.wav")"},
        {"a live address as FLV, the encoder without lookahead",
         [](auto& r) { r.outputPath = "RTMPS://host/app/key", r.videoBitrateKbps = 0; },
         R"("C:\ffmpeg\ffmpeg.exe" -hide_banner -y -progress pipe:1 -f nut)"
         R"( -thread_queue_size 8 -i -)"
         R"( -pix_fmt yuv420p -vcodec libx264 -tune zerolatency)"
         R"( -force_key_frames expr:if(isnan(prev_forced_t),1,gte(t,prev_forced_t+2)))"
         R"( -vsync vfr -r 30000/1001)"
         R"( -color_range tv -colorspace smpte170m -color_primaries bt709 -color_trc iec61966-2-1)"
         R"( -af aresample=async=1:min_hard_comp=0.01:first_pts=0 -acodec aac)"
         R"( -b:a 128k -max_muxing_queue_size 4096 -rw_timeout 5000000 -f flv)"
         R"( "RTMPS://host/app/key")"},
        {"live NVENC: no lookahead, no B-frames, no delay, IDR keyframes every 1.5 s",
         [](auto& r) {
             r.outputPath = "rtmp://host/app/key", r.encoderKind = 1, r.audioSampleRate = 0;
             // 1500 ms appears in the expected expression as prev_forced_t+1.5. The other cases
             // that force keyframes leave the interval alone and get the default of 2 seconds.
             r.keyframeIntervalMs = 1500;
         },
         R"("C:\ffmpeg\ffmpeg.exe" -hide_banner -y -progress pipe:1 -f nut)"
         R"( -thread_queue_size 8 -i -)"
         R"( -pix_fmt yuv420p -vcodec h264_nvenc -preset ll -zerolatency 1 -delay 0 -bf 0)"
         R"( -force_key_frames expr:if(isnan(prev_forced_t),1,gte(t,prev_forced_t+1.5)))"
         R"( -forced-idr 1 -vsync vfr -r 30000/1001)"
         R"( -color_range tv -colorspace smpte170m -color_primaries bt709 -color_trc iec61966-2-1)"
         R"( -b:v 900k -max_muxing_queue_size 4096 -rw_timeout 5000000 -f flv)"
         R"( "rtmp://host/app/key")"},
        {"HEVC to a file: IDR keyframes, no live tuning",
         [](auto& r) { r.outputPath = "out.mkv", r.encoderKind = 3, r.audioSampleRate = 0; },
         R"("C:\ffmpeg\ffmpeg.exe" -hide_banner -y -progress pipe:1 -f nut)"
         R"( -thread_queue_size 8 -i -)"
         R"( -pix_fmt yuv420p -vcodec libx265)"
         R"( -force_key_frames expr:if(isnan(prev_forced_t),1,gte(t,prev_forced_t+2)))"
         R"( -forced-idr 1 -vsync vfr -r 30000/1001)"
         R"( -color_range tv -colorspace smpte170m -color_primaries bt709 -color_trc iec61966-2-1)"
         R"( -b:v 900k -max_muxing_queue_size 4096 "file:out.mkv")"},
        {"live VP8: real time, no lag",
         [](auto& r) {
             r.outputPath = "rtmp://host/app/key", r.encoderKind = 6, r.audioSampleRate = 0;
             // Without a rate the line has -enc_time_base:v -1 where the other picture cases have
             // -r 30000/1001, so each frame keeps the time it came with.
             r.frameRateNum = 0;
         },
         R"("C:\ffmpeg\ffmpeg.exe" -hide_banner -y -progress pipe:1 -f nut)"
         R"( -thread_queue_size 8 -i -)"
         R"( -pix_fmt yuv420p -vcodec libvpx -deadline realtime -lag-in-frames 0)"
         R"( -force_key_frames expr:if(isnan(prev_forced_t),1,gte(t,prev_forced_t+2)))"
         R"( -vsync vfr -enc_time_base:v -1)"
         R"( -color_range tv -colorspace smpte170m -color_primaries bt709 -color_trc iec61966-2-1)"
         R"( -b:v 900k -max_muxing_queue_size 4096 -rw_timeout 5000000 -f flv)"
         R"( "rtmp://host/app/key")"},
        {"FFV1: every frame a keyframe",
         [](auto& r) { r.outputPath = "out.mkv", r.encoderKind = 5, r.audioSampleRate = 0; },
         R"("C:\ffmpeg\ffmpeg.exe" -hide_banner -y -progress pipe:1 -f nut)"
         R"( -thread_queue_size 8 -i -)"
         R"( -pix_fmt bgr0 -vcodec ffv1 -g 1 -vsync vfr -r 30000/1001)"
         R"( -color_range pc -colorspace rgb -color_primaries bt709 -color_trc iec61966-2-1)"
         R"( -b:v 900k -max_muxing_queue_size 4096)"
         R"( "file:out.mkv")"},
        {"a given format wins over the name, and is one argument; the output a file",
         [](auto& r) {
             // Three rules in one case. The given format overrides the .webm ending, so the sound
             // is AAC and not the Opus of the WebM case. The format is quoted as a single
             // argument. The file: prefix keeps a name that starts with a dash from being read as
             // an option.
             r.outputPath = "-record.webm", r.outputFormat = "matroska", r.width = r.height = 0;
         },
         R"("C:\ffmpeg\ffmpeg.exe" -hide_banner -y -progress pipe:1 -f nut)"
         R"( -thread_queue_size 8 -i -)"
         R"( -af aresample=async=1:min_hard_comp=0.01:first_pts=0 -acodec aac -b:a 128k)"
         R"( -max_muxing_queue_size 4096 -f "matroska" "file:-record.webm")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new request for every case, filled with the values that the first case expects
        // unedited. Fields not set here keep the defaults of RecorderRequest, and the expected
        // lines depend on those too.
        RecorderRequest request;
        request.executablePath = R"(C:\ffmpeg\ffmpeg.exe)";
        request.outputPath = "out.mp4";
        request.width = 64;
        request.height = 36;
        request.frameRateNum = 30000;
        request.frameRateDen = 1001;
        request.videoBitrateKbps = 900;
        request.audioSampleRate = 48000;
        request.audioChannels = 2;
        request.audioBitrateKbps = 128;
        request.plainOutput = true;  // the crash-safe options have their own test
        c.edit(request);
        EXPECT_EQ(RecorderCommandLine(request), c.line);
    }
    EXPECT_EQ(RecorderCommandLine({}), "") << "no program, no output";
}

// An RGBA kind that takes only even sizes gets one more column or row from FFmpeg's filters, a
// copy of the last one as the picture is shown: after the flips.
TEST(RecorderCommandTest, AnOddRgbaPictureIsEvenedAfterTheFlips) {
    struct Case {
        std::int32_t width;
        std::int32_t height;
        const char* filter;
    };
    // 65x36 is odd in width only, so it becomes 66:36 with right=1 and bottom=0. The pad only
    // makes room, and fillborders then smears the neighbouring edge into it, so the pad must come
    // first. Were the flip to come after them, the added row would end up at the top.
    const Case cases[] = {
        {64, 36, " -vf vflip,setparams="},
        {65, 36, " -vf vflip,pad=66:36,fillborders=right=1:bottom=0:mode=smear,setparams="},
        {64, 37, " -vf vflip,pad=64:38,fillborders=right=0:bottom=1:mode=smear,setparams="},
        {7, 5, " -vf vflip,pad=8:6,fillborders=right=1:bottom=1:mode=smear,setparams="},
    };
    for (const Case& c : cases) {
        RecorderRequest request;
        request.executablePath = "ffmpeg";
        request.outputPath = "out.mov";
        request.encoderKind = TESSIVO_ENCODER_PRORES;
        request.width = c.width;
        request.height = c.height;
        request.flipVertical = true;
        const std::string line = RecorderCommandLine(request);
        // Each expected piece starts at -vf and ends at setparams, so it also proves that no other
        // filter stands before the flip or between the listed ones.
        EXPECT_NE(line.find(c.filter), std::string::npos) << line;
    }
}

// Every kind names its pixel format, which has no alpha, and all four colour tags; only an RGBA
// kind leaves the mirroring to FFmpeg. The hardware kinds need their GPU to run: their lines are
// checked here alone.
TEST(RecorderCommandTest, EachKindNamesAnOpaquePixelFormatAndEveryColourTag) {
    constexpr const char* kConverted =
        " -color_range tv -colorspace smpte170m -color_primaries bt709 -color_trc iec61966-2-1";
    constexpr const char* kRgb =
        " -color_range pc -colorspace rgb -color_primaries bt709 -color_trc iec61966-2-1";
    struct Case {
        std::int32_t kind;
        // The space at the end matters: it keeps " libvpx " from matching libvpx-vp9, and shows
        // for the first kinds that the codec's name is complete.
        const char* encoding;
        const char* tags;
        // Also decides the pipe format expected below. The kinds whose mirroring is left to FFmpeg
        // are the ones that receive RGBA; for the others the conversion to I420 has already
        // mirrored the picture, and an hflip in the line would undo it.
        bool ffmpegMirrors;
    };
    // Kinds 15 and -1 lie outside the known range and fall back to the libx264 line. Kind 8
    // receives RGBA but is encoded as YUV, so it carries the converted tags; only kind 5 stays
    // RGB. Kinds 13 and 14 name no -pix_fmt, because their frames are turned into NV12 and
    // uploaded by the filter checked below.
    const Case cases[] = {
        {0, " -pix_fmt yuv420p -vcodec libx264 ", kConverted, false},
        {1, " -pix_fmt yuv420p -vcodec h264_nvenc ", kConverted, false},
        {2, " -pix_fmt yuv420p -vcodec libx264 -preset ultrafast -crf 0 ", kConverted, false},
        {3, " -pix_fmt yuv420p -vcodec libx265 ", kConverted, false},
        {4, " -pix_fmt yuv420p -vcodec hevc_nvenc ", kConverted, false},
        {5, " -pix_fmt bgr0 -vcodec ffv1 ", kRgb, true},
        {6, " -pix_fmt yuv420p -vcodec libvpx ", kConverted, false},
        {7, " -pix_fmt yuv420p -vcodec libvpx-vp9 ", kConverted, false},
        {8, " -pix_fmt yuv444p10le -vcodec prores_ks -profile:v 4 -vendor apl0 ", kConverted, true},
        {9, " -pix_fmt nv12 -vcodec h264_qsv ", kConverted, false},
        {10, " -pix_fmt nv12 -vcodec hevc_qsv ", kConverted, false},
        {11, " -pix_fmt nv12 -vcodec h264_amf ", kConverted, false},
        {12, " -pix_fmt nv12 -vcodec hevc_amf ", kConverted, false},
        {13, " -vcodec h264_vaapi ", kConverted, false},
        {14, " -vcodec hevc_vaapi ", kConverted, false},
        {15, " -pix_fmt yuv420p -vcodec libx264 ", kConverted, false},
        {-1, " -pix_fmt yuv420p -vcodec libx264 ", kConverted, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        RecorderRequest request;
        request.executablePath = "ffmpeg";
        request.outputPath = "out.mkv";
        request.encoderKind = c.kind;
        request.width = 64;
        request.height = 36;
        request.frameRateNum = 30;
        request.frameRateDen = 1;
        // Set for every kind, so that the presence or absence of hflip tells who does the
        // mirroring.
        request.flipHorizontal = true;
        const std::string line = RecorderCommandLine(request);
        EXPECT_NE(line.find(c.encoding), std::string::npos) << line;
        EXPECT_NE(line.find(c.tags), std::string::npos) << line;
        EXPECT_EQ(line.find("hflip") != std::string::npos, c.ffmpegMirrors) << line;
        EXPECT_EQ(PipePictureFormat(request),
                  c.ffmpegMirrors ? NutPictureFormat::Rgba : NutPictureFormat::I420);
        // The two VAAPI kinds must have both the upload filter and the device option, and every
        // other kind neither. The space after hwupload shows that it is the last filter in the
        // chain.
        const bool vaapi = c.kind == 13 || c.kind == 14;
        EXPECT_EQ(line.find("format=nv12,hwupload ") != std::string::npos, vaapi) << line;
        EXPECT_EQ(line.find(" -vaapi_device /dev/dri/renderD128 -y ") != std::string::npos, vaapi)
            << "the device comes before the input: " << line;
    }
}

// What the pipe carries follows the kind and the host's format: RGBA for FFV1 and ProRes, the
// host's NV12 for the kinds whose encoder takes NV12, I420 for the rest. FFmpeg's line is the
// same whatever the host's format: the NUT header names the pipe's picture.
TEST(RecorderCommandTest, ThePipesPictureFollowsTheKindAndTheHostsFormat) {
    for (std::int32_t kind = 0; kind <= 14; ++kind) {
        RecorderRequest request;
        request.executablePath = "ffmpeg";
        request.outputPath = "out.mkv";
        request.encoderKind = kind;
        request.width = 65;
        request.height = 37;
        request.flipVertical = true;
        // Taken before the loop sets a pixelFormat, and used as the reference for all seven
        // formats of this kind.
        const std::string rgbaLine = RecorderCommandLine(request);
        for (std::int32_t format = 0; format <= 6; ++format) {
            SCOPED_TRACE("kind " + std::to_string(kind) + ", pixelFormat " +
                         std::to_string(format));
            request.pixelFormat = format;
            const bool rgbaPipe = kind == 5 || kind == 8;
            // Kinds 9 to 14 are the QSV, AMF and VAAPI ones. Kind 9 with format 6 expects NV12 on
            // the pipe and with format 5 I420, while kind 1, NVENC, expects I420 even for format
            // 6. The RGBA kinds 5 and 8 lie below 9, so the two conditions below cannot both
            // apply.
            const bool takesNv12 = kind >= 9;
            NutPictureFormat expected = NutPictureFormat::I420;
            if (rgbaPipe) expected = NutPictureFormat::Rgba;
            if (takesNv12 && format == 6) expected = NutPictureFormat::Nv12;
            EXPECT_EQ(PipePictureFormat(request), expected);
            EXPECT_EQ(RecorderCommandLine(request), rgbaLine);
        }
    }
}

// With keepAlpha, the kinds whose codec has room for alpha name a pixel format with it (and ProRes
// the alpha's depth), and their line is the opaque one in all else: flips, even sizes, keyframes,
// colour tags. VP9's frames carry the library's alpha plane beside I420's.
TEST(RecorderCommandTest, EachKindThatKeepsAlphaChangesOnlyItsPicture) {
    struct Case {
        std::int32_t kind;
        const char* output;
        const char* pixelFormat;
        const char* opaquePixelFormat;
        const char* alphaOptions;
        NutPictureFormat pipe;
    };
    const Case cases[] = {
        {5, "out.mkv", "bgra", "bgr0", "", NutPictureFormat::Rgba},
        {7, "out.webm", "yuva420p", "yuv420p", "", NutPictureFormat::Yuva420},
        {8, "out.mov", "yuva444p10le", "yuv444p10le", " -vendor apl0 -alpha_bits 16 ",
         NutPictureFormat::Rgba},
    };
    // Changes the first match only and returns false when there is none, so each use checks that
    // the alpha text is present while turning it back into the opaque one.
    const auto replace = [](std::string& line, const std::string& from, const std::string& to) {
        const std::size_t at = line.find(from);
        if (at == std::string::npos) return false;
        line.replace(at, from.size(), to);
        return true;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        RecorderRequest request;
        request.executablePath = "ffmpeg";
        request.outputPath = c.output;
        request.encoderKind = c.kind;
        request.width = 65;
        request.height = 37;
        request.frameRateNum = 30;
        request.frameRateDen = 1;
        request.flipHorizontal = true;
        // The opaque line is taken before keepAlpha is set. The alpha line is then rewritten piece
        // by piece, and if the result equals this one, nothing else in it changed. The odd size
        // and the mirroring are there so that those filters are compared as well.
        const std::string opaque = RecorderCommandLine(request);
        request.keepAlpha = true;
        ASSERT_FALSE(CheckContainers(request).refused());
        EXPECT_EQ(PipePictureFormat(request), c.pipe);
        std::string line = RecorderCommandLine(request);
        EXPECT_TRUE(replace(line, std::string(" -pix_fmt ") + c.pixelFormat + " ",
                            std::string(" -pix_fmt ") + c.opaquePixelFormat + " "))
            << line;
        // Only ProRes has such options: " -vendor apl0 -alpha_bits 16 " goes back to " -vendor
        // apl0 ". For the other kinds the text is empty and there is nothing to replace.
        if (*c.alphaOptions != '\0') {
            EXPECT_TRUE(replace(line, c.alphaOptions, " -vendor apl0 ")) << line;
        }
        EXPECT_EQ(line, opaque);
    }
}

// keepAlpha asks for a kind with room for alpha (a settings refusal) and, for VP9's alpha beside
// its picture, Matroska or WebM (a container refusal); any other muxer would drop it. Without a
// picture there is nothing to keep.
TEST(RecorderCommandTest, KeepingAlphaNeedsAKindAndAContainerThatCarryIt) {
    constexpr RefusalCode kTaken = RefusalCode::None;
    constexpr RefusalCode kKind = RefusalCode::Settings;
    constexpr RefusalCode kContainer = RefusalCode::Container;
    struct Case {
        const char* name;
        std::int32_t kind;
        const char* output;
        const char* format;
        RefusalCode code;
    };
    const Case cases[] = {
        {"FFV1 in Matroska", 5, "out.mkv", "", kTaken},
        {"FFV1 in AVI: its alpha is in its picture", 5, "out.avi", "", kTaken},
        {"ProRes in MOV", 8, "out.mov", "", kTaken},
        {"ProRes in Matroska", 8, "out.mkv", "", kTaken},
        {"VP9 in WebM", 7, "OUT.WEBM", "", kTaken},
        {"VP9 in Matroska", 7, "out.mkv", "", kTaken},
        {"VP9 in Matroska by name", 7, "out.bin", "matroska", kTaken},
        {"VP9 in MP4", 7, "out.mp4", "", kContainer},
        {"VP9 in MP4 by name, whatever the file's", 7, "out.webm", "mp4", kContainer},
        {"VP9 to a file without an extension", 7, "out", "", kContainer},
        {"H.264", 0, "out.mkv", "", kKind},
        {"lossless H.264", 2, "out.mkv", "", kKind},
        {"HEVC", 3, "out.mkv", "", kKind},
        {"VP8, whose alpha FFmpeg codes too", 6, "out.webm", "", kKind},
        {"NVENC", 1, "out.mkv", "", kKind},
        {"VAAPI", 13, "out.mkv", "", kKind},
    };
    // The fields are checked first, so a kind without room for alpha gives the settings refusal
    // whatever its container. Only a request that passes them reaches the container check.
    const auto codeOf = [](const RecorderRequest& request) {
        const Refusal fields = CheckFields(request);
        return fields.refused() ? fields.code : CheckContainers(request).code;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecorderRequest request;
        request.executablePath = "ffmpeg";
        request.outputPath = c.output;
        request.outputFormat = c.format;
        request.encoderKind = c.kind;
        request.width = 64;
        request.height = 36;
        request.keepAlpha = true;
        EXPECT_EQ(codeOf(request), c.code);
        request.keepAlpha = false;
        // The same request without alpha has to be accepted, which shows that the alpha caused the
        // refusal and not the pairing of codec and container.
        if (c.code == kContainer) {
            EXPECT_EQ(codeOf(request), kTaken) << "opaque";
        }
        // Alpha is asked for again, now with no picture. The sound has to be added, since a
        // request without any stream is refused for that reason alone. All cases are accepted
        // here, VP9 in MP4 and the H.264 kinds included.
        request.keepAlpha = true;
        request.width = request.height = 0;
        request.audioSampleRate = 48000;
        request.audioChannels = 2;
        EXPECT_EQ(codeOf(request), kTaken) << "sound only";
    }
}

}  // namespace
}  // namespace tessivo
