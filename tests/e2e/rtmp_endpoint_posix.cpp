#include "e2e/rtmp_endpoint.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "support/child_program.h"
#include "support/media_tools.h"

namespace tessivo::test {
namespace {

// A port the kernel has just handed out; free again by the time FFmpeg binds it, barring a race
// with another program that nobody runs during the tests.
int FreeLoopbackPort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = -1;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    close(fd);
    return port;
}

// Whether something listens on the loopback port, read from /proc/net/tcp so that checking does
// not use up the server's one connection.
bool IsListening(int port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // header
    char wanted[32];
    std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        if (local == wanted && state == "0A") return true;
    }
    return false;
}

}  // namespace

RtmpEndpoint::RtmpEndpoint(std::string receivedPath) : receivedPath_(std::move(receivedPath)) {
    int port = FreeLoopbackPort();
    if (port <= 0) return;
    url_ = "rtmp://127.0.0.1:" + std::to_string(port) + "/live/tessivo";
    // The server reports the publisher's departure as an error; its messages go beside the file.
    server_ = std::make_unique<ChildProgram>(
        std::vector<std::string>{LibraryFfmpeg(), "-nostdin", "-loglevel", "error", "-listen", "1",
                                 "-i", url_, "-c", "copy", "-y", receivedPath_},
        "", receivedPath_ + ".log");
    if (!server_->started()) return;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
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

bool RtmpEndpoint::AwaitFinished(int seconds) {
    return server_ != nullptr && server_->AwaitExit(seconds);
}

}  // namespace tessivo::test
