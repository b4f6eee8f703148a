// How a session's FFmpeg ended and what it said. Both serve every kind of session, feeding or
// one-shot, through the job that each session record holds first.
#include <cstdint>

#include "engine/job_owner.h"
#include "engine/launcher.h"
#include "engine/message_log.h"
#include "tessivo/tessivo.h"

extern "C" {

TESSIVO_API std::uint8_t Tessivo_WaitForExit(void* session, std::int32_t timeoutMs) {
    tessivo::EncoderJob* job = tessivo::JobOfSession(session);
    return job != nullptr && tessivo::WaitForExit(*job, timeoutMs) ? 1 : 0;
}

TESSIVO_API std::uint8_t Tessivo_GetMessages(void* session, char* buffer, std::int32_t capacity) {
    tessivo::EncoderJob* job = tessivo::JobOfSession(session);
    if (job == nullptr || capacity <= 0) return 0;
    return tessivo::CopyRecentMessages(*job, buffer, static_cast<std::size_t>(capacity)) > 0 ? 1
                                                                                             : 0;
}

}  // extern "C"
