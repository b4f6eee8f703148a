// What the recorder refuses before it starts anything, with which code and why: each refusal's
// reason names the field (or the program, or the folder) a host has to change.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/child_program.h"
#include "support/recorder_settings.h"
#include "support/test_support.h"
#include "tessivo/tessivo.h"

namespace tessivo {
namespace {

// What the library said about one set of settings: its code, and the reason copied out of the
// buffer it wrote into. `Check` and `StartRefused` both return this type, so a test can compare
// the two answers field by field.
struct Refused {
    std::int32_t code = -1;
    std::string reason;
};

// Asks about the settings without starting a recorder. The buffer begins as "unchanged", so a call
// that never writes a reason shows up as that word in a failure message instead of as stray
// memory.
Refused Check(const TessivoRecorderSettings& settings) {
    char reason[1024] = "unchanged";
    const std::int32_t code = Tessivo_CheckRecorderSettings(&settings, reason, sizeof reason);
    return {code, reason};
}

// A start that must refuse: NULL, and the thread's last refusal.
Refused StartRefused(const TessivoRecorderSettings& settings) {
    // A mismatch is reported with EXPECT because gtest's ASSERT macros return without a value and
    // so cannot be used in a function that returns one. The function therefore goes on after a
    // failure and has to deal with a recorder it did not want.
    void* recorder = Tessivo_StartRecorder(&settings);
    EXPECT_EQ(recorder, nullptr);
    // A recorder that came back against expectation is still cleaned up, so one failed case does
    // not leave it running into the next.
    if (recorder != nullptr) Tessivo_CleanRecorder(recorder);
    char reason[1024] = "unchanged";
    // Has to be read on the thread that made the start, since another thread would get its own
    // last refusal and not this one.
    const std::int32_t code = Tessivo_GetLastRefusal(reason, sizeof reason);
    return {code, reason};
}

class RecorderRefusalTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Set before the test body runs, so the mode is in place ahead of the first start.
        test::SetStandinMode("read");
        exe_ = test::StandinPath();
        output_ = scratch_.File("out.mp4");
    }

    // The accepted baseline from which the cases depart: a 64 by 48 picture at 30/1 frames a
    // second, with two channels of sound at 48000 Hz. It is built from pointers into `exe_` and
    // `output_`, so those strings must stay alive and unmodified while the settings are in use.
    // Each call returns a new struct, so a change made for one case cannot reach another.
    TessivoRecorderSettings Settings() const {
        return test::WithSound(
            test::WithRate(test::RecorderSettings(exe_.c_str(), output_.c_str(), 64, 48), 30, 1),
            48000, 2);
    }

    test::ScratchDir scratch_;
    std::string exe_;
    std::string output_;
};

// Every field out of what it can mean, and fields that cannot go together: the check and the
// start give the same code and reason, and the start leaves no child behind.
TEST_F(RecorderRefusalTest, EachFieldOutOfRangeIsRefusedByNameWithItsCode) {
    // One departure from the baseline. `change` edits a new copy of the settings, and `named` is
    // searched for as a substring, so it may be a single field name or a longer piece of the
    // sentence.
    struct Case {
        const char* name;
        std::function<void(TessivoRecorderSettings&)> change;
        std::int32_t code;
        const char* named;  // a word the reason must hold
    };
    // Each change is small enough that the named field is what is left to refuse. "only a height"
    // zeroes the width and leaves the height at 48. A 40000 by 40000 frame at 4 bytes a pixel is
    // 6,400,000,000 bytes, past the 4,294,967,296 of 4 GiB. 86401 seconds is one more than the
    // 86400 in a day. The short RGBA row is 64 * 4 - 1 = 255 bytes, one too few.
    const Case cases[] = {
        {"an unknown kind", [](auto& s) { s.encoderKind = 99; }, TESSIVO_REFUSAL_SETTINGS,
         "encoderKind"},
        {"a negative kind", [](auto& s) { s.encoderKind = -1; }, TESSIVO_REFUSAL_SETTINGS,
         "encoderKind"},
        {"an unknown fallback", [](auto& s) { s.fallbackEncoderKind = 15; },
         TESSIVO_REFUSAL_SETTINGS, "fallbackEncoderKind"},
        {"a negative width", [](auto& s) { s.width = -2; }, TESSIVO_REFUSAL_SETTINGS, "width"},
        {"only a height", [](auto& s) { s.width = 0; }, TESSIVO_REFUSAL_SETTINGS, "height"},
        {"a frame past 4 GiB", [](auto& s) { s.width = s.height = 40000; },
         TESSIVO_REFUSAL_SETTINGS, "4 GiB"},
        {"a negative rate", [](auto& s) { s.frameRateNum = -30; }, TESSIVO_REFUSAL_SETTINGS,
         "frameRateNum"},
        {"a rate without a denominator", [](auto& s) { s.frameRateDen = 0; },
         TESSIVO_REFUSAL_SETTINGS, "frameRateDen"},
        {"a negative bit rate", [](auto& s) { s.videoBitrateKbps = -1; }, TESSIVO_REFUSAL_SETTINGS,
         "videoBitrateKbps"},
        {"a negative keyframe interval", [](auto& s) { s.keyframeIntervalMs = -1; },
         TESSIVO_REFUSAL_SETTINGS, "keyframeIntervalMs"},
        {"a sample rate no device has", [](auto& s) { s.audioSampleRate = 2147483647; },
         TESSIVO_REFUSAL_SETTINGS, "audioSampleRate"},
        {"a negative sample rate", [](auto& s) { s.audioSampleRate = -48000; },
         TESSIVO_REFUSAL_SETTINGS, "audioSampleRate"},
        {"three channels", [](auto& s) { s.audioChannels = 3; }, TESSIVO_REFUSAL_SETTINGS,
         "audioChannels"},
        {"a negative sound bit rate", [](auto& s) { s.audioBitrateKbps = -128; },
         TESSIVO_REFUSAL_SETTINGS, "audioBitrateKbps"},
        {"nine tracks", [](auto& s) { s.audioTracks = 9; }, TESSIVO_REFUSAL_SETTINGS,
         "audioTracks"},
        {"nothing to record", [](auto& s) { s.width = s.height = s.audioSampleRate = 0; },
         TESSIVO_REFUSAL_SETTINGS, "audioSampleRate"},
        {"a negative queue", [](auto& s) { s.queueFrames = -1; }, TESSIVO_REFUSAL_SETTINGS,
         "queueFrames"},
        {"a negative replay", [](auto& s) { s.replaySeconds = -1; }, TESSIVO_REFUSAL_SETTINGS,
         "replaySeconds"},
        {"a replay over a day", [](auto& s) { s.replaySeconds = 86401; }, TESSIVO_REFUSAL_SETTINGS,
         "replaySeconds"},
        {"no output and no replay", [](auto& s) { s.outputPath = ""; }, TESSIVO_REFUSAL_SETTINGS,
         "outputPath"},
        {"alpha from a kind that records opaque", [](auto& s) { s.keepAlpha = 1; },
         TESSIVO_REFUSAL_SETTINGS, "keepAlpha"},
        {"a structSize before the first layout", [](auto& s) { s.structSize = 8; },
         TESSIVO_REFUSAL_SETTINGS, "structSize"},
        {"a pixel format the header does not name", [](auto& s) { s.pixelFormat = 7; },
         TESSIVO_REFUSAL_SETTINGS, "pixelFormat is 7: it may be 0 to 6"},
        {"a negative pixel format", [](auto& s) { s.pixelFormat = -1; }, TESSIVO_REFUSAL_SETTINGS,
         "pixelFormat"},
        {"negative row bytes", [](auto& s) { s.rowBytes = -4; }, TESSIVO_REFUSAL_SETTINGS,
         "rowBytes"},
        {"RGBA rows shorter than a row", [](auto& s) { s.rowBytes = s.width * 4 - 1; },
         TESSIVO_REFUSAL_SETTINGS, "rowBytes"},
        {"RGB24 rows shorter than a row",
         [](auto& s) {
             s.pixelFormat = TESSIVO_PIXELS_RGB24;
             // Three bytes a pixel make a row of 64 * 3 = 192 bytes, so 191 is the largest value
             // that must still fail. The format has to change as well, or the four-byte RGBA
             // minimum would be the one tested.
             s.rowBytes = s.width * 3 - 1;
         },
         TESSIVO_REFUSAL_SETTINGS, "rowBytes"},
        {"NV12 rows shorter than its Y row",
         [](auto& s) {
             s.pixelFormat = TESSIVO_PIXELS_NV12;
             // NV12's Y plane has one byte a pixel, so a row needs 64 bytes and gets 63.
             s.rowBytes = s.width - 1;
         },
         TESSIVO_REFUSAL_SETTINGS, "rowBytes"},
        {"alpha from a format without it",
         [](auto& s) {
             // The encoder and the output change too, because the baseline's H.264 would be
             // refused as a kind that records opaque before the pixel format could be shown to
             // matter.
             s.encoderKind = TESSIVO_ENCODER_FFV1;
             s.outputPath = "out.mkv";
             s.keepAlpha = 1;
             s.pixelFormat = TESSIVO_PIXELS_RGB24;
         },
         TESSIVO_REFUSAL_SETTINGS, "keepAlpha is 1 with pixelFormat 2"},
        {"H.264 into WebM", [](auto& s) { s.outputPath = "out.webm"; }, TESSIVO_REFUSAL_CONTAINER,
         "WebM"},
        {"H.264 into GIF", [](auto& s) { s.outputPath = "out.gif"; }, TESSIVO_REFUSAL_CONTAINER,
         "GIF"},
        {"HEVC to a stream address",
         [](auto& s) {
             s.encoderKind = TESSIVO_ENCODER_HEVC;
             // No format is named here: the address alone implies FLV, and the reason has to say
             // so.
             s.outputPath = "rtmp://127.0.0.1:1/live/key";
         },
         TESSIVO_REFUSAL_CONTAINER, "FLV"},
        {"HEVC into FLV by its format name",
         [](auto& s) {
             s.encoderKind = TESSIVO_ENCODER_HEVC;
             // The path still ends in .mp4, so this refusal shows that a named format counts over
             // the file's extension.
             s.outputFormat = "flv";
         },
         TESSIVO_REFUSAL_CONTAINER, "outputFormat"},
        {"a picture into WAV", [](auto& s) { s.outputPath = "out.wav"; }, TESSIVO_REFUSAL_CONTAINER,
         "outputPath"},
        {"VP9's alpha into MP4",
         [](auto& s) {
             // The output stays out.mp4. The same encoder with alpha passes when the output is
             // out.webm, so the container is what is refused.
             s.encoderKind = TESSIVO_ENCODER_VP9;
             s.keepAlpha = 1;
         },
         TESSIVO_REFUSAL_CONTAINER, "Matroska"},
        {"VP9 beside a stream",
         [](auto& s) {
             s.encoderKind = TESSIVO_ENCODER_VP9;
             // WebM holds VP9, so the main output is acceptable and the clash lies with the second
             // one, which the reason must name.
             s.outputPath = "out.webm";
             s.alsoStreamTo = "rtmp://127.0.0.1:1/live/key";
         },
         TESSIVO_REFUSAL_CONTAINER, "alsoStreamTo"},
        {"a replay of VP8",
         [](auto& s) {
             s.encoderKind = TESSIVO_ENCODER_VP8;
             // WebM holds VP8, which leaves the replay as the part that cannot be had.
             s.outputPath = "out.webm";
             s.replaySeconds = 10;
         },
         TESSIVO_REFUSAL_CONTAINER, "replaySeconds"},
        {"a replay of WebM's sound",
         [](auto& s) {
             // Without width and height there is no picture, so the refusal here depends on the
             // sound alone.
             s.width = s.height = 0;
             s.outputPath = "out.webm";
             s.replaySeconds = 10;
         },
         TESSIVO_REFUSAL_CONTAINER, "replaySeconds"},
        {"parts of a negative length", [](auto& s) { s.splitSeconds = -1; },
         TESSIVO_REFUSAL_SETTINGS, "splitSeconds"},
        {"parts of a negative size", [](auto& s) { s.splitBytes = -1; }, TESSIVO_REFUSAL_SETTINGS,
         "splitBytes"},
        {"parts smaller than a MiB", [](auto& s) { s.splitBytes = 1000; }, TESSIVO_REFUSAL_SETTINGS,
         "splitBytes"},
        {"parts of a stream address",
         [](auto& s) {
             s.outputPath = "rtmp://127.0.0.1:1/live/key";
             s.splitSeconds = 60;
         },
         TESSIVO_REFUSAL_SETTINGS, "stream address"},
        {"parts of a replay without an output",
         [](auto& s) {
             // An empty output is allowed together with a replay, so `splitSeconds` is the field
             // at fault: there is no output file to divide.
             s.outputPath = "";
             s.replaySeconds = 10;
             s.splitSeconds = 60;
         },
         TESSIVO_REFUSAL_SETTINGS, "splitSeconds"},
        {"parts of the plain output",
         [](auto& s) {
             s.plainOutput = 1;
             s.splitSeconds = 60;
         },
         TESSIVO_REFUSAL_SETTINGS, "plainOutput"},
        {"parts with the index first",
         [](auto& s) {
             s.indexFirst = 1;
             // Well above the one MiB minimum of 1,048,576 bytes, so the size itself cannot be the
             // cause of the refusal.
             s.splitBytes = 100'000'000;
         },
         TESSIVO_REFUSAL_SETTINGS, "indexFirst"},
        {"parts of Matroska",
         [](auto& s) {
             // Refused with the container code, unlike the split cases above, because the split
             // values are valid and it is the kind of file that does not go with them.
             s.outputPath = "out.mkv";
             s.splitBytes = 100'000'000;
         },
         TESSIVO_REFUSAL_CONTAINER, "splitBytes"},
        {"parts of another format under an MP4 name",
         [](auto& s) {
             // The mirror of HEVC into FLV: the name says MP4, but the named format decides, so
             // the reason points at `outputFormat` and not at the path.
             s.outputFormat = "matroska";
             s.splitSeconds = 60;
         },
         TESSIVO_REFUSAL_CONTAINER, "outputFormat"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TessivoRecorderSettings settings = Settings();
        // Applied to this turn's own copy, so the order of the table does not matter.
        c.change(settings);
        const Refused checked = Check(settings);
        EXPECT_EQ(checked.code, c.code) << checked.reason;
        EXPECT_NE(checked.reason.find(c.named), std::string::npos) << checked.reason;
        // The same struct goes through the start, whose code and whole reason must equal the
        // check's. A host can then rely on the check to foretell what a start will say about these
        // fields.
        const Refused started = StartRefused(settings);
        EXPECT_EQ(started.code, checked.code);
        EXPECT_EQ(started.reason, checked.reason);
    }
    // Settings that are NULL are refused like a bad field, and a NULL reason with capacity 0 is
    // accepted by a caller that wants only the code.
    EXPECT_EQ(Tessivo_CheckRecorderSettings(nullptr, nullptr, 0), TESSIVO_REFUSAL_SETTINGS);
    EXPECT_EQ(Tessivo_StartRecorder(nullptr), nullptr);
    // The table's last case left a container refusal on this thread, so the settings code read
    // here shows that the NULL start recorded a refusal of its own.
    EXPECT_EQ(Tessivo_GetLastRefusal(nullptr, 0), TESSIVO_REFUSAL_SETTINGS);
    // Comes after all the starts, so a child left by any one of them is noticed here.
    EXPECT_TRUE(test::AwaitChildrenExited());
}

// quality, speed and the host's encoder options: each out of what it may be is refused by its
// field, an option by the name the host gave; the edges and FFmpeg's own names pass the check.
TEST_F(RecorderRefusalTest, QualitySpeedAndEncoderOptionsAreCheckedByName) {
    using Options = std::vector<const char*>;
    // Here 0 is an accepted quality and speed, so option cases use it to keep those two fields out
    // of the result. A null `named` turns the case round: the check must then pass.
    struct Case {
        const char* name;
        std::int32_t quality;
        std::int32_t speed;
        Options options;    // without the closing NULL
        const char* named;  // a word the reason must hold; nullptr: taken
    };
    // One leading dash and a specifier after a colon are not part of the name that is judged: "-"
    // and ":v" both count as empty, and "-t:v" is refused as a duration. The reason still quotes
    // what the host wrote. An empty value is allowed, as in "crf:v" with "". Starting with "no" is
    // not enough for a refusal: "noautoscale" is refused and "noise_reduction" passes.
    const Case cases[] = {
        {"quality below 0", -1, 0, {}, "quality is -1"},
        {"quality above 100", 101, 0, {}, "quality is 101"},
        {"speed below 0", 0, -1, {}, "speed is -1"},
        {"speed above 10", 0, 11, {}, "speed is 11"},
        {"a name without its value", 0, 0, {"preset", "slow", "tune"}, "\"tune\" last"},
        {"an empty name", 0, 0, {"", "1"}, "empty"},
        {"a dash alone", 0, 0, {"-", "1"}, "empty"},
        {"a specifier alone", 0, 0, {":v", "1"}, "empty"},
        {"a space in a name", 0, 0, {"preset slow", "1"}, "\"preset slow\""},
        {"a second option in a name", 0, 0, {"crf 0 -i", "x"}, "letters, digits"},
        {"two leading dashes", 0, 0, {"--preset", "slow"}, "\"--preset\""},
        {"an equals sign", 0, 0, {"x264-params=1", "1"}, "letters, digits"},
        {"the input", 0, 0, {"-i", "other.mp4"}, "\"-i\""},
        {"a map after a good pair", 0, 0, {"crf", "20", "map", "0:a"}, "\"map\""},
        {"a filter with its specifier", 0, 0, {"filter:v", "negate"}, "\"filter:v\""},
        {"the output's format", 0, 0, {"f", "null"}, "\"f\""},
        {"a duration", 0, 0, {"-t:v", "1"}, "\"-t:v\""},
        {"the frame rate", 0, 0, {"r", "5"}, "\"r\""},
        {"the codec", 0, 0, {"c:v", "mpeg4"}, "\"c:v\""},
        {"the pixel format", 0, 0, {"pix_fmt", "yuv444p"}, "\"pix_fmt\""},
        {"the keyframes", 0, 0, {"force_key_frames", "0"}, "\"force_key_frames\""},
        {"the progress report", 0, 0, {"stats_period", "9"}, "\"stats_period\""},
        {"a print that exits", 0, 0, {"h", "full"}, "\"h\""},
        {"an option without a value: the value would be an output",
         0,
         0,
         {"dump:v", "other.mkv"},
         "takes no value"},
        {"its \"no\" form", 0, 0, {"-noautoscale", "other.mkv"}, "\"-noautoscale\""},
        {"the edges", 1, 10, {}, nullptr},
        {"the other edges", 100, 1, {}, nullptr},
        {"FFmpeg's names, with and without dash and specifier",
         50,
         5,
         {"preset", "slow", "-tune:v", "film", "x264-params", "keyint=60:min-keyint=30", "-b:v",
          "1M", "crf:v", "", "threads", "2", "g", "10"},
         nullptr},
        {"a name FFmpeg alone may refuse", 0, 0, {"no_such_option", "1"}, nullptr},
        {"an encoder's option that starts with \"no\"", 0, 0, {"noise_reduction", "1"}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TessivoRecorderSettings settings = Settings();
        settings.quality = c.quality;
        settings.speed = c.speed;
        Options options = c.options;
        // The list ends at a NULL entry. It is added before `data()` is taken, because `push_back`
        // may move the array and leave an earlier pointer dangling. With no options the array is
        // just that NULL, which is a different input from the null list tried after the loop.
        options.push_back(nullptr);
        settings.encoderOptions = options.data();
        const Refused checked = Check(settings);
        if (c.named == nullptr) {
            EXPECT_EQ(checked.code, TESSIVO_REFUSAL_NONE) << checked.reason;
            // Accepted cases stop at the check, so no recorder is started for them and nothing
            // needs cleaning up.
            continue;
        }
        EXPECT_EQ(checked.code, TESSIVO_REFUSAL_SETTINGS) << checked.reason;
        EXPECT_NE(checked.reason.find(c.named), std::string::npos) << checked.reason;
        const Refused started = StartRefused(settings);
        EXPECT_EQ(started.reason, checked.reason);
    }
    TessivoRecorderSettings settings = Settings();
    // The pointer itself is null here, where the loop always passed an array.
    settings.encoderOptions = nullptr;
    EXPECT_EQ(Check(settings).code, TESSIVO_REFUSAL_NONE) << "no list";
    EXPECT_TRUE(test::AwaitChildrenExited());
}

// What a recording may be keeps passing, and a start that returns a recorder leaves no refusal.
TEST_F(RecorderRefusalTest, AcceptedSettingsPassTheCheckAndClearTheLastRefusal) {
    // Settings that are sure to be refused, used below to put a refusal on this thread before each
    // start that should succeed.
    const TessivoRecorderSettings refused = [&] {
        TessivoRecorderSettings s = Settings();
        s.encoderKind = 99;
        return s;
    }();
    struct Case {
        const char* name;
        std::function<void(TessivoRecorderSettings&)> change;
    };
    // Several of these sit just on the good side of a limit in the refusal table, so a check that
    // grew too strict would fail here.
    const Case cases[] = {
        {"H.264 with sound into MP4", [](auto&) {}},
        {"sound only into WAV",
         [](auto& s) {
             s.width = s.height = 0;
             s.outputPath = "out.wav";
         }},
        {"VP9 with alpha into WebM",
         [](auto& s) {
             s.encoderKind = TESSIVO_ENCODER_VP9;
             s.keepAlpha = 1;
             s.outputPath = "out.webm";
         }},
        {"VP9 with BGRA's alpha into WebM",
         [](auto& s) {
             s.encoderKind = TESSIVO_ENCODER_VP9;
             s.keepAlpha = 1;
             s.pixelFormat = TESSIVO_PIXELS_BGRA;
             s.outputPath = "out.webm";
         }},
        {"grey rows exactly a row long",
         [](auto& s) {
             s.pixelFormat = TESSIVO_PIXELS_GRAY8;
             // Exactly 64 bytes at one byte a pixel: the minimum itself must pass.
             s.rowBytes = s.width;
         }},
        {"I420 rows wider than a row",
         [](auto& s) {
             s.pixelFormat = TESSIVO_PIXELS_I420;
             // 67 bytes for a row of 64, so padding is allowed and need not be a round number.
             s.rowBytes = s.width + 3;
         }},
        {"a container the table leaves to FFmpeg", [](auto& s) { s.outputPath = "out.nut"; }},
        {"a replay without an output",
         [](auto& s) {
             s.outputPath = "";
             s.replaySeconds = 5;
         }},
        {"a layout newer than the library's", [](auto& s) { s.structSize += 64; }},
        {"MP4 in parts by time and size",
         [](auto& s) {
             s.splitSeconds = 600;
             // 4,294,967,296 bytes. The operand is widened first because the result does not fit
             // in 32 bits.
             s.splitBytes = std::int64_t{4} << 30;
         }},
        {"MOV in parts",
         [](auto& s) {
             s.outputPath = "out.mov";
             s.splitSeconds = 60;
         }},
        {"sound alone in M4A parts",
         [](auto& s) {
             s.width = s.height = 0;
             s.outputPath = "out.m4a";
             // 1,048,576 bytes, exactly one MiB and so the smallest part size that is not refused
             // as too small.
             s.splitBytes = std::int64_t{1} << 20;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TessivoRecorderSettings settings = Settings();
        c.change(settings);
        // These starts succeed, so bare names such as out.wav are moved into the scratch folder
        // and out of the working directory. The string is declared in the loop body so that the
        // pointer to it stays valid until the recorder has been cleaned up.
        const std::string output = scratch_.File(settings.outputPath);
        // An empty path means no output, so it has to stay empty or the replay case would turn
        // into an ordinary recording.
        if (settings.outputPath[0] != '\0') settings.outputPath = output.c_str();
        char reason[64] = "unchanged";
        EXPECT_EQ(Tessivo_CheckRecorderSettings(&settings, reason, sizeof reason),
                  TESSIVO_REFUSAL_NONE);
        // Passing must overwrite "unchanged" with an empty reason, not merely leave the buffer
        // alone.
        EXPECT_STREQ(reason, "");
        // Leaves a refusal behind on purpose. Without it, finding none after the start would prove
        // nothing about the start clearing it.
        StartRefused(refused);
        // The struct the host passes may be larger than the library's: its end is not read, so
        // the copy holds room for it.
        struct {
            TessivoRecorderSettings settings;
            // 64 bytes, the same amount by which the newer layout case raises `structSize`. If one
            // grows, the other has to follow, so that the claimed size is really there.
            char later[64];
        } larger{settings, {}};
        void* recorder = Tessivo_StartRecorder(&larger.settings);
        // Stops the test on NULL, so the cleanup below is reached only with a real recorder.
        ASSERT_NE(recorder, nullptr);
        EXPECT_EQ(Tessivo_GetLastRefusal(reason, sizeof reason), TESSIVO_REFUSAL_NONE);
        EXPECT_STREQ(reason, "");
        Tessivo_CleanRecorder(recorder);
    }
}

// Each thread has its own last refusal: a host's render thread and its loader do not see each
// other's.
TEST_F(RecorderRefusalTest, TheLastRefusalIsTheCallingThreads) {
    TessivoRecorderSettings settings = Settings();
    settings.audioChannels = 5;
    StartRefused(settings);
    std::int32_t otherThreads = -1;
    // Joined in the same statement, so the result is written before it is read. The new thread has
    // made no start of its own, and the initial -1 would remain if its call had never run.
    std::thread([&] { otherThreads = Tessivo_GetLastRefusal(nullptr, 0); }).join();
    EXPECT_EQ(otherThreads, TESSIVO_REFUSAL_NONE);
    // The refusal is still there after the other thread's call.
    EXPECT_EQ(Tessivo_GetLastRefusal(nullptr, 0), TESSIVO_REFUSAL_SETTINGS);
    // A reason cut to the host's capacity ends within it.
    char reason[8];
    // Filled with letters and no zero, so the terminator can only come from the library.
    std::memset(reason, 'x', sizeof reason);
    Tessivo_GetLastRefusal(reason, sizeof reason);
    // Eight bytes hold seven characters and the zero, which gives the first seven letters of
    // "audioChannels". The reason is still available although the code was read just before, so
    // reading does not use it up.
    EXPECT_EQ(std::string(reason), std::string("audioCh"));
}

// A program that is missing, a folder, or a file the system will not run: found at the start,
// with the path and the system's words, and nothing left running.
TEST_F(RecorderRefusalTest, AProgramTheSystemWillNotRunIsRefusedAtTheStart) {
    const std::string missing = scratch_.File("no-such-ffmpeg");
    const std::string folder = scratch_.File("a-folder");
    std::filesystem::create_directory(test::PathOf(folder));
    const std::string text = scratch_.File("not-a-program.txt");
    // The temporary stream closes at the end of this statement, so the text is on disk before a
    // start tries to run the file.
    std::ofstream(test::PathOf(text)) << "not a program\n";
    for (const std::string& program : {missing, folder, text}) {
        SCOPED_TRACE(program);
        TessivoRecorderSettings settings = Settings();
        settings.executablePath = program.c_str();
        const Refused started = StartRefused(settings);
        EXPECT_EQ(started.code, TESSIVO_REFUSAL_FFMPEG_NOT_STARTED);
        EXPECT_NE(started.reason.find(program), std::string::npos) << started.reason;
        EXPECT_NE(started.reason.find("executablePath"), std::string::npos) << started.reason;
        // The system's words follow the library's.
        const std::size_t colon = started.reason.rfind(": ");
        // Must hold before the next line, where adding to `npos` would wrap round to a small
        // number and let the size test pass.
        ASSERT_NE(colon, std::string::npos) << started.reason;
        // The system's words begin at `colon + 2`, after the colon and the space, so this asks for
        // at least three characters of them.
        EXPECT_GT(started.reason.size(), colon + 4) << started.reason;
    }
    TessivoRecorderSettings settings = Settings();
    settings.executablePath = missing.c_str();
    // The check finds the missing program as well, so a host can learn of it without attempting a
    // start.
    EXPECT_EQ(Check(settings).code, TESSIVO_REFUSAL_FFMPEG_NOT_STARTED);
    EXPECT_TRUE(test::AwaitChildrenExited());
}

// A file output into a folder that is not there, for the recording and for a second output that
// is a file: refused at the start, naming the folder; a stream address has no folder.
TEST_F(RecorderRefusalTest, AnOutputWhoseFolderIsMissingIsRefusedAtTheStart) {
    const std::string missing = scratch_.File("not made") + "/take.mp4";
    const std::string file = scratch_.File("a-file");
    std::ofstream(test::PathOf(file)) << "x";
    // Here the parent exists but is a regular file, so a test for mere existence would not be
    // enough to refuse it.
    const std::string underAFile = file + "/take.mp4";
    for (const std::string& output : {missing, underAFile}) {
        SCOPED_TRACE(output);
        TessivoRecorderSettings settings = Settings();
        settings.outputPath = output.c_str();
        const Refused started = StartRefused(settings);
        EXPECT_EQ(started.code, TESSIVO_REFUSAL_OUTPUT);
        EXPECT_NE(started.reason.find("outputPath"), std::string::npos) << started.reason;
        // "/take.mp4" is nine characters, and cutting them off leaves the parent path that the
        // reason must contain.
        EXPECT_NE(started.reason.find(output.substr(0, output.size() - 9)), std::string::npos)
            << started.reason;
        // The main output is put back to a usable path, so that only the second output can cause
        // the next refusal.
        settings.outputPath = output_.c_str();
        // Swaps the last three letters, so .../take.mp4 becomes .../take.flv in the same unusable
        // place.
        const std::string flv = output.substr(0, output.size() - 3) + "flv";
        settings.alsoStreamTo = flv.c_str();
        const Refused second = StartRefused(settings);
        EXPECT_EQ(second.code, TESSIVO_REFUSAL_OUTPUT);
        EXPECT_NE(second.reason.find("alsoStreamTo"), std::string::npos) << second.reason;
    }
    // Refusing must not create the folder as a side effect.
    EXPECT_FALSE(std::filesystem::exists(test::PathOf(scratch_.File("not made"))));
    EXPECT_TRUE(test::AwaitChildrenExited());
}

TEST(LibraryVersionTest, TheVersionIsTheHeaders) {
    // The major number is shifted by 16 bits, the minor by 8, and the patch fills the lowest 8, so
    // 0.2.0 becomes 0x000200. Versions compare as plain integers only while minor and patch stay
    // at 255 or below, since a larger value would run into its neighbour.
    EXPECT_EQ(Tessivo_GetVersion(), (std::uint32_t{TESSIVO_VERSION_MAJOR} << 16) |
                                        (std::uint32_t{TESSIVO_VERSION_MINOR} << 8) |
                                        std::uint32_t{TESSIVO_VERSION_PATCH});
    // A floor of 0.2.0 that does not depend on the header's macros, so it also catches macros and
    // library agreeing on a number that is too low.
    EXPECT_GE(Tessivo_GetVersion(), 0x000200u);
}

}  // namespace
}  // namespace tessivo
