// The stop shared by every feeding session, whatever its record.
#pragma once

#include <cstddef>
#include <type_traits>

#include "engine/encoder_job.h"

namespace tessivo {

// Every feeding session record starts with its `EncoderJob* job`, which is all the stop reads.
template <typename Session>
constexpr bool StartsWithJob() {
    if constexpr (!std::is_standard_layout_v<Session>) return false;
    return offsetof(Session, job) == 0 && std::is_same_v<decltype(Session::job), EncoderJob*>;
}

// Closes the write end of the session's pipe. False for a null session, a session already
// stopped and one whose FFmpeg never started.
bool StopSession(void* session) noexcept;

// Releases and frees a feeding session's job and clears the pointer. A write end the host left
// open is closed first, so that FFmpeg still reads the end of its input instead of waiting for
// ever on a pipe nobody will write again.
void FreeFeedingJob(EncoderJob*& job) noexcept;

}  // namespace tessivo
