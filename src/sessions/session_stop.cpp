/*
 * Ends the input of a feeding session and frees its job. Both paths go through CloseWriteEnd: a
 * stop reports its result and keeps the job, so exit and messages can still be asked for, while
 * freeing ignores the result and then destroys the job.
 */
#include "sessions/session_stop.h"

#include "engine/launcher.h"
#include "tessivo/tessivo.h"

namespace tessivo {

bool StopSession(void* session) noexcept {
    EncoderJob* job = JobOfSession(session);
    return job != nullptr && CloseWriteEnd(*job);
}

void FreeFeedingJob(EncoderJob*& job) noexcept {
    // The pointer is taken by reference and nulled below, so a second call ends here.
    if (job == nullptr) return;
    // The result is dropped because a session stopped earlier has nothing left to close.
    CloseWriteEnd(*job);
    ReleaseJob(*job);
    delete job;
    job = nullptr;
}

}  // namespace tessivo

namespace {
std::uint8_t Stop(void* session) { return tessivo::StopSession(session) ? 1 : 0; }
}  // namespace

extern "C" {

TESSIVO_API std::uint8_t Tessivo_StopVodCapture(void* session) { return Stop(session); }
TESSIVO_API std::uint8_t Tessivo_StopVodStreaming(void* session) { return Stop(session); }
TESSIVO_API std::uint8_t Tessivo_StopLiveCapture(void* session) { return Stop(session); }
TESSIVO_API std::uint8_t Tessivo_StopScreenshot(void* session) { return Stop(session); }
TESSIVO_API std::uint8_t Tessivo_StopAudioCapture(void* session) { return Stop(session); }
TESSIVO_API std::uint8_t Tessivo_StopLiveStreaming(void* session) { return Stop(session); }

}  // extern "C"
