/*
 * Finds free loopback ports, checks for listeners and plays a silent server, with POSIX sockets
 * and Linux's /proc. Ports are chosen by binding to port 0 and reading back what the system
 * assigned. SilentServer keeps its socket open for its whole life, while FreeLoopbackPort closes
 * its own before returning.
 */
#include "e2e/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace tessivo::test {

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

// From /proc/net/tcp.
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
        // State 0A is a listening socket; connections on the same port have other states.
        if (local == wanted && state == "0A") return true;
    }
    return false;
}

SilentServer::SilentServer() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    // Stored before binding, so the destructor closes the socket even if a later step fails and
    // port_ stays -1.
    socket_ = fd;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        listen(fd, 4) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port_ = ntohs(address.sin_port);
    }
}

SilentServer::~SilentServer() {
    if (socket_ >= 0) close(static_cast<int>(socket_));
}

// A listening socket is readable once a connection waits to be accepted.
bool SilentServer::AwaitConnection(int milliseconds) {
    if (port_ < 0) return false;
    pollfd waiting{static_cast<int>(socket_), POLLIN, 0};
    // A timeout gives 0 and an error -1; both count as no connection.
    return poll(&waiting, 1, milliseconds) == 1;
}

}  // namespace tessivo::test
