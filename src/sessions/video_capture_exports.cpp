// The exported names of the video session's operations; each only forwards.
#include "engine/host_string.h"
#include "sessions/screenshot_session.h"
#include "sessions/video_capture_session.h"
#include "sessions/video_streaming.h"
#include "tessivo/tessivo.h"

namespace {

using tessivo::VideoCaptureSession;

// An unchecked cast: the pointer must lead to a VideoCaptureSession, because the write functions
// read the frame size and the job straight from that record.
VideoCaptureSession* AsVideo(void* session) { return static_cast<VideoCaptureSession*>(session); }

// The frame carries no length. The session's own frameBytes, fixed at the start, decides how much
// is read, so the host's buffer must hold at least width * height * 4 bytes: 16 for a 2 by 2
// frame.
std::uint8_t WriteFrame(void* session, const void* frame) {
    return tessivo::WriteFrame(AsVideo(session), frame) ? 1 : 0;
}

// Sends the same picture count times, for a host that has to fill several frame slots with one
// image. A count of 0 or less writes nothing and still gives 1.
std::uint8_t WriteFrames(void* session, const void* frame, std::int32_t count) {
    return tessivo::WriteFrameRepeated(AsVideo(session), frame, count) ? 1 : 0;
}

// The four clean exports share this because every video starter makes the same kind of record.
void Clean(void* session) { tessivo::CleanVideoSession(AsVideo(session)); }

// Gathers the arguments that the video starters have in common. Codec, frame rate and bit rate
// stay outside, since they differ from one starter to the next.
tessivo::VideoSessionRequest Request(std::int32_t width, std::int32_t height,
                                     std::uint8_t flipVertical, std::uint8_t flipHorizontal,
                                     std::int32_t auxValue1, std::int32_t auxValue2,
                                     const char* outputPath, const char* executablePath) {
    // The values are matched by position, so their order must follow the fields of
    // VideoSessionRequest. Swapping two neighbours of the same type, such as width and height,
    // would still compile. Any nonzero flip byte counts as true. Both paths are held as
    // string_view, so the request does not own their text and must not outlive it.
    return {width,
            height,
            flipVertical != 0,
            flipHorizontal != 0,
            auxValue1,
            auxValue2,
            tessivo::HostString(outputPath),
            tessivo::HostString(executablePath)};
}

}  // namespace

extern "C" {

// The only video starter here that lets the host choose the encoder; the others fix their codec.
TESSIVO_API void* Tessivo_StartVodCapture(std::int32_t encoderKind, std::int32_t width,
                                          std::int32_t height, std::int32_t videoBitrateKbps,
                                          std::int32_t frameRate, std::uint8_t flipVertical,
                                          std::uint8_t flipHorizontal, std::int32_t auxValue1,
                                          std::int32_t auxValue2, const char* outputPath,
                                          const char* executablePath) {
    auto request = Request(width, height, flipVertical, flipHorizontal, auxValue1, auxValue2,
                           outputPath, executablePath);
    // The argument order changes here: the host passes the bit rate and frame rate after the size,
    // while the starter takes them right after the encoder kind.
    return tessivo::StartVodCapture(encoderKind, videoBitrateKbps, frameRate, request);
}

// Parameters 7 and 8 only hold their places: this starter keeps no host values.
TESSIVO_API void* Tessivo_StartVodStreaming(std::int32_t width, std::int32_t height,
                                            std::int32_t videoBitrateKbps, std::int32_t frameRate,
                                            std::uint8_t flipVertical, std::uint8_t flipHorizontal,
                                            std::int32_t, std::int32_t, const char* outputPath,
                                            const char* executablePath) {
    // Zeros fill the two auxiliary fields, because the host's values for them are not taken by
    // this starter.
    auto request =
        Request(width, height, flipVertical, flipHorizontal, 0, 0, outputPath, executablePath);
    // Bit rate comes before frame rate. Both are std::int32_t, so the compiler would not notice an
    // exchange.
    return tessivo::StartVodStreaming(videoBitrateKbps, frameRate, request);
}

// Parameter 3 only holds its place: this starter takes no bit rate.
TESSIVO_API void* Tessivo_StartLiveCapture(std::int32_t width, std::int32_t height, std::int32_t,
                                           std::int32_t frameRate, std::uint8_t flipVertical,
                                           std::uint8_t flipHorizontal, std::int32_t auxValue1,
                                           std::int32_t auxValue2, const char* outputPath,
                                           const char* executablePath) {
    auto request = Request(width, height, flipVertical, flipHorizontal, auxValue1, auxValue2,
                           outputPath, executablePath);
    // Only the frame rate goes along with the request; quality comes from the fixed crf of the
    // starter.
    return tessivo::StartLiveCapture(frameRate, request);
}

// Takes neither a frame rate nor a bit rate, since each frame fed becomes a picture of its own.
TESSIVO_API void* Tessivo_StartScreenshot(std::int32_t width, std::int32_t height,
                                          std::uint8_t flipVertical, std::uint8_t flipHorizontal,
                                          std::int32_t auxValue1, std::int32_t auxValue2,
                                          const char* outputPath, const char* executablePath) {
    auto request = Request(width, height, flipVertical, flipHorizontal, auxValue1, auxValue2,
                           outputPath, executablePath);
    return tessivo::StartScreenshot(request);
}

// The four single-frame names run the same code and differ only in name, so a change to WriteFrame
// reaches all of them.
TESSIVO_API std::uint8_t Tessivo_CaptureVodFrame(void* session, const void* frame) {
    return WriteFrame(session, frame);
}
TESSIVO_API std::uint8_t Tessivo_CaptureLiveFrame(void* session, const void* frame) {
    return WriteFrame(session, frame);
}
TESSIVO_API std::uint8_t Tessivo_StreamVodFrame(void* session, const void* frame) {
    return WriteFrame(session, frame);
}
TESSIVO_API std::uint8_t Tessivo_CaptureScreenshot(void* session, const void* frame) {
    return WriteFrame(session, frame);
}

// The repeated forms exist for the capture and streaming names; there is none for screenshots.
TESSIVO_API std::uint8_t Tessivo_CaptureVodFrames(void* session, const void* frame,
                                                  std::int32_t count) {
    return WriteFrames(session, frame, count);
}
TESSIVO_API std::uint8_t Tessivo_CaptureLiveFrames(void* session, const void* frame,
                                                   std::int32_t count) {
    return WriteFrames(session, frame, count);
}
TESSIVO_API std::uint8_t Tessivo_StreamVodFrames(void* session, const void* frame,
                                                 std::int32_t count) {
    return WriteFrames(session, frame, count);
}

// Any of these four names can free a session from any of the four video starters, as they all end
// in the same call.
TESSIVO_API void Tessivo_CleanVodCapture(void* session) { Clean(session); }
TESSIVO_API void Tessivo_CleanVodStreaming(void* session) { Clean(session); }
TESSIVO_API void Tessivo_CleanLiveCapture(void* session) { Clean(session); }
TESSIVO_API void Tessivo_CleanScreenshot(void* session) { Clean(session); }

}  // extern "C"
