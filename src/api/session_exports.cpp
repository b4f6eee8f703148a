// What every family shares: the stop under its seven names, how FFmpeg ended and what it said, and
// the stop ladder.
#include <cstddef>
#include <new>
#include <string>

#include "api/host_string.h"
#include "api/session_record.h"
#include "engine/launcher.h"
#include "engine/message_log.h"
#include "tessivo/tessivo.h"

using namespace tessivo::api;

namespace {

// Ends the session's input and returns without waiting for FFmpeg to exit. The recorder check must
// come first: JobOf also yields a recorder's job, and closing its pipe directly would bypass the
// recorder's own stop. A null or already refused session gives a null job and so a failure result.
std::uint8_t Stop(void* session) {
    // A recorder's input ends between two packets, whichever thread is sending one.
    if (auto* recorder = StateOf<tessivo::Recorder>(session, kAnyFamily)) {
        return Result(recorder->Stop());
    }
    tessivo::EncoderJob* job = JobOf(session);
    return Result(job != nullptr && tessivo::CloseWriteEnd(*job));
}

// Tessivo_FinishSession casts the outcome straight to the public number, so renumbering either
// list must fail to compile.
static_assert(TESSIVO_FINISH_NONE == std::int32_t(tessivo::StopOutcome::None) &&
              TESSIVO_FINISH_COMPLETE == std::int32_t(tessivo::StopOutcome::Complete) &&
              TESSIVO_FINISH_FAILED == std::int32_t(tessivo::StopOutcome::Failed) &&
              TESSIVO_FINISH_STOPPED == std::int32_t(tessivo::StopOutcome::Stopped) &&
              TESSIVO_FINISH_KILLED == std::int32_t(tessivo::StopOutcome::Killed));

// For a plain job, timeoutMs limits only the wait before FFmpeg is asked to end; the grace period
// and the wait after force come on top, so the call can outlast it. None means a refused session
// or a child that never started.
tessivo::StopOutcome ClimbStopLadder(void* session, std::int32_t timeoutMs) {
    if (auto* recorder = StateOf<tessivo::Recorder>(session, kAnyFamily)) {
        return recorder->StopWithin(timeoutMs);
    }
    tessivo::EncoderJob* job = JobOf(session);
    return job != nullptr ? tessivo::StopLadder(*job, timeoutMs) : tessivo::StopOutcome::None;
}

}  // namespace

extern "C" {

// No name checks the family: each of the seven stops any live session.
TESSIVO_API std::uint8_t Tessivo_StopVodCapture(TessivoSession* session) { return Stop(session); }
TESSIVO_API std::uint8_t Tessivo_StopVodStreaming(TessivoSession* session) { return Stop(session); }
TESSIVO_API std::uint8_t Tessivo_StopLiveCapture(TessivoSession* session) { return Stop(session); }
TESSIVO_API std::uint8_t Tessivo_StopScreenshot(TessivoSession* session) { return Stop(session); }
TESSIVO_API std::uint8_t Tessivo_StopAudioCapture(TessivoSession* session) { return Stop(session); }
TESSIVO_API std::uint8_t Tessivo_StopLiveStreaming(TessivoSession* session) {
    return Stop(session);
}
TESSIVO_API std::uint8_t Tessivo_StopRecorder(void* recorder) { return Stop(recorder); }

TESSIVO_API std::uint8_t Tessivo_WaitForExit(TessivoSession* session, std::int32_t timeoutMs) {
    // A recorder's output may need its pass after FFmpeg.
    if (auto* recorder = StateOf<tessivo::Recorder>(session, kAnyFamily)) {
        return Result(recorder->WaitForOutput(timeoutMs));
    }
    tessivo::EncoderJob* job = JobOf(session);
    // Zero covers a timeout as well as a nonzero exit code. The pipe is not closed here, so a
    // negative timeout can wait for ever on a child still reading input.
    return Result(job != nullptr && tessivo::WaitForExit(*job, timeoutMs));
}

TESSIVO_API std::uint8_t Tessivo_GetMessages(TessivoSession* session, char* buffer,
                                             std::int32_t capacity) {
    tessivo::EncoderJob* job = JobOf(session);
    // A negative capacity must stop here: cast to size_t below, -1 would become the largest size.
    if (job == nullptr || capacity <= 0) return 0;
    std::string lead;
    if (auto* recorder = StateOf<tessivo::Recorder>(session, kAnyFamily)) {
        try {
            lead = recorder->FailureLine();
        } catch (const std::bad_alloc&) {
            // Running out of memory costs only the lead line, and no exception reaches the host.
            lead.clear();
        }
    }
    const std::size_t copied =
        tessivo::CopyRecentMessages(*job, buffer, static_cast<std::size_t>(capacity), lead);
    return Result(copied > 0);
}

TESSIVO_API std::int32_t Tessivo_FinishSession(TessivoSession* session, std::int32_t timeoutMs) {
    return static_cast<std::int32_t>(ClimbStopLadder(session, timeoutMs));
}

}  // extern "C"
