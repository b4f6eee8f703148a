// A second output with the real FFmpeg: an address that nobody answers, written to add an output
// of its own to the tee, ends alone; the file is whole and nothing else is written. An output's
// name is a file's whatever it looks like, alone or beside a stream or a replay, and a file that
// cannot be written ends the recording in either case.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "e2e/ffprobe.h"
#include "e2e/loopback.h"
#include "support/media_tools.h"
#include "support/recorder_settings.h"
#include "support/test_support.h"
#include "tessivo/tessivo.h"

namespace {

constexpr std::int32_t kLongestWaitMs = 240'000;

TEST(RecorderOutputsE2e, AnAddressThatTriesToAddAnOutputEndsAloneAndTheFileIsWhole) {
    tessivo::test::ScratchDir scratch;
    const std::string file = scratch.File("recording.mp4");
    const std::string stolen = scratch.File("stolen.mp4");
    const int port = tessivo::test::FreeLoopbackPort();
    ASSERT_GT(port, 0);
    // Nothing listens on the port: the connection is refused.
    const std::string address =
        "rtmp://127.0.0.1:" + std::to_string(port) + "/live/x|[f=mp4]" + stolen;
    TessivoRecorderSettings settings = tessivo::test::WithRate(
        tessivo::test::RecorderSettings(tessivo::test::LibraryFfmpeg(), file.c_str(), 64, 48), 25,
        1);
    settings.alsoStreamTo = address.c_str();
    void* recorder = Tessivo_StartRecorder(&settings);
    ASSERT_NE(recorder, nullptr);
    const std::vector<std::uint8_t> frame(64 * 48 * 4, 0x80);
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(Tessivo_RecordVideoFrame(recorder, frame.data(), -1), 1);
    }
    EXPECT_EQ(Tessivo_StopRecorder(recorder), 1);
    EXPECT_EQ(Tessivo_WaitForExit(recorder, kLongestWaitMs), 1);
    char messages[16384];
    ASSERT_EQ(Tessivo_GetMessages(recorder, messages, sizeof messages), 1);
    // FFmpeg 5.1's tee says so; 4.1's fifo, which opens the stream, says it alone, naming the
    // address whole.
    const std::string said = messages;
    EXPECT_TRUE(said.find("Slave muxer #1 failed") != std::string::npos ||
                said.find("Error opening " + address) != std::string::npos)
        << said;
    Tessivo_CleanRecorder(recorder);

    const auto recorded = tessivo::test::ProbeVideo(file);
    ASSERT_TRUE(recorded);
    EXPECT_EQ(recorded->framesDecoded, 50);
    EXPECT_FALSE(std::filesystem::exists(tessivo::test::PathOf(stolen)));
}

// Outputs beside the file: none, a stream nobody answers (which ends alone), a replay.
struct Companion {
    const char* name;
    std::function<void(TessivoRecorderSettings&)> add;
};

std::vector<Companion> Companions(const std::string& refusedAddress) {
    return {
        {"alone", [](TessivoRecorderSettings&) {}},
        {"beside a stream",
         [&refusedAddress](TessivoRecorderSettings& s) {
             s.alsoStreamTo = refusedAddress.c_str();
         }},
        {"beside a replay", [](TessivoRecorderSettings& s) { s.replaySeconds = 2; }},
    };
}

std::string RefusedAddress() {
    const int port = tessivo::test::FreeLoopbackPort();
    return port > 0 ? "rtmp://127.0.0.1:" + std::to_string(port) + "/live/x" : "";
}

// Records `frames` frames into `output` from the scratch folder, which is FFmpeg's working folder
// until the recording is complete (the pass into the standard file reads the name again). Whether
// every write and the wait reported 1.
bool RecordFrom(const tessivo::test::ScratchDir& scratch, TessivoRecorderSettings settings,
                int frames) {
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(scratch.path());
    void* recorder = Tessivo_StartRecorder(&settings);
    bool recorded = recorder != nullptr;
    const std::vector<std::uint8_t> frame(64 * 48 * 4, 0x80);
    for (int i = 0; recorded && i < frames; ++i) {
        recorded = Tessivo_RecordVideoFrame(recorder, frame.data(), -1) == 1;
    }
    Tessivo_StopRecorder(recorder);
    recorded = Tessivo_WaitForExit(recorder, kLongestWaitMs) == 1 && recorded;
    Tessivo_CleanRecorder(recorder);
    std::filesystem::current_path(previous);
    return recorded;
}

std::vector<std::string> NamesIn(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(tessivo::test::Utf8Of(entry.path().filename()));
    }
    return names;
}

// FFmpeg reads an output's name as an address when it starts like one of its protocols: each of
// these is the file of exactly that name, in the container its extension or the format names.
TEST(RecorderOutputsE2e, AnyNameIsTheFileOfThatNameAloneOrBesideAStreamOrAReplay) {
    struct Case {
        const char* name;
        const char* format;
    };
    const Case cases[] = {
        {"-", "matroska"},
#if !defined(_WIN32)
        {"tee:a.mkv|b.mkv", ""},
        {"pipe:1", "matroska"},
        {"d:x.mp4", ""},
        {"a|b.mkv", ""},
#endif
    };
    const std::string refused = RefusedAddress();
    ASSERT_FALSE(refused.empty());
    constexpr int kFrames = 25;
    for (const Companion& companion : Companions(refused)) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", " + companion.name);
            tessivo::test::ScratchDir scratch;
            TessivoRecorderSettings settings = tessivo::test::WithRate(
                tessivo::test::RecorderSettings(tessivo::test::LibraryFfmpeg(), c.name, 64, 48), 25,
                1);
            settings.outputFormat = c.format;
            companion.add(settings);
            EXPECT_TRUE(RecordFrom(scratch, settings, kFrames));
            EXPECT_EQ(NamesIn(scratch.path()), std::vector<std::string>{c.name});
            const auto recorded = tessivo::test::ProbeVideo(scratch.File(c.name));
            ASSERT_TRUE(recorded);
            EXPECT_EQ(recorded->framesDecoded, kFrames);
        }
    }
}

// The file is the recording: a folder in its place fails it, alone as beside a stream or a
// replay, where FFmpeg's tee would go on with the other outputs.
TEST(RecorderOutputsE2e, AFileThatCannotBeWrittenFailsTheRecordingWhateverIsBesideIt) {
    const std::string refused = RefusedAddress();
    ASSERT_FALSE(refused.empty());
    for (const Companion& companion : Companions(refused)) {
        SCOPED_TRACE(companion.name);
        tessivo::test::ScratchDir scratch;
        std::filesystem::create_directory(scratch.path() / "recording.mkv");
        TessivoRecorderSettings settings =
            tessivo::test::WithRate(tessivo::test::RecorderSettings(tessivo::test::LibraryFfmpeg(),
                                                                    "recording.mkv", 64, 48),
                                    25, 1);
        companion.add(settings);
        EXPECT_FALSE(RecordFrom(scratch, settings, 25));
        EXPECT_TRUE(std::filesystem::is_empty(scratch.path() / "recording.mkv"));
    }
}

}  // namespace
