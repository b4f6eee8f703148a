// The recorder with the stand-in encoder as FFmpeg: which settings start one, the line it
// writes, which writes it refuses while the recording goes on, and what a dead encoder or a long
// run of recorders leaves behind.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "recorder/recorder_command.h"
#include "support/recorder_settings.h"
#include "support/test_support.h"
#include "tessivo/tessivo.h"

namespace tessivo {
namespace {

class RecorderTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::SetStandinMode("read");
        exe_ = test::StandinPath();
        output_ = scratch_.File("out.mp4");
    }

    // Picture and sound, at 30 fps, into the stand-in.
    TessivoRecorderSettings Settings() const {
        return test::WithSound(
            test::WithRate(test::RecorderSettings(exe_.c_str(), output_.c_str(), 8, 4), 30, 1),
            48000, 2);
    }

    void* Start() const {
        const TessivoRecorderSettings settings = Settings();
        return Tessivo_StartRecorder(&settings);
    }

    // Stops and frees the recorder, and returns what the stand-in read.
    std::uint64_t FinishAndCountBytes(void* recorder) {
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
    const std::vector<unsigned char> frame_ = std::vector<unsigned char>(8 * 4 * 4, 0x7f);
    const std::vector<float> samples_ = std::vector<float>(2 * 480, 0.25f);
};

TEST_F(RecorderTest, RefusedSettingsStartNothing) {
    struct Case {
        const char* name;
        std::function<void(TessivoRecorderSettings&)> edit;
    };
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
    };
    EXPECT_EQ(Tessivo_StartRecorder(nullptr), nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TessivoRecorderSettings settings = Settings();
        c.edit(settings);
        EXPECT_EQ(Tessivo_StartRecorder(&settings), nullptr);
    }
    EXPECT_TRUE(test::ChildrenOfThisProcess().empty());
}

TEST_F(RecorderTest, SettingsAtTheEdgesStartARecorder) {
    struct LaterLayout {
        TessivoRecorderSettings first;
        std::int64_t addedField;
    };
    struct Case {
        const char* name;
        std::function<void(LaterLayout&)> edit;
    };
    const Case cases[] = {
        {"a later, larger layout", [](auto& s) { s.first.structSize = sizeof s, s.addedField = -1; }},
        // A host built with the first layout passes its size; what lies past it is not its own
        // and must not be read (a negative interval or a wild pointer would show).
        {"the first layout, garbage past it",
         [](auto& s) {
             constexpr std::size_t kFirst = offsetof(TessivoRecorderSettings, keyframeIntervalMs);
             s.first.structSize = kFirst;
             std::memset(reinterpret_cast<unsigned char*>(&s.first) + kFirst, 0xFF,
                         sizeof s.first - kFirst);
         }},
        {"a frame of exactly 4 GiB, picture only",
         [](auto& s) { s.first.width = s.first.height = 32768, s.first.audioSampleRate = 0; }},
        {"channels unread without sound", [](auto& s) { s.first.audioSampleRate = 0, s.first.audioChannels = 7; }},
        {"sound only, mono", [](auto& s) { s.first.width = s.first.height = 0, s.first.audioChannels = 1; }},
        {"no output rate", [](auto& s) { s.first.frameRateNum = 0, s.first.frameRateDen = 0; }},
        {"no rate, denominator left", [](auto& s) { s.first.frameRateNum = 0; }},
        {"a queue of one that drops", [](auto& s) { s.first.queueFrames = 1, s.first.dropWhenFull = 1; }},
        {"a queue for sound only",
         [](auto& s) { s.first.width = s.first.height = 0, s.first.queueFrames = 3; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LaterLayout settings{Settings(), 0};
        c.edit(settings);
        void* recorder = Tessivo_StartRecorder(&settings.first);
        ASSERT_NE(recorder, nullptr);
        EXPECT_GT(FinishAndCountBytes(recorder), 0u) << "the stream's header";
    }
}

TEST_F(RecorderTest, RefusedWritesSendNothingAndTheRecordingGoesOn) {
    void* recorder = Start();
    ASSERT_NE(recorder, nullptr);
    ASSERT_EQ(Tessivo_RecordVideoFrame(recorder, frame_.data(), 1000), 1);
    ASSERT_EQ(Tessivo_RecordAudio(recorder, samples_.data(), 480, 1000), 1);

    EXPECT_EQ(Tessivo_RecordVideoFrame(recorder, nullptr, 50000), 0);
    EXPECT_EQ(Tessivo_RecordVideoFrame(recorder, frame_.data(), 1000), 0) << "the same time";
    EXPECT_EQ(Tessivo_RecordVideoFrame(recorder, frame_.data(), 999), 0) << "back in time";
    EXPECT_EQ(Tessivo_RecordAudio(recorder, nullptr, 480, 50000), 0);
    EXPECT_EQ(Tessivo_RecordAudio(recorder, samples_.data(), -1, 50000), 0);
    EXPECT_EQ(Tessivo_RecordAudio(recorder, samples_.data(), 480, 1000), 0) << "the same start";
    EXPECT_EQ(Tessivo_RecordAudio(recorder, samples_.data(), 480, 0), 0) << "back in time";
    EXPECT_EQ(Tessivo_RecordAudio(recorder, samples_.data(), 0, -1), 1) << "nothing to send";

    EXPECT_EQ(Tessivo_RecordVideoFrame(recorder, frame_.data(), -1), 1) << "the next frame";
    EXPECT_EQ(Tessivo_RecordVideoFrame(recorder, frame_.data(), 70000), 1);
    EXPECT_EQ(Tessivo_RecordAudio(recorder, samples_.data(), 480, -1), 1) << "right after";
    FinishAndCountBytes(recorder);
}

TEST_F(RecorderTest, AStreamTheRecorderDoesNotHaveRefusesItsWrites) {
    TessivoRecorderSettings pictureOnly = Settings();
    pictureOnly.audioSampleRate = 0;
    pictureOnly.frameRateNum = 0;
    void* recorder = Tessivo_StartRecorder(&pictureOnly);
    EXPECT_EQ(Tessivo_RecordAudio(recorder, samples_.data(), 480, 0), 0);
    EXPECT_EQ(Tessivo_RecordVideoFrame(recorder, frame_.data(), -1), 0) << "no rate to follow";
    EXPECT_EQ(Tessivo_RecordVideoFrame(recorder, frame_.data(), 0), 1);
    FinishAndCountBytes(recorder);

    TessivoRecorderSettings soundOnly = Settings();
    soundOnly.width = soundOnly.height = 0;
    recorder = Tessivo_StartRecorder(&soundOnly);
    EXPECT_EQ(Tessivo_RecordVideoFrame(recorder, frame_.data(), 0), 0);
    EXPECT_EQ(Tessivo_RecordAudio(recorder, samples_.data(), 480, -1), 1);
    FinishAndCountBytes(recorder);
}

TEST_F(RecorderTest, AnEmptyProgramOrOutputGivesARecorderWhoseWritesReportZero) {
    for (int run = 0; run < 4; ++run) {
        const bool emptyProgram = run % 2 == 0;
        SCOPED_TRACE(emptyProgram ? "empty program" : "empty output");
        SCOPED_TRACE(run < 2 ? "no queue" : "a queue");
        TessivoRecorderSettings settings = Settings();
        settings.queueFrames = run < 2 ? 0 : 2;
        (emptyProgram ? settings.executablePath : settings.outputPath) = "";
        void* recorder = Tessivo_StartRecorder(&settings);
        ASSERT_NE(recorder, nullptr);
        EXPECT_EQ(Tessivo_RecordVideoFrame(recorder, frame_.data(), 0), 0);
        EXPECT_EQ(Tessivo_RecordAudio(recorder, samples_.data(), 480, 0), 0);
        EXPECT_EQ(Tessivo_StopRecorder(recorder), 0);
        EXPECT_EQ(Tessivo_WaitForExit(recorder, 0), 0);
        Tessivo_CleanRecorder(recorder);
    }
    EXPECT_TRUE(test::ChildrenOfThisProcess().empty());
}

// Without a queue, waiting for room in one, or dropping when it is full.
struct QueueMode {
    const char* name;
    std::int32_t frames;
    bool drop;
};
constexpr QueueMode kQueueModes[] = {{"no queue", 0, false},
                                     {"a queue that waits", 3, false},
                                     {"a queue that drops", 3, true}};

// The encoder reads nothing and goes away while a render thread and an audio thread write, the
// pipe and any queue full: both writes turn false, neither hangs nor raises SIGPIPE, and the
// clean returns, the recorder's thread ended.
TEST_F(RecorderTest, AnEncoderThatIsGoneTurnsBothWritersFalse) {
    test::SetStandinMode("sleep=300");
    for (const QueueMode& mode : kQueueModes) {
        SCOPED_TRACE(mode.name);
        TessivoRecorderSettings settings = Settings();
        settings.queueFrames = mode.frames;
        settings.dropWhenFull = mode.drop ? 1 : 0;
        void* recorder = Tessivo_StartRecorder(&settings);
        ASSERT_NE(recorder, nullptr);
        std::atomic<bool> videoRefused{false}, audioRefused{false};
        std::thread render([&] {
            // Dropped frames return at once, however slowly the encoder starts: a bound in
            // time, against a hang only, instead of a count.
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(2);
            for (int i = 0; !videoRefused && std::chrono::steady_clock::now() < giveUp; ++i) {
                videoRefused = Tessivo_RecordVideoFrame(recorder, frame_.data(), -1) == 0;
                if (mode.drop) std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
        });
        std::thread sound([&] {
            for (int i = 0; i < 1'000'000 && !audioRefused; ++i) {
                audioRefused = Tessivo_RecordAudio(recorder, samples_.data(), 480, -1) == 0;
            }
        });
        render.join();
        sound.join();
        EXPECT_TRUE(videoRefused);
        EXPECT_TRUE(audioRefused);
        EXPECT_FALSE(test::BrokenPipeSignalPending());
        Tessivo_CleanRecorder(recorder);
        EXPECT_TRUE(test::AwaitReport(output_));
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
    for (int i = 0; i < kFirstRound + 42; ++i) {
        if (i == kFirstRound) {
            EXPECT_TRUE(test::AwaitChildrenExited());
            descriptorsBefore = test::CountOpenDescriptors();
        }
        const TessivoRecorderSettings settings = settingsFor(kQueueModes[i % std::size(kQueueModes)]);
        void* recorder = Tessivo_StartRecorder(&settings);
        ASSERT_NE(recorder, nullptr);
        ASSERT_EQ(Tessivo_RecordVideoFrame(recorder, frame_.data(), -1), 1);
        ASSERT_EQ(Tessivo_RecordAudio(recorder, samples_.data(), 480, -1), 1);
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
    EXPECT_GE(test::CountOpenDescriptors(), descriptorsBefore);
}

// The line for each kind of output, as the recorder writes it.
TEST(RecorderCommandTest, EachOutputGetsItsStreamsCodecsAndTiming) {
    struct Case {
        const char* name;
        std::function<void(RecorderRequest&)> edit;
        const char* line;
    };
    const Case cases[] = {
        {"picture and sound into MP4 at 30000/1001", [](auto&) {},
         R"("C:\ffmpeg\ffmpeg.exe" -y -progress pipe:1 -f nut -thread_queue_size 8 -i -)"
         R"( -pix_fmt yuv420p -vcodec libx264)"
         R"( -force_key_frames expr:if(isnan(prev_forced_t),1,gte(t,prev_forced_t+2)))"
         R"( -vsync vfr -r 30000/1001)"
         R"( -color_range tv -colorspace smpte170m -color_primaries bt709 -color_trc iec61966-2-1)"
         R"( -b:v 900k -af aresample=async=1:min_hard_comp=0.01:first_pts=0)"
         R"( -acodec aac -b:a 128k -max_muxing_queue_size 4096 "out.mp4")"},
        {"each frame's own time in Matroska, flipped by the conversion",
         [](auto& r) { r.outputPath = "out.MKV", r.frameRateNum = 0, r.flipVertical = true; },
         R"("C:\ffmpeg\ffmpeg.exe" -y -progress pipe:1 -f nut -thread_queue_size 8 -i -)"
         R"( -pix_fmt yuv420p -vcodec libx264)"
         R"( -force_key_frames expr:if(isnan(prev_forced_t),1,gte(t,prev_forced_t+2)))"
         R"( -vsync vfr -enc_time_base:v -1)"
         R"( -color_range tv -colorspace smpte170m -color_primaries bt709 -color_trc iec61966-2-1)"
         R"( -b:v 900k)"
         R"( -af aresample=async=1:min_hard_comp=0.01:first_pts=0 -acodec aac -b:a 128k)"
         R"( -max_muxing_queue_size 4096 "out.MKV")"},
        {"VP9 and Opus in WebM, mirrored, lossless H.264 settings unused",
         [](auto& r) { r.outputPath = "out.webm", r.encoderKind = 7, r.flipHorizontal = true; },
         R"("C:\ffmpeg\ffmpeg.exe" -y -progress pipe:1 -f nut -thread_queue_size 8 -i -)"
         R"( -vcodec libvpx-vp9)"
         R"( -force_key_frames expr:if(isnan(prev_forced_t),1,gte(t,prev_forced_t+2)))"
         R"( -vf hflip -vsync vfr -r 30000/1001)"
         R"( -b:v 900k -af aresample=async=1:min_hard_comp=0.01:first_pts=0 -acodec libopus)"
         R"( -b:a 128k -max_muxing_queue_size 4096 "out.webm")"},
        {"lossless picture only",
         [](auto& r) { r.encoderKind = 2, r.audioSampleRate = 0, r.videoBitrateKbps = 0; },
         R"("C:\ffmpeg\ffmpeg.exe" -y -progress pipe:1 -f nut -thread_queue_size 8 -i -)"
         R"( -pix_fmt yuv420p -vcodec libx264 -preset ultrafast -crf 0)"
         R"( -force_key_frames expr:if(isnan(prev_forced_t),1,gte(t,prev_forced_t+2)))"
         R"( -vsync vfr -r 30000/1001)"
         R"( -color_range tv -colorspace smpte170m -color_primaries bt709 -color_trc iec61966-2-1)"
         R"( -max_muxing_queue_size 4096 "out.mp4")"},
        {"sound only into WAV, the codec left to FFmpeg",
         [](auto& r) { r.outputPath = "out.wav", r.width = r.height = 0, r.audioBitrateKbps = 0; },
         R"("C:\ffmpeg\ffmpeg.exe" -y -progress pipe:1 -f nut -thread_queue_size 8 -i -)"
         R"( -af aresample=async=1:min_hard_comp=0.01:first_pts=0 -max_muxing_queue_size 4096)"
         R"( "out.wav")"},
        {"a live address as FLV, the encoder without lookahead",
         [](auto& r) { r.outputPath = "RTMPS://host/app/key", r.videoBitrateKbps = 0; },
         R"("C:\ffmpeg\ffmpeg.exe" -y -progress pipe:1 -f nut -thread_queue_size 8 -i -)"
         R"( -pix_fmt yuv420p -vcodec libx264 -tune zerolatency)"
         R"( -force_key_frames expr:if(isnan(prev_forced_t),1,gte(t,prev_forced_t+2)))"
         R"( -vsync vfr -r 30000/1001)"
         R"( -color_range tv -colorspace smpte170m -color_primaries bt709 -color_trc iec61966-2-1)"
         R"( -af aresample=async=1:min_hard_comp=0.01:first_pts=0 -acodec aac)"
         R"( -b:a 128k -max_muxing_queue_size 4096 -f flv "RTMPS://host/app/key")"},
        {"live NVENC: no lookahead, no B-frames, no delay, IDR keyframes every 1.5 s",
         [](auto& r) {
             r.outputPath = "rtmp://host/app/key", r.encoderKind = 1, r.audioSampleRate = 0;
             r.keyframeIntervalMs = 1500;
         },
         R"("C:\ffmpeg\ffmpeg.exe" -y -progress pipe:1 -f nut -thread_queue_size 8 -i -)"
         R"( -pix_fmt yuv420p -vcodec h264_nvenc -preset ll -zerolatency 1 -delay 0 -bf 0)"
         R"( -force_key_frames expr:if(isnan(prev_forced_t),1,gte(t,prev_forced_t+1.5)))"
         R"( -forced-idr 1 -vsync vfr -r 30000/1001)"
         R"( -color_range tv -colorspace smpte170m -color_primaries bt709 -color_trc iec61966-2-1)"
         R"( -b:v 900k -max_muxing_queue_size 4096 -f flv "rtmp://host/app/key")"},
        {"HEVC to a file: IDR keyframes, no live tuning",
         [](auto& r) { r.outputPath = "out.mkv", r.encoderKind = 3, r.audioSampleRate = 0; },
         R"("C:\ffmpeg\ffmpeg.exe" -y -progress pipe:1 -f nut -thread_queue_size 8 -i -)"
         R"( -pix_fmt yuv420p -vcodec libx265)"
         R"( -force_key_frames expr:if(isnan(prev_forced_t),1,gte(t,prev_forced_t+2)))"
         R"( -forced-idr 1 -vsync vfr -r 30000/1001)"
         R"( -color_range tv -colorspace smpte170m -color_primaries bt709 -color_trc iec61966-2-1)"
         R"( -b:v 900k -max_muxing_queue_size 4096 "out.mkv")"},
        {"live VP8: real time, no lag",
         [](auto& r) {
             r.outputPath = "rtmp://host/app/key", r.encoderKind = 6, r.audioSampleRate = 0;
             r.frameRateNum = 0;
         },
         R"("C:\ffmpeg\ffmpeg.exe" -y -progress pipe:1 -f nut -thread_queue_size 8 -i -)"
         R"( -pix_fmt yuv420p -vcodec libvpx -deadline realtime -lag-in-frames 0)"
         R"( -force_key_frames expr:if(isnan(prev_forced_t),1,gte(t,prev_forced_t+2)))"
         R"( -vsync vfr -enc_time_base:v -1)"
         R"( -color_range tv -colorspace smpte170m -color_primaries bt709 -color_trc iec61966-2-1)"
         R"( -b:v 900k -max_muxing_queue_size 4096 -f flv "rtmp://host/app/key")"},
        {"FFV1: every frame a keyframe",
         [](auto& r) { r.outputPath = "out.mkv", r.encoderKind = 5, r.audioSampleRate = 0; },
         R"("C:\ffmpeg\ffmpeg.exe" -y -progress pipe:1 -f nut -thread_queue_size 8 -i -)"
         R"( -vcodec ffv1 -g 1 -vsync vfr -r 30000/1001 -b:v 900k -max_muxing_queue_size 4096)"
         R"( "out.mkv")"},
        {"a given format wins over the name, and is one argument",
         [](auto& r) { r.outputPath = "-record.webm", r.outputFormat = "matroska", r.width = r.height = 0; },
         R"("C:\ffmpeg\ffmpeg.exe" -y -progress pipe:1 -f nut -thread_queue_size 8 -i -)"
         R"( -af aresample=async=1:min_hard_comp=0.01:first_pts=0 -acodec aac -b:a 128k)"
         R"( -max_muxing_queue_size 4096 -f "matroska" -- "-record.webm")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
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
        c.edit(request);
        EXPECT_EQ(RecorderCommandLine(request), c.line);
    }
    EXPECT_EQ(RecorderCommandLine({}), "") << "no program, no output";
}

TEST(RecorderCommandTest, TheKeyframeIntervalIsWrittenInSeconds) {
    const struct {
        std::int32_t milliseconds;
        const char* seconds;
    } cases[] = {{0, "2"},
                 {1, "0.001"},
                 {40, "0.04"},
                 {999, "0.999"},
                 {1000, "1"},
                 {61500, "61.5"},
                 {2147483647, "2147483.647"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.milliseconds);
        RecorderRequest request;
        request.executablePath = "ffmpeg";
        request.outputPath = "out.mp4";
        request.width = 64;
        request.height = 36;
        request.keyframeIntervalMs = c.milliseconds;
        const std::string expected = std::string("gte(t,prev_forced_t+") + c.seconds + ")) ";
        EXPECT_NE(RecorderCommandLine(request).find(expected), std::string::npos)
            << RecorderCommandLine(request);
    }
}

}  // namespace
}  // namespace tessivo
