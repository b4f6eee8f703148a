// The one-shot family: four starters that return once FFmpeg has ended, and the process cleans.
#include "api/host_string.h"
#include "api/session_record.h"
#include "jobs/file_restream_job.h"
#include "jobs/frame_extract_job.h"
#include "jobs/muxing_job.h"
#include "jobs/process_session.h"
#include "jobs/sequence_encode_job.h"
#include "tessivo/tessivo.h"

using namespace tessivo::api;
using tessivo::ProcessSession;

namespace {

// Whether FFmpeg started is not the starter's to report: a session comes back either way.
template <typename Request>
void* StartOneShot(void (*run)(ProcessSession&, const Request&), const Request& request) noexcept {
    // The request is a temporary of the calling starter. It outlives this call because
    // StartSession invokes the lambda at once, but a reference to it kept in the session would
    // dangle afterwards. StartSession turns std::bad_alloc into null; since this function is
    // noexcept too, another exception leaving `run` would end the program.
    return StartSession<ProcessSession>(SessionFamily::OneShot,
                                        [&](ProcessSession& session) { run(session, request); });
}

}  // namespace

extern "C" {

// The first argument is unnamed and not read. Its slot has to stay, or the later arguments would
// shift for hosts that call with this signature.
TESSIVO_API TessivoSession* Tessivo_StartMuxingProcess(
    std::int32_t /*reserved*/, std::int32_t videoBitrateKbps, const char* outputPath,
    const char* primaryInput, const char* secondInput, const char* executablePath,
    std::uint8_t flvOutput) {
    // The request type is deduced from both the function and the braces, so the two must name the
    // same one. Its four texts are matched by position alone: swapping the output path with an
    // input still compiles.
    return StartOneShot(tessivo::StartMuxingProcess,
                        tessivo::MuxingRequest{videoBitrateKbps, HostString(outputPath),
                                               HostString(primaryInput), HostString(secondInput),
                                               HostString(executablePath), HostFlag(flvOutput)});
}

TESSIVO_API TessivoSession* Tessivo_StartSeqEncodeProcess(std::int32_t encoderKind,
                                                          std::int32_t inputFrameRate,
                                                          const char* outputPath,
                                                          const char* inputPattern,
                                                          const char* executablePath) {
    // Kind and frame rate are both 32-bit integers, so their order here must follow the request's
    // members; the compiler would not notice a swap.
    return StartOneShot(
        tessivo::StartSeqEncodeProcess,
        tessivo::SequenceEncodeRequest{encoderKind, inputFrameRate, HostString(outputPath),
                                       HostString(inputPattern), HostString(executablePath)});
}

TESSIVO_API TessivoSession* Tessivo_StartExtractProcess(std::int32_t offsetSeconds,
                                                        std::int32_t width, std::int32_t height,
                                                        const char* outputPath,
                                                        const char* inputPath,
                                                        const char* executablePath) {
    // Values go in by position: an offset of 5 with a 640 by 360 size becomes {5, 640, 360, ...}.
    return StartOneShot(
        tessivo::StartExtractProcess,
        tessivo::FrameExtractRequest{offsetSeconds, width, height, HostString(outputPath),
                                     HostString(inputPath), HostString(executablePath)});
}

TESSIVO_API TessivoSession* Tessivo_StartLiveStreamProcess_Deprecated(const char* outputPath,
                                                                      const char* inputPath,
                                                                      const char* executablePath) {
    // A null path reaches the job as an empty text, as HostString maps both to the same view.
    return StartOneShot(tessivo::StartFileRestreamProcess,
                        tessivo::FileRestreamRequest{HostString(outputPath), HostString(inputPath),
                                                     HostString(executablePath)});
}

// Every clean frees a session of any family.
TESSIVO_API void Tessivo_CleanMuxingProcess(TessivoSession* session) { FreeSession(session); }
TESSIVO_API void Tessivo_CleanSeqEncodeProcess(TessivoSession* session) { FreeSession(session); }
TESSIVO_API void Tessivo_CleanExtractProcess(TessivoSession* session) { FreeSession(session); }
// A null pointer is ignored. After a clean the host must drop its pointer, since the freed mark is
// recognised only until that memory is used again.
TESSIVO_API void Tessivo_CleanLiveStreamProcess_Deprecated(TessivoSession* session) {
    FreeSession(session);
}

}  // extern "C"
