// The Windows endpoint is the library's own ffmpeg.exe, listening on loopback under Wine. The TCP
// table tells when it listens without using up its one connection.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <winsock2.h>
// After winsock2.h:
#include <iphlpapi.h>
#include <windows.h>

#include <chrono>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "e2e/rtmp_endpoint.h"
#include "support/child_program.h"
#include "support/media_tools.h"

namespace tessivo::test {
namespace {

constexpr int kLongestStartSeconds = 60;

// A port the system has just handed out; free again by the time FFmpeg binds it.
int FreeLoopbackPort() {
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return -1;
    SOCKET probe = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    int port = -1;
    if (probe != INVALID_SOCKET) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int length = sizeof address;
        if (bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            port = ntohs(address.sin_port);
        }
        closesocket(probe);
    }
    WSACleanup();
    return port;
}

bool IsListening(int port) {
    ULONG size = 0;
    GetTcpTable(nullptr, &size, FALSE);
    std::vector<unsigned char> buffer(size + 4096);
    size = static_cast<ULONG>(buffer.size());
    auto* table = reinterpret_cast<MIB_TCPTABLE*>(buffer.data());
    if (GetTcpTable(table, &size, FALSE) != NO_ERROR) return false;
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        const MIB_TCPROW& row = table->table[i];
        if (row.dwState == MIB_TCP_STATE_LISTEN &&
            ntohs(static_cast<u_short>(row.dwLocalPort)) == port &&
            row.dwLocalAddr == htonl(INADDR_LOOPBACK)) {
            return true;
        }
    }
    return false;
}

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

bool RtmpEndpoint::AwaitFinished(int seconds) {
    return server_ != nullptr && server_->AwaitExit(seconds);
}

}  // namespace tessivo::test
