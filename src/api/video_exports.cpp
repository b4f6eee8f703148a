// The video family: four starters, the frame writes under their names, and the video cleans.
#include "api/host_string.h"
#include "api/session_record.h"
#include "sessions/screenshot_session.h"
#include "sessions/streaming_starters.h"
#include "sessions/video_capture_session.h"
#include "tessivo/tessivo.h"

namespace tessivo::api {
namespace {

// Gathers the raw C arguments into the one request that all four starters hand on. What differs
// between the starters, such as the encoder kind, bit rate and frame rate, stays out of it and
// travels beside it.
VideoSessionRequest Request(std::int32_t width, std::int32_t height, std::uint8_t flipVertical,
                            std::uint8_t flipHorizontal, std::int32_t auxValue1,
                            std::int32_t auxValue2, const char* outputPath,
                            const char* executablePath) {
    // The values are matched by position, so this order has to follow the request's own. Width and
    // height are both 32-bit integers, as are the two aux values, so a swapped pair would still
    // compile.
    return {width,     height,    HostFlag(flipVertical), HostFlag(flipHorizontal),
            auxValue1, auxValue2, HostString(outputPath), HostString(executablePath)};
}

// Fixes the record type and the family for all four starters, so that each export supplies only
// the call that is its own. VideoOf looks sessions up under the same type and family, so the two
// have to change together. Because of noexcept, an exception that got this far would end the
// process instead of unwinding into the host.
template <typename Start>
void* StartVideo(Start&& start) noexcept {
    return StartSession<VideoCaptureSession>(SessionFamily::Video, std::forward<Start>(start));
}

// Asks for the video family alone. The result can be null, so callers test it before they
// dereference it.
VideoCaptureSession* VideoOf(void* session) {
    return StateOf<VideoCaptureSession>(session, Families(SessionFamily::Video));
}

// The null test comes first and && stops there, so WriteFrame is never given a reference made from
// a null pointer. A session that is not found and a write that fails give the host the same
// answer.
std::uint8_t SendFrame(void* session, const void* frame) {
    VideoCaptureSession* video = VideoOf(session);
    return Result(video != nullptr && WriteFrame(*video, frame));
}

// Follows the same path as SendFrame, with the count handed on as the host gave it.
std::uint8_t SendFrameRepeated(void* session, const void* frame, std::int32_t count) {
    VideoCaptureSession* video = VideoOf(session);
    return Result(video != nullptr && WriteFrameRepeated(*video, frame, count));
}

}  // namespace
}  // namespace tessivo::api

using namespace tessivo::api;

extern "C" {

TESSIVO_API TessivoSession* Tessivo_StartVodCapture(
    std::int32_t encoderKind, std::int32_t width, std::int32_t height,
    std::int32_t videoBitrateKbps, std::int32_t frameRate, std::uint8_t flipVertical,
    std::uint8_t flipHorizontal, std::int32_t auxValue1, std::int32_t auxValue2,
    const char* outputPath, const char* executablePath) {
    auto request = Request(width, height, flipVertical, flipHorizontal, auxValue1, auxValue2,
                           outputPath, executablePath);
    // The lambda holds the request and the parameters by reference, so it has to run before this
    // function returns.
    return StartVideo([&](tessivo::VideoCaptureSession& session) {
        tessivo::StartVodCapture(session, encoderKind, videoBitrateKbps, frameRate, request);
    });
}

// Parameters 7 and 8 only hold their places: this starter keeps no host values.
TESSIVO_API TessivoSession* Tessivo_StartVodStreaming(
    std::int32_t width, std::int32_t height, std::int32_t videoBitrateKbps, std::int32_t frameRate,
    std::uint8_t flipVertical, std::uint8_t flipHorizontal, std::int32_t, std::int32_t,
    const char* outputPath, const char* executablePath) {
    // The two zeros fill the aux places: a host that passes 5 and 9 there still gets a request
    // with 0 and 0.
    auto request =
        Request(width, height, flipVertical, flipHorizontal, 0, 0, outputPath, executablePath);
    return StartVideo([&](tessivo::VideoCaptureSession& session) {
        tessivo::StartVodStreaming(session, videoBitrateKbps, frameRate, request);
    });
}

// Parameter 3 only holds its place: this starter takes no bit rate.
TESSIVO_API TessivoSession* Tessivo_StartLiveCapture(
    std::int32_t width, std::int32_t height, std::int32_t, std::int32_t frameRate,
    std::uint8_t flipVertical, std::uint8_t flipHorizontal, std::int32_t auxValue1,
    std::int32_t auxValue2, const char* outputPath, const char* executablePath) {
    auto request = Request(width, height, flipVertical, flipHorizontal, auxValue1, auxValue2,
                           outputPath, executablePath);
    // With 1920, 1080, 8000 and 30 as the first four arguments, 8000 is dropped and 30 arrives as
    // the frame rate.
    return StartVideo([&](tessivo::VideoCaptureSession& session) {
        tessivo::StartLiveCapture(session, frameRate, request);
    });
}

// Takes neither a frame rate nor a bit rate, so the request alone carries its settings. The
// session is still of the video family, and its picture goes through SendFrame like any other
// frame.
TESSIVO_API TessivoSession* Tessivo_StartScreenshot(std::int32_t width, std::int32_t height,
                                                    std::uint8_t flipVertical,
                                                    std::uint8_t flipHorizontal,
                                                    std::int32_t auxValue1, std::int32_t auxValue2,
                                                    const char* outputPath,
                                                    const char* executablePath) {
    auto request = Request(width, height, flipVertical, flipHorizontal, auxValue1, auxValue2,
                           outputPath, executablePath);
    return StartVideo(
        [&](tessivo::VideoCaptureSession& session) { tessivo::StartScreenshot(session, request); });
}

// This and the next three exports do the same work: what happens to a frame depends on the
// session, not on the name it is sent under. A change for one name alone must not be made in
// SendFrame.
TESSIVO_API std::uint8_t Tessivo_CaptureVodFrame(TessivoSession* session, const void* frame) {
    return SendFrame(session, frame);
}
TESSIVO_API std::uint8_t Tessivo_CaptureLiveFrame(TessivoSession* session, const void* frame) {
    return SendFrame(session, frame);
}
TESSIVO_API std::uint8_t Tessivo_StreamVodFrame(TessivoSession* session, const void* frame) {
    return SendFrame(session, frame);
}
TESSIVO_API std::uint8_t Tessivo_CaptureScreenshot(TessivoSession* session, const void* frame) {
    return SendFrame(session, frame);
}

// The plural exports take a single frame pointer and a count, not an array of frames. Screenshots
// have no such form.
TESSIVO_API std::uint8_t Tessivo_CaptureVodFrames(TessivoSession* session, const void* frame,
                                                  std::int32_t count) {
    return SendFrameRepeated(session, frame, count);
}
TESSIVO_API std::uint8_t Tessivo_CaptureLiveFrames(TessivoSession* session, const void* frame,
                                                   std::int32_t count) {
    return SendFrameRepeated(session, frame, count);
}
TESSIVO_API std::uint8_t Tessivo_StreamVodFrames(TessivoSession* session, const void* frame,
                                                 std::int32_t count) {
    return SendFrameRepeated(session, frame, count);
}

// Every clean frees a session of any family.
TESSIVO_API void Tessivo_CleanVodCapture(TessivoSession* session) { FreeSession(session); }
TESSIVO_API void Tessivo_CleanVodStreaming(TessivoSession* session) { FreeSession(session); }
TESSIVO_API void Tessivo_CleanLiveCapture(TessivoSession* session) { FreeSession(session); }
TESSIVO_API void Tessivo_CleanScreenshot(TessivoSession* session) { FreeSession(session); }

}  // extern "C"
