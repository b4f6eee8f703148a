// The loopback ports of the RTMP endpoint, one implementation per system.
#pragma once

namespace tessivo::test {

// A port the system has just handed out; free again by the time FFmpeg binds it, barring a race
// with another program that nobody runs during the tests. -1 when none could be had.
int FreeLoopbackPort();

// Whether something listens on the loopback port, read from the system's table of connections so
// that checking does not use up the server's one connection.
bool IsListening(int port);

}  // namespace tessivo::test
