/*
 * Records one picture several times at a constant rate and reports whether FFmpeg finished the
 * file. The recorder is started, fed, stopped, waited for and cleaned in that order, and every
 * path after a successful start cleans it once.
 */
#include "e2e/paced_recording.h"

#include <string>

#include "support/recorder_settings.h"

namespace tessivo::test {
namespace {

// Bounds against a hang only: a Wine server that has just started may hold a new process a while.
constexpr std::int32_t kLongestWaitMs = 240'000;

std::string Messages(void* recorder) {
    char messages[4096] = "";
    Tessivo_GetMessages(recorder, messages, sizeof messages);
    return messages;
}

}  // namespace

::testing::AssertionResult RecordPacedFrames(const TessivoRecorderSettings& settings,
                                             const std::vector<std::uint8_t>& picture, int frames) {
    // At 25/1 each frame lasts 40 ms, and the time -1 below takes the next slot: three frames fall
    // at 0, 40 and 80 ms.
    const TessivoRecorderSettings paced = WithRate(settings, 25, 1);
    void* recorder = Tessivo_StartRecorder(&paced);
    if (recorder == nullptr) return ::testing::AssertionFailure() << "no recorder";
    for (int i = 0; i < frames; ++i) {
        if (Tessivo_RecordVideoFrame(recorder, picture.data(), -1) != 1) {
            Tessivo_CleanRecorder(recorder);
            return ::testing::AssertionFailure() << "frame " << i << " refused";
        }
    }
    const bool stopped = Tessivo_StopRecorder(recorder) == 1;
    // The wait is skipped when the stop was refused.
    const bool completed = stopped && Tessivo_WaitForExit(recorder, kLongestWaitMs) == 1;
    // Copied before the recorder is freed, since the failure text below still needs them.
    const std::string messages = Messages(recorder);
    Tessivo_CleanRecorder(recorder);
    if (completed) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "FFmpeg did not finish the file:\n" << messages;
}

}  // namespace tessivo::test
