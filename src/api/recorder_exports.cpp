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
#include "engine/ffmpeg_search.h"
#include "recorder/plan/encoder_probe.h"
#include "recorder/plan/recorder_kinds.h"
#include "recorder/recorder.h"
#include "tessivo/tessivo.h"

namespace tessivo::api {
namespace {

// The first layout ends where the second's first field starts.
constexpr std::size_t kFirstLayoutBytes = offsetof(TessivoRecorderSettings, keyframeIntervalMs);

// Whether a host's settings of `structSize` bytes hold the field at `offset` of `size` bytes. A
// field past the host's layout keeps its default, as a zero-filled one would.
constexpr bool Holds(std::uint32_t structSize, std::size_t offset, std::size_t size) {
    return structSize >= offset + size;
}
#define TESSIVO_HOLDS(settings, field) \
    Holds((settings).structSize, offsetof(TessivoRecorderSettings, field), sizeof((settings).field))

// The fields of the host's layout; a host built against a later one passes a larger structSize,
// and the fields added after these are not read.
RecorderRequest RequestFrom(const TessivoRecorderSettings& settings) {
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
    return request;
}

#undef TESSIVO_HOLDS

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
    return out;
}

// The program a recording runs: the host's, or the one the search finds.
bool ChooseProgram(const RecorderRequest& request, std::string& program) {
    program = request.executablePath;
    return !program.empty() || FindFFmpeg(program);
}

std::string KindNote(std::int32_t asked, std::int32_t used, const std::string& reason) {
    std::string note = "Tessivo: encoder kind " + std::to_string(asked) + " cannot encode here";
    note += used >= 0 ? ", recording with kind " + std::to_string(used) + " instead" : "";
    note += ". FFmpeg said:\n" + reason + "\n";
    return note;
}

// The kind that encodes here: the host's, or for a kind whose device may be missing and whose
// probe says it is, the fallback (probed in turn when it needs a device too). Nothing when
// neither encodes. A program that could not be run at all decides nothing: the recording starts
// as asked and its writes report 0, as for any FFmpeg that did not start.
std::optional<std::int32_t> ChooseKind(const std::string& program, const RecorderRequest& request,
                                       std::string& note) {
    const std::int32_t asked = request.encoderKind;
    const bool records = !request.outputPath.empty() || request.replaySeconds > 0;
    if (!HasVideo(request) || !records || !RecorderKindOf(asked).needsDevice) {
        return asked;
    }
    const ProbeAnswer answer = ProbeEncoder(program, asked);
    if (answer.encodes || !answer.ran) return asked;
    const std::int32_t fallback = request.fallbackEncoderKind;
    if (fallback < 0) return std::nullopt;
    if (RecorderKindOf(fallback).needsDevice && !ProbeEncoder(program, fallback).encodes) {
        return std::nullopt;
    }
    note = KindNote(asked, RecorderKindOf(fallback).kind, answer.reason);
    return fallback;
}

RecorderSession* RecorderOf(void* recorder) {
    return StateOf<RecorderSession>(recorder, Families(SessionFamily::Recorder));
}

}  // namespace
}  // namespace tessivo::api

using namespace tessivo::api;

extern "C" {

TESSIVO_API void* Tessivo_StartRecorder(const TessivoRecorderSettings* settings) {
    if (settings == nullptr || settings->structSize < kFirstLayoutBytes) return nullptr;
    try {
        tessivo::RecorderRequest request = RequestFrom(*settings);
        if (!tessivo::IsAcceptableRecording(request)) return nullptr;
        std::string program;
        if (!ChooseProgram(request, program)) return nullptr;
        request.executablePath = program;
        std::string note;
        const std::optional<std::int32_t> kind = ChooseKind(program, request, note);
        if (!kind) return nullptr;
        request.encoderKind = *kind;
        request.encoderNote = note;
        // A fallback must suit the replay as the kind asked for did.
        if (!tessivo::IsAcceptableRecording(request)) return nullptr;
        return StartSession<tessivo::RecorderSession>(
            SessionFamily::Recorder,
            [&](tessivo::RecorderSession& recorder) { tessivo::StartRecorder(recorder, request); });
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

TESSIVO_API std::uint8_t Tessivo_RecordVideoFrame(void* recorder, const void* rgba,
                                                  std::int64_t timestampUs) {
    tessivo::RecorderSession* session = RecorderOf(recorder);
    return Result(session != nullptr && tessivo::RecordVideoFrame(*session, rgba, timestampUs));
}

TESSIVO_API std::uint8_t Tessivo_RecordAudio(void* recorder, const float* samples,
                                             std::int32_t sampleFrames, std::int64_t timestampUs) {
    return Tessivo_RecordAudioTrack(recorder, 0, samples, sampleFrames, timestampUs);
}

TESSIVO_API std::uint8_t Tessivo_RecordAudioTrack(void* recorder, std::int32_t track,
                                                  const float* samples, std::int32_t sampleFrames,
                                                  std::int64_t timestampUs) {
    tessivo::RecorderSession* session = RecorderOf(recorder);
    return Result(session != nullptr &&
                  tessivo::RecordAudio(*session, track, samples, sampleFrames, timestampUs));
}

TESSIVO_API std::uint8_t Tessivo_GetRecorderStats(void* recorder, TessivoRecorderStats* stats) {
    const tessivo::RecorderSession* session = RecorderOf(recorder);
    if (session == nullptr || stats == nullptr || stats->structSize == 0) return 0;
    const TessivoRecorderStats filled = StatsFrom(tessivo::StatsOf(*session), stats->structSize);
    // A host built against an older, shorter layout gets only the fields it knows.
    std::memcpy(stats, &filled, std::min<std::size_t>(stats->structSize, sizeof filled));
    return 1;
}

TESSIVO_API void Tessivo_CleanRecorder(void* recorder) { FreeSession(recorder); }

TESSIVO_API std::uint8_t Tessivo_SaveReplay(void* recorder, const char* path) {
    tessivo::RecorderSession* session = RecorderOf(recorder);
    if (session == nullptr) return 0;
    try {
        return Result(tessivo::SaveRecorderReplay(*session, HostString(path)));
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

}  // extern "C"
