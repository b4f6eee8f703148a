// Loopback ports under Windows: Winsock, and the TCP table of the IP helper.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <winsock2.h>
// After winsock2.h:
#include <iphlpapi.h>
#include <windows.h>

#include <vector>

#include "e2e/loopback.h"

namespace tessivo::test {

// Finds a free loopback port, tells whether some process listens on one, and keeps a server socket
// that is never accepted from. Binding without a port number lets Windows choose one, which
// getsockname then reads back. FreeLoopbackPort closes its probe so that the caller can bind the
// number, and returns -1 on failure. SilentServer keeps its socket and its Winsock start until it
// is destroyed, and AwaitConnection needs the port that the constructor sets last.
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
    // The first call only asks for the size. Connections opened before the second call can make
    // the table grow, so 4096 bytes are added; a table that still does not fit counts as not
    // listening.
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

SilentServer::SilentServer() {
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return;
    SOCKET listening = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (listening == INVALID_SOCKET) {
        WSACleanup();
        return;
    }
    // Kept before bind, so that the destructor closes the socket and ends Winsock even when a
    // later step fails.
    socket_ = static_cast<std::intptr_t>(listening);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    if (bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        listen(listening, 4) == 0 &&
        getsockname(listening, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port_ = ntohs(address.sin_port);
    }
}

// Winsock was started for the socket, and ends with it.
SilentServer::~SilentServer() {
    if (socket_ == -1) return;
    closesocket(static_cast<SOCKET>(socket_));
    WSACleanup();
}

// A listening socket is readable once a connection waits to be accepted.
bool SilentServer::AwaitConnection(int milliseconds) {
    if (port_ < 0) return false;
    fd_set waiting;
    FD_ZERO(&waiting);
    FD_SET(static_cast<SOCKET>(socket_), &waiting);
    // Whole seconds and the rest in microseconds: 2500 ms becomes 2 s and 500000 us.
    timeval limit{milliseconds / 1000, milliseconds % 1000 * 1000};
    return select(0, &waiting, nullptr, nullptr, &limit) == 1;
}

}  // namespace tessivo::test
