// The loopback ports of the RTMP endpoint, and a server that never answers, one implementation
// per system.
#pragma once

#include <cstdint>

namespace tessivo::test {

// A port the system has just handed out; free again by the time FFmpeg binds it, barring a race
// with another program that nobody runs during the tests. -1 when none could be had.
int FreeLoopbackPort();

// Whether something listens on the loopback port, read from the system's table of connections so
// that checking does not use up the server's one connection.
bool IsListening(int port);

// A server that takes connections and never answers, as one that hangs does: a socket listening
// on a free loopback port, whose connections wait in its backlog, never accepted or read.
class SilentServer {
public:
    SilentServer();
    ~SilentServer();
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;

    // -1 when no socket could be made.
    int port() const { return port_; }
    // True once a client has connected, within the time.
    bool AwaitConnection(int milliseconds);

private:
    std::intptr_t socket_ = -1;
    int port_ = -1;
};

}  // namespace tessivo::test
