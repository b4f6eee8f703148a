// The byte-stream families: audio capture and the live relay, their writes and their cleans.
#include "api/host_string.h"
#include "api/session_record.h"
#include "sessions/audio_capture_session.h"
#include "sessions/live_relay_session.h"
#include "tessivo/tessivo.h"

using namespace tessivo::api;
using tessivo::PipeSession;

namespace {

// Both families keep their state as a PipeSession, so this mask decides who may write. A null
// handle, one still carrying the freed mark, or a video, one-shot or recorder session yields null,
// which the writers below turn into 0.
PipeSession* ByteStreamOf(void* session) {
    return StateOf<PipeSession>(session, kByteStreamFamilies);
}

}  // namespace

extern "C" {

TESSIVO_API TessivoSession* Tessivo_StartAudioCapture(std::int32_t audioSampleRate,
                                                      const char* outputPath,
                                                      const char* executablePath) {
    // StartSession runs the lambda before it returns, so capturing the parameters by reference
    // holds. The HostString views still point into the host's memory: text needed after this call
    // has to be copied by then.
    return StartSession<PipeSession>(SessionFamily::Audio, [&](PipeSession& session) {
        tessivo::StartAudioCapture(session, audioSampleRate, HostString(outputPath),
                                   HostString(executablePath));
    });
}

// No length is passed, so the size of a chunk must already be settled between the host and
// WriteAudioChunk.
TESSIVO_API std::uint8_t Tessivo_CaptureAudioFrame(TessivoSession* session, const void* samples) {
    PipeSession* audio = ByteStreamOf(session);
    return Result(audio != nullptr && tessivo::WriteAudioChunk(*audio, samples));
}

// Every clean frees a session of any family.
TESSIVO_API void Tessivo_CleanAudioCapture(TessivoSession* session) { FreeSession(session); }
TESSIVO_API void Tessivo_CleanLiveStreaming(TessivoSession* session) { FreeSession(session); }

TESSIVO_API TessivoSession* Tessivo_StartLiveStreaming(const char* outputPath,
                                                       const char* executablePath) {
    return StartSession<PipeSession>(SessionFamily::Relay, [&](PipeSession& session) {
        tessivo::StartLiveRelay(session, HostString(outputPath), HostString(executablePath));
    });
}

TESSIVO_API std::uint8_t Tessivo_SendLiveVideo(TessivoSession* session, const char* filePath) {
    PipeSession* relay = ByteStreamOf(session);
    // The null test must come first: && then skips the dereference for a refused handle.
    return Result(relay != nullptr && tessivo::SendFile(*relay, HostString(filePath)));
}

}  // extern "C"
