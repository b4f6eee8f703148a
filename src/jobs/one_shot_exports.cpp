// The exported names of the one-shot jobs; each only forwards.
#include "engine/host_string.h"
#include "jobs/file_restream_job.h"
#include "jobs/frame_extract_job.h"
#include "jobs/muxing_job.h"
#include "jobs/process_session.h"
#include "jobs/sequence_encode_job.h"
#include "tessivo/tessivo.h"

namespace {

using tessivo::HostString;

// The cast checks nothing, so the pointer must be a ProcessSession or null, which
// CleanProcessSession ignores.
void Clean(void* session) {
    tessivo::CleanProcessSession(static_cast<tessivo::ProcessSession*>(session));
}

}  // namespace

extern "C" {

// The first parameter is unnamed and never read, but it holds a place in the argument list, so a
// caller must still pass it.
TESSIVO_API void* Tessivo_StartMuxingProcess(std::int32_t /*reserved*/,
                                             std::int32_t videoBitrateKbps, const char* outputPath,
                                             const char* primaryInput, const char* secondInput,
                                             const char* executablePath, std::uint8_t flvOutput) {
    // The braces fill MuxingRequest by position, so the values must follow its field order; four
    // neighbouring fields are string views, and swapping two would still compile. Any nonzero
    // flvOutput, 1 or 255 alike, picks the fixed FLV command, which does not use the bitrate.
    return tessivo::StartMuxingProcess({videoBitrateKbps, HostString(outputPath),
                                        HostString(primaryInput), HostString(secondInput),
                                        HostString(executablePath), flvOutput != 0});
}

TESSIVO_API void* Tessivo_StartSeqEncodeProcess(std::int32_t encoderKind,
                                                std::int32_t inputFrameRate, const char* outputPath,
                                                const char* inputPattern,
                                                const char* executablePath) {
    return tessivo::StartSeqEncodeProcess({encoderKind, inputFrameRate, HostString(outputPath),
                                           HostString(inputPattern), HostString(executablePath)});
}

TESSIVO_API void* Tessivo_StartExtractProcess(std::int32_t offsetSeconds, std::int32_t width,
                                              std::int32_t height, const char* outputPath,
                                              const char* inputPath, const char* executablePath) {
    // With 5, 320 and 240 the command asks for -ss 5 and -s 320x240; a width or height of 0 goes
    // to FFmpeg as written.
    return tessivo::StartExtractProcess({offsetSeconds, width, height, HostString(outputPath),
                                         HostString(inputPath), HostString(executablePath)});
}

TESSIVO_API void* Tessivo_StartLiveStreamProcess_Deprecated(const char* outputPath,
                                                            const char* inputPath,
                                                            const char* executablePath) {
    // The request is a temporary that lasts until the call ends; the starter's lambda holds it by
    // reference but runs within that call.
    return tessivo::StartFileRestreamProcess(
        {HostString(outputPath), HostString(inputPath), HostString(executablePath)});
}

TESSIVO_API void Tessivo_CleanMuxingProcess(void* session) { Clean(session); }
TESSIVO_API void Tessivo_CleanSeqEncodeProcess(void* session) { Clean(session); }
TESSIVO_API void Tessivo_CleanExtractProcess(void* session) { Clean(session); }
TESSIVO_API void Tessivo_CleanLiveStreamProcess_Deprecated(void* session) { Clean(session); }

}  // extern "C"
