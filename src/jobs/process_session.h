// The handle of every one-shot job: FFmpeg has run to its end before the host receives it.
#pragma once

#include <memory>
#include <new>

#include "engine/encoder_job.h"
#include "engine/job_owner.h"

namespace tessivo {

struct ProcessSession {
    EncoderJob* job = nullptr;  // owned; first, like every session's
};
static_assert(StartsWithJob<ProcessSession>());

// A session holding a new job. Throws std::bad_alloc, having freed what it made.
ProcessSession* CreateProcessSession();

// Runs the job's command line to completion; an empty or unstartable one returns at once.
void RunProcessSession(ProcessSession& session);

// Frees the session and its job. Null is accepted. The child ended before the starter returned,
// so nothing here waits or touches a process.
void CleanProcessSession(ProcessSession* session) noexcept;

// The sequence of every one-shot starter: a new session, `giveCommandLine(EncoderJob&)` fills
// its job, FFmpeg runs to its end, and the session is returned whether FFmpeg started or not.
// Null only when memory ran out, with nothing left behind.
template <typename CommandLineWriter>
ProcessSession* RunOneShotJob(CommandLineWriter&& giveCommandLine) noexcept {
    struct Deleter {
        void operator()(ProcessSession* session) const { CleanProcessSession(session); }
    };
    try {
        std::unique_ptr<ProcessSession, Deleter> session(CreateProcessSession());
        giveCommandLine(*session->job);
        RunProcessSession(*session);
        return session.release();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace tessivo
