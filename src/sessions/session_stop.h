// The stop shared by every feeding session, whatever its record.
#pragma once

#include "engine/job_owner.h"

namespace tessivo {

// Closes the write end of the session's pipe. False for a null session, a session already
// stopped and one whose FFmpeg never started.
bool StopSession(void* session) noexcept;

}  // namespace tessivo
