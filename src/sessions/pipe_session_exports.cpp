// The exported names of the audio capture and the live relay; each only forwards.
#include "engine/host_string.h"
#include "sessions/audio_capture_session.h"
#include "sessions/live_relay_session.h"
#include "sessions/pipe_session.h"
#include "tessivo/tessivo.h"

namespace {

using tessivo::HostString;
using tessivo::PipeSession;

// The cast checks nothing at run time: the pointer must lead to a PipeSession, or the callee reads
// another record's memory through this type.
PipeSession* AsPipe(void* session) { return static_cast<PipeSession*>(session); }

// Audio capture and the live relay share one record type, so a single clean serves both of the
// exported names below.
void Clean(void* session) { tessivo::CleanPipeSession(AsPipe(session)); }

}  // namespace

extern "C" {

TESSIVO_API void* Tessivo_StartAudioCapture(std::int32_t audioSampleRate, const char* outputPath,
                                            const char* executablePath) {
    // The sample rate passes through as given; nothing is checked at this layer.
    return tessivo::StartAudioCapture(audioSampleRate, HostString(outputPath),
                                      HostString(executablePath));
}

TESSIVO_API std::uint8_t Tessivo_CaptureAudioFrame(void* session, const void* samples) {
    // A bool becomes exactly 1 or 0, which gives C hosts a result of fixed width.
    return tessivo::WriteAudioChunk(AsPipe(session), samples) ? 1 : 0;
}

TESSIVO_API void Tessivo_CleanAudioCapture(void* session) { Clean(session); }
TESSIVO_API void Tessivo_CleanLiveStreaming(void* session) { Clean(session); }

TESSIVO_API void* Tessivo_StartLiveStreaming(const char* outputPath, const char* executablePath) {
    return tessivo::StartLiveRelay(HostString(outputPath), HostString(executablePath));
}

TESSIVO_API std::uint8_t Tessivo_SendLiveVideo(void* session, const char* filePath) {
    // One call covers a whole file, so 1 means that all of its bytes were taken.
    return tessivo::SendFile(AsPipe(session), HostString(filePath)) ? 1 : 0;
}

}  // extern "C"
