// What the tests of the stop ladder share: the answer where the platform asks before force, and
// the moment a stand-in that stays on is ready for an ask.
#pragma once

#include <cstdint>
#include <cstring>

#include "support/test_support.h"
#include "tessivo/tessivo.h"

namespace tessivo::test {

// TESSIVO_FINISH_STOPPED where the library asks before force; KILLED where it goes straight on.
inline std::int32_t FinishWhereAsked() {
    return kChildrenCanBeAsked ? TESSIVO_FINISH_STOPPED : TESSIVO_FINISH_KILLED;
}

// Waits until the session's stand-in (modes linger and stall) has set how it takes SIGINT, which
// it tells on its standard error: an ask that came sooner would find it starting.
inline bool AwaitStandinWaiting(void* session) {
    return WaitUntil([session] {
        char messages[256];
        return Tessivo_GetMessages(session, messages, sizeof messages) == 1 &&
               std::strstr(messages, "stand-in waiting") != nullptr;
    });
}

}  // namespace tessivo::test
