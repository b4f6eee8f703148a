// A host that records FRAMES frames (tests/e2e/crash_recording.h) into OUTPUT, creates READY_PATH
// and then ends in one of three ways, for tests/e2e/crash_safe_e2e_test.cpp:
//   exit   returns from main without stopping or cleaning its recorder
//   wait   waits to be killed
//   clean  stops and cleans its recorder, and returns from main at once
// usage: tessivo_recording_host FFMPEG OUTPUT FRAMES exit|wait|clean READY_PATH
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "e2e/crash_recording.h"
#include "tessivo/tessivo.h"

namespace {

constexpr auto kLongestWait = std::chrono::minutes(10);

// The open recorder, held to the end as a host's would be, so that a leak checker sees it
// reachable. volatile: nothing reads it, and the compiler may otherwise drop the store.
void* volatile openRecorder = nullptr;

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) return 2;
    const std::string output = argv[2];
    const std::string mode = argv[4];
    const TessivoRecorderSettings settings =
        tessivo::test::CrashRecordingSettings(argv[1], output.c_str());
    void* recorder = Tessivo_StartRecorder(&settings);
    openRecorder = recorder;
    if (recorder == nullptr) return 3;
    if (!tessivo::test::SendCrashRecording(recorder, settings.width > 0, std::stoi(argv[3]),
                                           false)) {
        return 4;
    }
    std::ofstream(argv[5]) << "ready\n";
    if (mode == "wait") std::this_thread::sleep_for(kLongestWait);
    if (mode == "clean") {
        Tessivo_StopRecorder(recorder);
        Tessivo_CleanRecorder(recorder);
        openRecorder = nullptr;
    }
    return 0;
}
