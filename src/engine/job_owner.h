// The layout every session record shares, whatever it serves.
#pragma once

#include <cstddef>
#include <type_traits>

#include "engine/encoder_job.h"

namespace tessivo {

// A session record starts with its owning `EncoderJob* job`, so that operations shared by several
// kinds of session (stop, clean) reach the job through the opaque pointer alone.
template <typename Session>
constexpr bool StartsWithJob() {
    if constexpr (!std::is_standard_layout_v<Session>) return false;
    return offsetof(Session, job) == 0 && std::is_same_v<decltype(Session::job), EncoderJob*>;
}

// The job of any session record, or null for a null session.
inline EncoderJob* JobOfSession(void* session) {
    // The session is pointer-interconvertible with its first member, the job pointer.
    return session != nullptr ? *static_cast<EncoderJob**>(session) : nullptr;
}

}  // namespace tessivo
