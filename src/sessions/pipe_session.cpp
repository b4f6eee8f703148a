/*
 * Adds one to writesCompleted in unsigned arithmetic, so 2147483647 wraps to -2147483648 without
 * signed overflow.
 */
#include "sessions/pipe_session.h"

namespace tessivo {

void CountCompletedWrite(PipeSession& session) {
    session.writesCompleted =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(session.writesCompleted) + 1u);
}

}  // namespace tessivo
