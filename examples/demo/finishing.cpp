/*
 * Ends a session and reports how FFmpeg left. Each path waits through OutcomeOf, which asks for
 * FFmpeg's messages only when the wait does not report a clean exit. The two Finish functions call
 * the given clean function last, after the messages have been copied into the SessionEnd, so the
 * result does not depend on the session.
 */
#include "finishing.h"

#include <algorithm>
#include <array>
#include <limits>

#include "tessivo/tessivo.h"

namespace demo {
namespace {

// The tail of FFmpeg's standard error: the lines that say why it stopped.
std::string FfmpegMessages(void* session) {
    std::array<char, 1024> buffer{};
    if (!Tessivo_GetMessages(session, buffer.data(), static_cast<std::int32_t>(buffer.size()))) {
        return {};
    }
    return buffer.data();
}

SessionEnd OutcomeOf(void* session, std::int32_t timeoutMs) {
    SessionEnd end;
    end.exitedCleanly = Tessivo_WaitForExit(session, timeoutMs) != 0;
    if (!end.exitedCleanly) end.messages = FfmpegMessages(session);
    return end;
}

}  // namespace

SessionEnd StopAndAwait(void* session, std::uint8_t (*stop)(void* session),
                        std::chrono::milliseconds limit) {
    stop(session);
    // OutcomeOf takes 32 bits, so a longer limit is cut to 2147483647 ms, about 24.8 days, before
    // the cast can change its value.
    const auto timeoutMs = std::min<std::chrono::milliseconds::rep>(
        limit.count(), std::numeric_limits<std::int32_t>::max());
    return OutcomeOf(session, static_cast<std::int32_t>(timeoutMs));
}

SessionEnd FinishSession(void* session, SessionCalls calls, std::chrono::milliseconds limit) {
    SessionEnd end = StopAndAwait(session, calls.stop, limit);
    calls.clean(session);
    return end;
}

SessionEnd FinishOneShot(void* job, void (*clean)(void* session)) {
    SessionEnd end = OutcomeOf(job, 0);
    clean(job);
    return end;
}

}  // namespace demo
