// Ending a session the way a host must: FFmpeg still writes the end of its output after the stop,
// so a file is used only once FFmpeg has exited.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace demo {

struct SessionEnd {
    bool exitedCleanly = false;  // FFmpeg exited with status 0 within the time allowed
    std::string messages;        // the tail of what FFmpeg said, when it did not
};

// The library's stop and clean of one kind of session (any names serve; the paired ones read best).
struct SessionCalls {
    std::uint8_t (*stop)(void* session);
    void (*clean)(void* session);
};

// Stops a feeding session's input and waits up to `limit` for FFmpeg to finish and exit; the
// session stays for the host to read, and to clean.
SessionEnd StopAndAwait(void* session, std::uint8_t (*stop)(void* session),
                        std::chrono::milliseconds limit);

// StopAndAwait, then frees the session.
SessionEnd FinishSession(void* session, SessionCalls calls, std::chrono::milliseconds limit);

// A one-shot job has ended when its starter returns: reads how, and frees the session.
SessionEnd FinishOneShot(void* job, void (*clean)(void* session));

}  // namespace demo
