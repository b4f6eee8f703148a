#include "jobs/process_session.h"

#include "engine/launcher.h"

namespace tessivo {

ProcessSession* CreateProcessSession() {
    auto session = std::make_unique<ProcessSession>();
    session->job = new EncoderJob;
    return session.release();
}

void RunProcessSession(ProcessSession& session) {
    // The host learns nothing of the run: a session comes back whether FFmpeg started or not.
    RunToCompletion(*session.job);
}

void CleanProcessSession(ProcessSession* session) noexcept {
    if (session == nullptr) return;
    if (session->job != nullptr) {
        ReleaseJob(*session->job);
        delete session->job;
        session->job = nullptr;
    }
    delete session;
}

}  // namespace tessivo
