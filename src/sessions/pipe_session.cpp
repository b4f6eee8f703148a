#include "sessions/pipe_session.h"

#include <memory>

namespace tessivo {

PipeSession* CreatePipeSession() {
    auto session = std::make_unique<PipeSession>();
    session->job = new EncoderJob;
    return session.release();
}

void CountCompletedWrite(PipeSession& session) {
    session.writesCompleted =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(session.writesCompleted) + 1u);
}

void CleanPipeSession(PipeSession* session) noexcept {
    if (session == nullptr) return;
    FreeFeedingJob(session->job);
    delete session;
}

}  // namespace tessivo
