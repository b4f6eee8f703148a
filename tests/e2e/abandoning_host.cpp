// A host that records and then leaves without stopping or cleaning its session, for the tests of
// tests/e2e/host_end_e2e_test.cpp. After writing FRAMES frames it creates READY_PATH, then either
// returns from main ("exit") or waits to be killed ("wait").
// usage: tessivo_abandoning_host FFMPEG OUTPUT FRAMES exit|wait READY_PATH
#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tessivo/tessivo.h"

namespace {

constexpr std::int32_t kWidth = 160;
constexpr std::int32_t kHeight = 96;
constexpr std::int32_t kFrameRate = 10;
constexpr auto kLongestWait = std::chrono::minutes(10);

// The open session, held to the end as a host's would be, so that a leak checker sees it
// reachable. volatile: nothing reads it, and the compiler may otherwise drop the store.
void* volatile openSession = nullptr;

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) return 2;
    const std::string mode = argv[4];
    openSession = Tessivo_StartVodCapture(TESSIVO_ENCODER_H264, kWidth, kHeight, 0, kFrameRate, 0,
                                          0, 0, 0, argv[2], argv[1]);
    if (openSession == nullptr) return 3;
    const int frames = std::stoi(argv[3]);
    std::vector<std::uint8_t> frame(static_cast<std::size_t>(kWidth) * kHeight * 4);
    for (int i = 0; i < frames; ++i) {
        for (std::size_t byte = 0; byte < frame.size(); ++byte) {
            frame[byte] = byte % 4 == 3 ? 255 : static_cast<std::uint8_t>(i * 20);
        }
        if (Tessivo_CaptureVodFrame(openSession, frame.data()) != 1) return 4;
    }
    std::ofstream(argv[5]) << "ready\n";
    if (mode == "wait") std::this_thread::sleep_for(kLongestWait);
    return 0;
}
