#include "finishing.h"

#include <thread>

#include "feeding.h"
#include "media_probe.h"
#include "tessivo/tessivo.h"

namespace demo {
namespace {

// Until the library reports FFmpeg's exit, a host can only watch the output become readable.
bool WaitForExit(void* /*session*/, const std::string& output, std::chrono::milliseconds limit) {
    for (auto deadline = Clock::now() + limit; Clock::now() < deadline;) {
        const auto media = ProbeMedia("ffprobe", output);
        if (media && media->durationSeconds) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

}  // namespace

SessionEnd FinishSession(void* session, SessionCalls calls, const std::string& output,
                         std::chrono::milliseconds limit) {
    SessionEnd end;
    calls.stop(session);
    end.exitedCleanly = WaitForExit(session, output, limit);
    if (!end.exitedCleanly) end.messages = FfmpegMessages(session);
    calls.clean(session);
    return end;
}

std::string FfmpegMessages(void* /*session*/) { return {}; }

}  // namespace demo
