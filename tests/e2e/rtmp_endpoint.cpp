#include "e2e/rtmp_endpoint.h"

#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include "e2e/loopback.h"
#include "support/child_program.h"
#include "support/media_tools.h"

namespace tessivo::test {
namespace {

// A bound against a hang: a Wine server that has just started may hold a new process a while.
constexpr int kLongestStartSeconds = 60;

}  // namespace

RtmpEndpoint::RtmpEndpoint(std::string receivedPath) : receivedPath_(std::move(receivedPath)) {
    const int port = FreeLoopbackPort();
    if (port <= 0) return;
    url_ = "rtmp://127.0.0.1:" + std::to_string(port) + "/live/tessivo";
    // The server reports the publisher's departure as an error; its messages go beside the file.
    server_ = std::make_unique<ChildProgram>(
        std::vector<std::string>{LibraryFfmpegPath(), "-nostdin", "-loglevel", "error", "-listen",
                                 "1", "-i", url_, "-c", "copy", "-y", receivedPath_},
        "", receivedPath_ + ".log");
    if (!server_->started()) return;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kLongestStartSeconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (IsListening(port)) {
            listening_ = true;
            return;
        }
        if (server_->AwaitExit(0)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// The server is killed with its ChildProgram if it still runs.
RtmpEndpoint::~RtmpEndpoint() = default;

std::int64_t RtmpEndpoint::serverId() const {
    return server_ != nullptr && server_->started() ? server_->id() : -1;
}

bool RtmpEndpoint::AwaitFinished(int seconds) {
    return server_ != nullptr && server_->AwaitExit(seconds);
}

}  // namespace tessivo::test
