// A recording that fails says why in its first line of messages, in the library's words around
// FFmpeg's own line; a recording that left no file is not complete.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/media_tools.h"
#include "support/recorder_settings.h"
#include "support/test_support.h"
#include "tessivo/tessivo.h"

namespace {

std::string Messages(void* recorder) {
    std::vector<char> buffer(64 * 1024);
    Tessivo_GetMessages(recorder, buffer.data(), static_cast<std::int32_t>(buffer.size()));
    return buffer.data();
}

std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// FFmpeg cannot open the output (a folder of that name is in the way): the writes turn 0 once it
// has gone, the wait and the ladder report the failure, and the messages open with its cause.
TEST(RecorderFailureE2e, AFailedRecordingsFirstMessageLineIsItsCause) {
    tessivo::test::ScratchDir scratch;
    const std::string output = scratch.File("in the way.mkv");
    std::filesystem::create_directory(tessivo::test::PathOf(output));
    TessivoRecorderSettings settings =
        tessivo::test::RecorderSettings(tessivo::test::LibraryFfmpeg(), output.c_str(), 64, 48);
    void* recorder = Tessivo_StartRecorder(&settings);
    ASSERT_NE(recorder, nullptr) << "the folder of the output is there";
    const std::vector<std::uint8_t> frame(64 * 48 * 4, 128);
    bool refused = false;
    for (std::int64_t i = 0; i < 100'000 && !refused; ++i) {
        refused = Tessivo_RecordVideoFrame(recorder, frame.data(), i * 33'333) == 0;
    }
    EXPECT_TRUE(refused) << "a write fails once FFmpeg has gone";
    EXPECT_EQ(Tessivo_WaitForExit(recorder, 240'000), 0);
    EXPECT_EQ(Tessivo_FinishSession(recorder, 0), TESSIVO_FINISH_FAILED);
    const std::string messages = Messages(recorder);
    const std::string first = FirstLine(messages);
    EXPECT_EQ(first.rfind("Tessivo: FFmpeg exited with code ", 0), 0u) << messages;
    EXPECT_NE(first.find("in the way.mkv"), std::string::npos) << messages;
    EXPECT_EQ(messages.find("configuration:"), std::string::npos) << "no banner: " << messages;
    Tessivo_CleanRecorder(recorder);
}

// An FFmpeg that exits 0 having written nothing (here the stand-in, which reads its input and
// reports elsewhere) leaves a recording that is not complete, and says so.
TEST(RecorderFailureE2e, AnFfmpegThatExitsZeroWithoutItsFileFailsTheRecording) {
    tessivo::test::ScratchDir scratch;
    const std::string output = scratch.File("never written.mkv");
    const std::string program = tessivo::test::StandinPath();
    tessivo::test::SetStandinMode("read");
    tessivo::test::SetEnvironment("TESSIVO_STANDIN_REPORT", scratch.File("report"));
    TessivoRecorderSettings settings =
        tessivo::test::RecorderSettings(program.c_str(), output.c_str(), 64, 48);
    void* recorder = Tessivo_StartRecorder(&settings);
    ASSERT_NE(recorder, nullptr);
    const std::vector<std::uint8_t> frame(64 * 48 * 4, 128);
    EXPECT_EQ(Tessivo_RecordVideoFrame(recorder, frame.data(), 0), 1);
    EXPECT_EQ(Tessivo_StopRecorder(recorder), 1);
    EXPECT_EQ(Tessivo_WaitForExit(recorder, 60'000), 0);
    EXPECT_EQ(Tessivo_FinishSession(recorder, 60'000), TESSIVO_FINISH_FAILED);
    const std::string first = FirstLine(Messages(recorder));
    EXPECT_NE(first.find("exited with code 0 but left no file"), std::string::npos) << first;
    EXPECT_NE(first.find("never written.mkv"), std::string::npos) << first;
    Tessivo_CleanRecorder(recorder);
    tessivo::test::UnsetEnvironment("TESSIVO_STANDIN_REPORT");
}

// FFmpeg's null muxer writes nothing by design, whatever the output's name (the benchmarks' "-"):
// its recording is complete without a file.
TEST(RecorderFailureE2e, TheNullMuxerLeavesNoFileAndItsRecordingIsComplete) {
    tessivo::test::ScratchDir scratch;
    const std::string output = scratch.File("-");
    TessivoRecorderSettings settings =
        tessivo::test::RecorderSettings(tessivo::test::LibraryFfmpeg(), output.c_str(), 64, 48);
    settings.outputFormat = "null";
    void* recorder = Tessivo_StartRecorder(&settings);
    ASSERT_NE(recorder, nullptr);
    const std::vector<std::uint8_t> frame(64 * 48 * 4, 128);
    for (std::int64_t i = 0; i < 10; ++i) {
        EXPECT_EQ(Tessivo_RecordVideoFrame(recorder, frame.data(), i * 33'333), 1);
    }
    EXPECT_EQ(Tessivo_StopRecorder(recorder), 1);
    EXPECT_EQ(Tessivo_WaitForExit(recorder, 240'000), 1) << Messages(recorder);
    Tessivo_CleanRecorder(recorder);
    EXPECT_FALSE(std::filesystem::exists(tessivo::test::PathOf(output)));
}

}  // namespace
