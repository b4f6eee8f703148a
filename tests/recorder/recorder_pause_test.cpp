// Pauses, with the stand-in encoder keeping the stream it was sent: what a paused recorder leaves
// out and counts, the times every stream goes on at after a resume, on the host's clock or right
// after the previous, and the answers of Tessivo_PauseRecorder and of the writes around it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/media_tools.h"
#include "support/recorder_settings.h"
#include "support/test_support.h"
#include "tessivo/tessivo.h"

namespace tessivo {
namespace {

// 25 frames a second and 48 kHz: a frame's time and its sound's start are whole in both units.
constexpr std::int32_t kFrameRate = 25;
constexpr std::int32_t kSampleRate = 48000;
constexpr std::int32_t kChannels = 2;
constexpr std::int64_t kFrameUs = 1'000'000 / kFrameRate;
constexpr std::int32_t kFrameSamples = kSampleRate / kFrameRate;

// The packets the stand-in read: each stream's times in its own units and sizes in bytes.
struct StreamPackets {
    std::vector<std::int64_t> times;
    std::vector<std::int64_t> sizes;
};

std::map<int, StreamPackets> PacketsOf(const std::string& input) {
    std::map<int, StreamPackets> packets;
    std::istringstream lines(
        test::RunTool({"ffprobe", "-v", "fatal", "-show_entries", "packet=stream_index,pts,size",
                       "-of", "csv=p=0", test::ToolPath(input)}));
    for (std::string line; std::getline(lines, line);) {
        int stream = 0;
        std::int64_t pts = 0;
        std::int64_t size = 0;
        char comma = 0;
        std::istringstream fields(line);
        if (fields >> stream >> comma >> pts >> comma >> size) {
            packets[stream].times.push_back(pts);
            packets[stream].sizes.push_back(size);
        }
    }
    return packets;
}

std::vector<std::int64_t> Steps(int count, std::int64_t step) {
    std::vector<std::int64_t> times;
    for (int i = 0; i < count; ++i) times.push_back(i * step);
    return times;
}

class RecorderPauseTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::SetStandinMode("keep");
        exe_ = test::StandinPath();
        output_ = scratch_.File("out.mkv");
    }

    TessivoRecorderSettings Settings() const {
        return test::WithSound(
            test::WithRate(test::RecorderSettings(exe_.c_str(), output_.c_str(), 8, 4), kFrameRate,
                           1),
            kSampleRate, kChannels);
    }

    // Stops, waits for and frees the recorder, and returns the packets the stand-in read.
    std::map<int, StreamPackets> Finish(void* recorder) {
        EXPECT_EQ(Tessivo_StopRecorder(recorder), 1);
        EXPECT_EQ(Tessivo_WaitForExit(recorder, -1), 1);
        Tessivo_CleanRecorder(recorder);
        EXPECT_TRUE(test::AwaitReport(output_));
        std::map<int, StreamPackets> packets = PacketsOf(output_ + ".input");
        std::filesystem::remove(test::PathOf(output_));
        std::filesystem::remove(test::PathOf(output_ + ".input"));
        return packets;
    }

    test::ScratchDir scratch_;
    std::string exe_;
    std::string output_;
    const std::vector<unsigned char> frame_ = std::vector<unsigned char>(8 * 4 * 4, 0x40);
    const std::vector<float> sound_ = std::vector<float>(kFrameSamples * kChannels, 0.25f);
};

// The host renders frames 0 to 44 with each frame's sound; frames 10 to 24 and 35 to 39 come while
// paused. Whichever times the host gives, and whichever stream comes first after each resume, the
// stream holds 25 frames and their sound back to back, as if the pauses had never been, with
// every paused frame counted dropped and no paused sample accepted.
TEST_F(RecorderPauseTest, EveryStreamGoesOnWhereThePauseLeftIt) {
    struct Case {
        const char* name;
        bool videoTimes;  // else "right after the previous"
        bool soundTimes;
        bool soundFirst;
        std::int32_t queueFrames;
        bool borrow;
    };
    const Case cases[] = {
        {"both on the host's clock", true, true, false, 0, false},
        {"both right after the previous", false, false, false, 0, false},
        {"the picture timed, the sound following", true, false, false, 0, false},
        {"the picture following, the sound timed", false, true, false, 0, false},
        {"the sound first after each resume", true, true, true, 0, false},
        {"borrowed frames through a queue", true, true, false, 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TessivoRecorderSettings settings = Settings();
        settings.queueFrames = c.queueFrames;
        void* recorder = Tessivo_StartRecorder(&settings);
        ASSERT_NE(recorder, nullptr);
        int refused = 0;
        for (int frame = 0; frame < 45; ++frame) {
            if (frame == 10 || frame == 35) {
                EXPECT_EQ(Tessivo_PauseRecorder(recorder, 1), 1);
            }
            if (frame == 25 || frame == 40) {
                EXPECT_EQ(Tessivo_PauseRecorder(recorder, 0), 1);
            }
            const std::int64_t videoUs = c.videoTimes ? frame * kFrameUs : -1;
            const std::int64_t soundUs = c.soundTimes ? frame * kFrameUs : -1;
            const auto sound = [&] {
                refused +=
                    Tessivo_RecordAudio(recorder, sound_.data(), kFrameSamples, soundUs) != 1;
            };
            if (c.soundFirst) sound();
            if (c.borrow) {
                void* buffer = Tessivo_BorrowVideoFrame(recorder);
                ASSERT_NE(buffer, nullptr) << "frame " << frame;
                refused += Tessivo_SubmitVideoFrame(recorder, buffer, videoUs) != 1;
            } else {
                refused += Tessivo_RecordVideoFrame(recorder, frame_.data(), videoUs) != 1;
            }
            if (!c.soundFirst) sound();
        }
        EXPECT_EQ(refused, 0);
        const TessivoRecorderStats stats = test::StatsOf(recorder);
        EXPECT_EQ(stats.videoFramesAccepted, 25);
        EXPECT_EQ(stats.videoFramesDropped, 20);
        EXPECT_EQ(stats.audioSampleFramesAccepted, 25 * kFrameSamples);
        std::map<int, StreamPackets> packets = Finish(recorder);
        EXPECT_EQ(packets[0].times, Steps(25, kFrameUs));
        EXPECT_EQ(packets[1].times, Steps(25, kFrameSamples));
    }
}

// Without an output rate a frame lasts until the next: the first frame after a resume follows
// the last one before by as long as that one followed the frame before it.
TEST_F(RecorderPauseTest, WithoutARateTheResumedPictureFollowsByTheLastFramesLength) {
    TessivoRecorderSettings settings = Settings();
    settings.frameRateNum = settings.frameRateDen = 0;
    settings.audioSampleRate = 0;
    void* recorder = Tessivo_StartRecorder(&settings);
    ASSERT_NE(recorder, nullptr);
    for (std::int64_t us : {0, 50'000, 90'000}) {
        EXPECT_EQ(Tessivo_RecordVideoFrame(recorder, frame_.data(), us), 1);
    }
    EXPECT_EQ(Tessivo_PauseRecorder(recorder, 1), 1);
    EXPECT_EQ(Tessivo_RecordVideoFrame(recorder, frame_.data(), 500'000), 1);
    EXPECT_EQ(Tessivo_PauseRecorder(recorder, 0), 1);
    EXPECT_EQ(Tessivo_RecordVideoFrame(recorder, frame_.data(), 1'000'000), 1);
    EXPECT_EQ(Tessivo_RecordVideoFrame(recorder, frame_.data(), 1'025'000), 1);
    EXPECT_EQ(Finish(recorder)[0].times,
              (std::vector<std::int64_t>{0, 50'000, 90'000, 130'000, 155'000}));
}

// The first write after a resume fixes the offset for every stream. Sound the host stamps a
// little earlier than the frame that fixed it would reach back into the track's own last
// samples: that part is left out, uncounted, and the rest follows the track's end; a call that
// lies wholly before it sends nothing and reports 1. A frame stamped before the last frame sent
// takes no slot, as a frame whose slot is taken.
TEST_F(RecorderPauseTest, WhatAResumedStreamWouldPutBeforeItsEndIsLeftOut) {
    const TessivoRecorderSettings settings = Settings();
    void* recorder = Tessivo_StartRecorder(&settings);
    ASSERT_NE(recorder, nullptr);
    for (int frame = 0; frame < 25; ++frame) {
        ASSERT_EQ(Tessivo_RecordVideoFrame(recorder, frame_.data(), frame * kFrameUs), 1);
        ASSERT_EQ(Tessivo_RecordAudio(recorder, sound_.data(), kFrameSamples, frame * kFrameUs), 1);
    }
    EXPECT_EQ(Tessivo_PauseRecorder(recorder, 1), 1);
    EXPECT_EQ(Tessivo_PauseRecorder(recorder, 0), 1);
    // The picture fixes the offset at 2 s: 3 s on the host's clock is the recording's 1 s.
    EXPECT_EQ(Tessivo_RecordVideoFrame(recorder, frame_.data(), 3'000'000), 1);
    // 10 ms before it, for 10 ms: wholly before the track's end.
    EXPECT_EQ(Tessivo_RecordAudio(recorder, sound_.data(), 480, 2'990'000), 1);
    // 20 ms before it, for 40 ms: the last 20 ms go.
    EXPECT_EQ(Tessivo_RecordAudio(recorder, sound_.data(), kFrameSamples, 2'995'000), 1);
    EXPECT_EQ(Tessivo_RecordAudio(recorder, sound_.data(), kFrameSamples, -1), 1);
    const TessivoRecorderStats stats = test::StatsOf(recorder);
    EXPECT_EQ(stats.audioSampleFramesAccepted, 25 * kFrameSamples + 1680 + kFrameSamples);
    EXPECT_EQ(stats.videoFramesAccepted, 26);
    std::map<int, StreamPackets> packets = Finish(recorder);
    EXPECT_EQ(packets[0].times, Steps(26, kFrameUs));
    std::vector<std::int64_t> soundTimes = Steps(25, kFrameSamples);
    soundTimes.push_back(48'000);
    soundTimes.push_back(48'000 + 1680);
    EXPECT_EQ(packets[1].times, soundTimes);
    EXPECT_EQ(packets[1].sizes.at(25), 1680 * kChannels * 4);
}

// Pausing twice or resuming a running recording changes nothing; the host's own times follow
// the rules while paused as at any time; a stopped recorder neither pauses nor takes a paused
// write; a recorder without a picture pauses its sound.
TEST_F(RecorderPauseTest, PausesAnswerAndTheTimestampRulesHoldWhilePaused) {
    const TessivoRecorderSettings settings = Settings();
    void* recorder = Tessivo_StartRecorder(&settings);
    ASSERT_NE(recorder, nullptr);
    EXPECT_EQ(Tessivo_PauseRecorder(nullptr, 1), 0);
    EXPECT_EQ(Tessivo_PauseRecorder(recorder, 0), 1) << "not paused: nothing to resume";
    EXPECT_EQ(Tessivo_RecordVideoFrame(recorder, frame_.data(), 0), 1);
    EXPECT_EQ(Tessivo_RecordAudio(recorder, sound_.data(), kFrameSamples, 0), 1);
    EXPECT_EQ(Tessivo_PauseRecorder(recorder, 1), 1);
    EXPECT_EQ(Tessivo_PauseRecorder(recorder, 1), 1) << "twice";
    EXPECT_EQ(Tessivo_RecordVideoFrame(recorder, frame_.data(), 0), 0) << "the same time";
    EXPECT_EQ(Tessivo_RecordAudio(recorder, sound_.data(), kFrameSamples, 0), 0) << "the same";
    EXPECT_EQ(Tessivo_RecordVideoFrame(recorder, nullptr, 80'000), 0);
    EXPECT_EQ(Tessivo_RecordVideoFrame(recorder, frame_.data(), 80'000), 1);
    EXPECT_EQ(Tessivo_RecordAudio(recorder, sound_.data(), kFrameSamples, 80'000), 1);
    EXPECT_EQ(Tessivo_RecordAudio(recorder, sound_.data(), 0, 90'000), 1) << "nothing to send";
    EXPECT_EQ(Tessivo_RecordVideoFrame(recorder, frame_.data(), -1), 1);
    EXPECT_EQ(Tessivo_PauseRecorder(recorder, 0), 1);
    EXPECT_EQ(Tessivo_PauseRecorder(recorder, 0), 1) << "twice";
    EXPECT_EQ(Tessivo_RecordVideoFrame(recorder, frame_.data(), 80'000), 0)
        << "not later than a paused frame's";
    EXPECT_EQ(Tessivo_RecordAudio(recorder, sound_.data(), kFrameSamples, 60'000), 0)
        << "not later than paused samples'";
    EXPECT_EQ(Tessivo_RecordVideoFrame(recorder, frame_.data(), 200'000), 1);
    EXPECT_EQ(Tessivo_RecordAudio(recorder, sound_.data(), kFrameSamples, 200'000), 1);
    TessivoRecorderStats stats = test::StatsOf(recorder);
    EXPECT_EQ(stats.videoFramesAccepted, 2);
    EXPECT_EQ(stats.videoFramesDropped, 2);
    EXPECT_EQ(stats.audioSampleFramesAccepted, 2 * kFrameSamples);

    EXPECT_EQ(Tessivo_PauseRecorder(recorder, 1), 1);
    EXPECT_EQ(Tessivo_StopRecorder(recorder), 1);
    EXPECT_EQ(Tessivo_RecordVideoFrame(recorder, frame_.data(), 300'000), 0) << "stopped";
    EXPECT_EQ(Tessivo_RecordAudio(recorder, sound_.data(), kFrameSamples, 300'000), 0);
    EXPECT_EQ(Tessivo_PauseRecorder(recorder, 0), 0);
    EXPECT_EQ(Tessivo_PauseRecorder(recorder, 1), 0);
    stats = test::StatsOf(recorder);
    EXPECT_EQ(stats.videoFramesDropped, 2) << "a stopped recorder counts nothing";
    EXPECT_EQ(Tessivo_WaitForExit(recorder, -1), 1);
    Tessivo_CleanRecorder(recorder);
    const std::map<int, StreamPackets> packets = PacketsOf(output_ + ".input");
    EXPECT_EQ(packets.at(0).times, Steps(2, kFrameUs));
    EXPECT_EQ(packets.at(1).times, Steps(2, kFrameSamples));
}

// Pauses and resumes from a thread of their own while the picture and the sound come from two
// more, through a queue: every write is taken, each frame counted once, accepted or dropped, and
// each stream goes on in order, no frame in a slot taken and no samples over the track's own.
TEST_F(RecorderPauseTest, PausesFromAnotherThreadKeepEveryStreamInOrder) {
    constexpr int kFrames = 300;
    constexpr int kToggles = 40;
    TessivoRecorderSettings settings = Settings();
    settings.queueFrames = 4;
    void* recorder = Tessivo_StartRecorder(&settings);
    ASSERT_NE(recorder, nullptr);
    std::atomic<int> framesWritten{0};
    std::atomic<int> refused{0};
    std::thread video([&] {
        for (int frame = 0; frame < kFrames; ++frame) {
            refused += Tessivo_RecordVideoFrame(recorder, frame_.data(), frame * kFrameUs) != 1;
            framesWritten = frame + 1;
        }
    });
    std::thread sound([&] {
        for (int frame = 0; frame < kFrames; ++frame) {
            refused +=
                Tessivo_RecordAudio(recorder, sound_.data(), kFrameSamples, frame * kFrameUs) != 1;
        }
    });
    int toggles = 0;
    for (int seen = 0; toggles < kToggles && seen < kFrames; ++toggles) {
        refused += Tessivo_PauseRecorder(recorder, toggles % 2 == 0 ? 1 : 0) != 1;
        const int from = framesWritten;
        ASSERT_TRUE(
            test::WaitUntil([&] { return framesWritten > from + 2 || framesWritten == kFrames; }));
        seen = framesWritten;
    }
    video.join();
    sound.join();
    EXPECT_EQ(refused, 0);
    const TessivoRecorderStats stats = test::StatsOf(recorder);
    EXPECT_EQ(stats.videoFramesAccepted + stats.videoFramesDropped, kFrames);
    EXPECT_GT(stats.videoFramesDropped, 0);
    std::map<int, StreamPackets> packets = Finish(recorder);
    for (std::size_t i = 1; i < packets[0].times.size(); ++i) {
        EXPECT_LT(packets[0].times[i - 1], packets[0].times[i]) << "frame " << i;
    }
    std::int64_t samples = 0;
    const StreamPackets& track = packets[1];
    for (std::size_t i = 0; i < track.times.size(); ++i) {
        const std::int64_t frames = track.sizes[i] / (kChannels * 4);
        if (i > 0) {
            EXPECT_LE(track.times[i - 1] + track.sizes[i - 1] / (kChannels * 4), track.times[i])
                << "packet " << i;
        }
        samples += frames;
    }
    EXPECT_EQ(samples, stats.audioSampleFramesAccepted);
}

}  // namespace
}  // namespace tessivo
