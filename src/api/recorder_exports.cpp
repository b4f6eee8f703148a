// The recorder family: its start, its writes and its clean (which, as every clean, frees any
// session).
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <optional>
#include <string>

#include "api/host_string.h"
#include "api/session_record.h"
#include "api/text_out.h"
#include "recorder/plan/recorder_checks.h"
#include "recorder/plan/recorder_plan.h"
#include "recorder/recorder.h"
#include "tessivo/tessivo.h"

namespace tessivo::api {
namespace {

// The first layout ends where the second's first field starts.
constexpr std::size_t kFirstLayoutBytes = offsetof(TessivoRecorderSettings, keyframeIntervalMs);

// Whether a host's settings of `structSize` bytes hold the field at `offset` of `size` bytes. A
// field past the host's layout keeps its default, as a zero-filled one would.
constexpr bool Holds(std::uint32_t structSize, std::size_t offset, std::size_t size) {
    // The whole field must fit, not just its first byte. On x64 a structSize of 144 holds
    // splitSeconds, at 140, but not splitBytes, which starts at 144.
    return structSize >= offset + size;
}
// Takes offset and size from one field name, so the two cannot come from different fields.
#define TESSIVO_HOLDS(settings, field) \
    Holds((settings).structSize, offsetof(TessivoRecorderSettings, field), sizeof((settings).field))

// The fields of the host's layout; a host built against a later one passes a larger structSize,
// and the fields added after these are not read.
RecorderRequest RequestFrom(const TessivoRecorderSettings& settings) {
    // Call this only after ReadableSettings has accepted the settings. The fields down to
    // dropWhenFull are read without a check, because a structSize below kFirstLayoutBytes was
    // refused there.
    RecorderRequest request;
    request.executablePath = HostString(settings.executablePath);
    request.outputPath = HostString(settings.outputPath);
    request.outputFormat = HostString(settings.outputFormat);
    request.encoderKind = settings.encoderKind;
    request.width = settings.width;
    request.height = settings.height;
    request.frameRateNum = settings.frameRateNum;
    request.frameRateDen = settings.frameRateDen;
    request.videoBitrateKbps = settings.videoBitrateKbps;
    request.flipVertical = HostFlag(settings.flipVertical);
    request.flipHorizontal = HostFlag(settings.flipHorizontal);
    request.audioSampleRate = settings.audioSampleRate;
    request.audioChannels = settings.audioChannels;
    request.audioBitrateKbps = settings.audioBitrateKbps;
    request.queueFrames = settings.queueFrames;
    request.dropWhenFull = HostFlag(settings.dropWhenFull);
    // From here on each field came after the first layout and is read only behind TESSIVO_HOLDS.
    // Without the check, a host with a shorter struct would have memory past its end read as
    // settings. A new field needs the same guard and belongs at the end of the struct, so that
    // earlier offsets stay put.
    if (TESSIVO_HOLDS(settings, keyframeIntervalMs)) {
        request.keyframeIntervalMs = settings.keyframeIntervalMs;
    }
    if (TESSIVO_HOLDS(settings, plainOutput)) request.plainOutput = HostFlag(settings.plainOutput);
    if (TESSIVO_HOLDS(settings, keepAlpha)) request.keepAlpha = HostFlag(settings.keepAlpha);
    if (TESSIVO_HOLDS(settings, fallbackEncoderKind)) {
        request.fallbackEncoderKind = settings.fallbackEncoderKind;
    }
    if (TESSIVO_HOLDS(settings, audioTracks)) request.audioTracks = settings.audioTracks;
    if (TESSIVO_HOLDS(settings, alsoStreamTo)) {
        request.alsoStreamTo = HostString(settings.alsoStreamTo);
    }
    if (TESSIVO_HOLDS(settings, replaySeconds)) request.replaySeconds = settings.replaySeconds;
    if (TESSIVO_HOLDS(settings, pixelFormat)) request.pixelFormat = settings.pixelFormat;
    if (TESSIVO_HOLDS(settings, rowBytes)) request.rowBytes = settings.rowBytes;
    if (TESSIVO_HOLDS(settings, quality)) request.quality = settings.quality;
    if (TESSIVO_HOLDS(settings, speed)) request.speed = settings.speed;
    // The order of the two tests matters: the pointer itself may be read only once the layout is
    // known to hold it. A null pointer means no options. Otherwise the array must end with a null
    // entry, which is what stops the loop: {"a", "b", nullptr} adds two options.
    if (TESSIVO_HOLDS(settings, encoderOptions) && settings.encoderOptions != nullptr) {
        for (const char* const* option = settings.encoderOptions; *option != nullptr; ++option) {
            request.encoderOptions.push_back(*option);
        }
    }
    if (TESSIVO_HOLDS(settings, indexFirst)) request.indexFirst = HostFlag(settings.indexFirst);
    if (TESSIVO_HOLDS(settings, splitSeconds)) request.splitSeconds = settings.splitSeconds;
    if (TESSIVO_HOLDS(settings, splitBytes)) request.splitBytes = settings.splitBytes;
    return request;
}

// Checked where pointers are 8 bytes; elsewhere the first test passes the assertion. Moving
// partIndex or changing the size stops the build, since hosts read these bytes by position.
static_assert(sizeof(void*) != 8 || (sizeof(TessivoRecorderStats) == 80 &&
                                     offsetof(TessivoRecorderStats, partIndex) == 72));

// The layouts' sizes on x64, which hosts and bindings are written against.
static_assert(sizeof(void*) != 8 || (sizeof(TessivoRecorderSettings) == 152 &&
                                     offsetof(TessivoRecorderSettings, pixelFormat) == 108 &&
                                     offsetof(TessivoRecorderSettings, encoderOptions) == 128 &&
                                     offsetof(TessivoRecorderSettings, indexFirst) == 136 &&
                                     offsetof(TessivoRecorderSettings, splitSeconds) == 140 &&
                                     offsetof(TessivoRecorderSettings, splitBytes) == 144));

#undef TESSIVO_HOLDS

// The struct starts zeroed and carries the host's own structSize. Tessivo_GetRecorderStats copies
// it over the host's struct, so a different size here would replace the one the host set and spoil
// its next call with the same struct.
TessivoRecorderStats StatsFrom(const RecorderStats& stats, std::uint32_t structSize) {
    TessivoRecorderStats out{};
    out.structSize = structSize;
    out.videoFramesAccepted = stats.videoFramesAccepted;
    out.videoFramesDropped = stats.videoFramesDropped;
    out.audioSampleFramesAccepted = stats.audioSampleFramesAccepted;
    out.queuedFrames = stats.queue.queuedFrames;
    out.maxQueuedFrames = stats.queue.maxQueuedFrames;
    out.blockedMicroseconds = stats.blockedMicroseconds;
    out.encodedFrames = stats.progress.frames;
    out.encoderSpeedPermille = stats.progress.speedPermille;
    out.encoderKindInUse = stats.encoderKindInUse;
    out.outputBytes = stats.progress.outputBytes;
    out.partIndex = stats.partIndex;
    return out;
}

// The calling thread's last start, for a host that asks on the thread that started. Kept in
// place, so that remembering a refusal never needs memory: running out of it is one of them.
struct RememberedRefusal {
    // A thread that has not yet tried to start a recorder reads 0 and an empty reason.
    std::int32_t code = 0;
    char reason[1024] = {};
};
// One for each thread, so two threads starting recorders at once do not overwrite each other's
// answer.
thread_local RememberedRefusal lastRefusal;

// Runs inside the bad_alloc handler of Tessivo_StartRecorder as well, hence the view and the fixed
// buffer: building a string here could fail again.
void Remember(tessivo::RefusalCode code, std::string_view reason) noexcept {
    lastRefusal.code = static_cast<std::int32_t>(code);
    CopyText(reason, lastRefusal.reason, static_cast<std::int32_t>(sizeof lastRefusal.reason));
}

// A constant view, so the handlers for exhausted memory can report it without allocating.
constexpr std::string_view kOutOfResources =
    "memory, threads or descriptors ran out while the recorder was starting";

// The settings as the library reads them, or why it cannot read them at all.
tessivo::Refusal ReadableSettings(const TessivoRecorderSettings* settings) {
    // Must come first, as the next check reads through the pointer.
    if (settings == nullptr) {
        return tessivo::Refuse(tessivo::RefusalCode::Settings, "settings is NULL");
    }
    // Only structSize is read until it is known to cover the first layout. A host that left it at
    // 0 is refused here.
    if (settings->structSize < kFirstLayoutBytes) {
        return tessivo::Refuse(tessivo::RefusalCode::Settings,
                               "structSize is " + std::to_string(settings->structSize) +
                                   ": set it to sizeof(TessivoRecorderSettings), at least " +
                                   std::to_string(kFirstLayoutBytes) + " (the first layout)");
    }
    // An empty refusal lets the callers go on to dereference settings and read its fields.
    return {};
}

// The plan, then the session; the refusal of whichever refused.
void* StartPlanned(const TessivoRecorderSettings& settings, tessivo::Refusal& refusal) {
    // Control passes from the host's settings to a request, from the request to a plan, and from
    // the plan to a session. A refusal at the plan returns before any session exists, so there is
    // nothing to free.
    tessivo::RecorderRequest request = RequestFrom(settings);
    tessivo::RecorderPlan plan;
    refusal = tessivo::PlanRecording(request, plan);
    if (refusal.refused()) return nullptr;
    // The session has to run what the plan settled on, which may differ from what the host asked
    // for, so these three go back into the request before Start sees it.
    request.executablePath = plan.program;
    request.encoderKind = plan.encoderKind;
    request.encoderNote = plan.encoderNote;
    // Start's answer comes out through the captured refusal, while the returned pointer only tells
    // whether there is a session at all. Both have to be looked at.
    void* recorder = StartSession<tessivo::Recorder>(
        SessionFamily::Recorder,
        [&](tessivo::Recorder& session) { refusal = session.Start(request); });
    // Tested before the refusal: without a session the refusal may still be the plan's empty one,
    // and the host would get null with no reason. Building this string can itself throw;
    // Tessivo_StartRecorder then catches it and remembers the same code and text.
    if (recorder == nullptr) {
        refusal = tessivo::Refuse(tessivo::RefusalCode::Resources, std::string(kOutOfResources));
    } else if (refusal.refused()) {
        // The session exists although its start was refused. The host gets null and so could never
        // clean it; it has to be freed here.
        FreeSession(recorder);
        return nullptr;
    }
    return recorder;
}

// Remember and Answer cast the enum straight to the integer the host compares, so the header's
// constants must match value for value. A new code needs its line here too.
static_assert(
    TESSIVO_REFUSAL_NONE == std::int32_t(tessivo::RefusalCode::None) &&
    TESSIVO_REFUSAL_SETTINGS == std::int32_t(tessivo::RefusalCode::Settings) &&
    TESSIVO_REFUSAL_CONTAINER == std::int32_t(tessivo::RefusalCode::Container) &&
    TESSIVO_REFUSAL_FFMPEG_NOT_FOUND == std::int32_t(tessivo::RefusalCode::FFmpegNotFound) &&
    TESSIVO_REFUSAL_FFMPEG_NOT_STARTED == std::int32_t(tessivo::RefusalCode::FFmpegNotStarted) &&
    TESSIVO_REFUSAL_ENCODER_MISSING == std::int32_t(tessivo::RefusalCode::EncoderMissing) &&
    TESSIVO_REFUSAL_OUTPUT == std::int32_t(tessivo::RefusalCode::Output) &&
    TESSIVO_REFUSAL_RESOURCES == std::int32_t(tessivo::RefusalCode::Resources));

// A refusal as the exports answer it: the code, and the reason into the host's buffer.
std::int32_t Answer(std::int32_t code, std::string_view text, char* reason, std::int32_t capacity) {
    CopyText(text, reason, capacity);
    return code;
}
// For a code still in its enum form; the overload above serves the remembered code, which is
// already an integer.
std::int32_t Answer(tessivo::RefusalCode code, std::string_view text, char* reason,
                    std::int32_t capacity) {
    return Answer(static_cast<std::int32_t>(code), text, reason, capacity);
}

// Turns the host's handle into the recorder, asking for the recorder family alone. The result can
// be null, and each caller tests it before use, answering 0 or null.
tessivo::Recorder* RecorderOf(void* recorder) {
    return StateOf<tessivo::Recorder>(recorder, Families(SessionFamily::Recorder));
}

}  // namespace
}  // namespace tessivo::api

using namespace tessivo::api;

extern "C" {

TESSIVO_API void* Tessivo_StartRecorder(const TessivoRecorderSettings* settings) {
    try {
        tessivo::Refusal refusal = ReadableSettings(settings);
        // StartPlanned dereferences settings only when ReadableSettings did not refuse, which
        // rules out null.
        void* recorder = refusal.refused() ? nullptr : StartPlanned(*settings, refusal);
        // Remembered after a success too, so an earlier refusal on this thread does not linger.
        Remember(refusal.code, refusal.reason);
        return recorder;
    } catch (const std::bad_alloc&) {
        // The exception must not cross the C boundary into the host, so it becomes a null handle
        // with a remembered reason.
        Remember(tessivo::RefusalCode::Resources, kOutOfResources);
        return nullptr;
    }
}

TESSIVO_API std::int32_t Tessivo_CheckRecorderSettings(const TessivoRecorderSettings* settings,
                                                       char* reason, std::int32_t capacity) {
    try {
        // Answers straight into the host's buffer and leaves lastRefusal alone, so a check does
        // not disturb what Tessivo_GetLastRefusal reports. No session is started, and the program
        // found on the way is dropped.
        tessivo::Refusal refusal = ReadableSettings(settings);
        std::string program;
        if (!refusal.refused())
            refusal = tessivo::CheckWithoutFFmpeg(RequestFrom(*settings), program);
        return Answer(refusal.code, refusal.reason, reason, capacity);
    } catch (const std::bad_alloc&) {
        return Answer(tessivo::RefusalCode::Resources, kOutOfResources, reason, capacity);
    }
}

TESSIVO_API std::int32_t Tessivo_GetLastRefusal(char* reason, std::int32_t capacity) {
    // Reading does not clear it: asking twice gives the same answer until this thread's next
    // start.
    return Answer(lastRefusal.code, lastRefusal.reason, reason, capacity);
}

TESSIVO_API std::uint8_t Tessivo_RecordVideoFrame(void* recorder, const void* rgba,
                                                  std::int64_t timestampUs) {
    tessivo::Recorder* session = RecorderOf(recorder);
    return Result(session != nullptr && session->RecordVideoFrame(rgba, timestampUs));
}

TESSIVO_API void* Tessivo_BorrowVideoFrame(void* recorder) {
    tessivo::Recorder* session = RecorderOf(recorder);
    // Null stands both for a handle that is no recorder and for a session that gave no frame, so
    // the host must test it before writing.
    return session != nullptr ? session->BorrowVideoFrame() : nullptr;
}

TESSIVO_API std::uint8_t Tessivo_SubmitVideoFrame(void* recorder, void* frame,
                                                  std::int64_t timestampUs) {
    tessivo::Recorder* session = RecorderOf(recorder);
    return Result(session != nullptr && session->SubmitVideoFrame(frame, timestampUs));
}

TESSIVO_API std::uint8_t Tessivo_RecordAudio(void* recorder, const float* samples,
                                             std::int32_t sampleFrames, std::int64_t timestampUs) {
    // Track 0 through the same path, so both exports follow the same rules.
    return Tessivo_RecordAudioTrack(recorder, 0, samples, sampleFrames, timestampUs);
}

TESSIVO_API std::uint8_t Tessivo_RecordAudioTrack(void* recorder, std::int32_t track,
                                                  const float* samples, std::int32_t sampleFrames,
                                                  std::int64_t timestampUs) {
    tessivo::Recorder* session = RecorderOf(recorder);
    return Result(session != nullptr &&
                  session->RecordAudio(track, samples, sampleFrames, timestampUs));
}

TESSIVO_API std::uint8_t Tessivo_GetRecorderStats(void* recorder, TessivoRecorderStats* stats) {
    const tessivo::Recorder* session = RecorderOf(recorder);
    // structSize is the host's input as well as part of the output: it must be set before the
    // call, and 0 is refused.
    if (session == nullptr || stats == nullptr || stats->structSize == 0) return 0;
    // On x64 a structSize of 72 receives everything before partIndex. One of 96 receives the 80
    // bytes known here and keeps its last 16 as they were.
    const TessivoRecorderStats filled = StatsFrom(session->Stats(), stats->structSize);
    // A host built against an older, shorter layout gets only the fields it knows.
    std::memcpy(stats, &filled, std::min<std::size_t>(stats->structSize, sizeof filled));
    return 1;
}

TESSIVO_API std::uint8_t Tessivo_PauseRecorder(void* recorder, std::uint8_t paused) {
    tessivo::Recorder* session = RecorderOf(recorder);
    // Any non-zero byte asks for a pause, 0 for its end.
    return Result(session != nullptr && session->Pause(HostFlag(paused)));
}

TESSIVO_API std::uint8_t Tessivo_AddChapter(void* recorder, const char* name) {
    tessivo::Recorder* session = RecorderOf(recorder);
    if (session == nullptr) return 0;
    try {
        // A null name reaches the session as an empty one. Running out of memory is answered with
        // 0, the same as a refusal by the session.
        return Result(session->AddChapter(HostString(name)));
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

TESSIVO_API void Tessivo_CleanRecorder(void* recorder) { FreeSession(recorder); }

TESSIVO_API std::uint8_t Tessivo_SaveReplay(void* recorder, const char* path) {
    tessivo::Recorder* session = RecorderOf(recorder);
    if (session == nullptr) return 0;
    try {
        // A null path arrives as an empty one, and 0 again covers both a refusal and exhausted
        // memory; neither touches lastRefusal.
        return Result(session->SaveReplay(HostString(path)));
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

}  // extern "C"
