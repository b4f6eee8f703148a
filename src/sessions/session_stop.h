// The stop shared by every feeding session, whatever its record.
#pragma once

#include "engine/job_owner.h"

namespace tessivo {

// Closes the write end of the session's pipe. False for a null session, a session already
// stopped and one whose FFmpeg never started.
bool StopSession(void* session) noexcept;

// Releases and frees a feeding session's job and clears the pointer. A write end the host left
// open is closed first, so that FFmpeg still reads the end of its input instead of waiting for
// ever on a pipe nobody will write again.
void FreeFeedingJob(EncoderJob*& job) noexcept;

}  // namespace tessivo
