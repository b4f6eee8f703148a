// The record of the byte-stream sessions (audio capture and the live relay), and their clean.
#pragma once

#include <cstdint>
#include <new>

#include "engine/encoder_job.h"
#include "engine/launcher.h"
#include "sessions/session_stop.h"

namespace tessivo {

struct PipeSession {
    EncoderJob* job = nullptr;  // owned; first, so that the shared stop finds it
    // Successful writes: audio chunks or whole files. Never lowered; wraps rather than overflows.
    std::int32_t writesCompleted = 0;
};
static_assert(StartsWithJob<PipeSession>());

// A session holding a new job. Throws std::bad_alloc, having freed what it built.
PipeSession* CreatePipeSession();

void CountCompletedWrite(PipeSession& session);

// Frees a session of either kind; a write end left open is closed first.
void CleanPipeSession(PipeSession* session) noexcept;

// The shape of both pipe starters: a new session, `giveCommandLine(job)` on its job, then FFmpeg
// started. Null only when memory ran out, with nothing left behind.
template <typename CommandLineWriter>
PipeSession* StartPipeSession(CommandLineWriter&& giveCommandLine) noexcept {
    PipeSession* session = nullptr;
    try {
        session = CreatePipeSession();
        giveCommandLine(*session->job);
        LaunchWithInputPipe(*session->job);
        return session;
    } catch (const std::bad_alloc&) {
        CleanPipeSession(session);
        return nullptr;
    }
}

}  // namespace tessivo
