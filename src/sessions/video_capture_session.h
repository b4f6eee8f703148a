// The video session: raw RGBA frames from the host into FFmpeg's standard input.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "engine/encoder_job.h"
#include "engine/launcher.h"

namespace tessivo {

inline constexpr std::int64_t kNoFrameSize = -1;

// The state of a session from any of the four video starters.
struct VideoCaptureSession {
    std::unique_ptr<EncoderJob> job = std::make_unique<EncoderJob>();
    // Frames the pipe has taken; wraps rather than overflows, and nothing reads it.
    std::int32_t framesWritten = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    // width * height * 4, decided at start: kNoFrameSize for a negative width or height, or for
    // a frame larger than one write can send, so that every write of such a session is refused.
    std::int64_t frameBytes = 0;
    // Kept as the host gave them; after the start only the job's filter uses the flips.
    std::uint8_t flipVertical = 0;
    std::uint8_t flipHorizontal = 0;
    std::int32_t auxValue1 = 0;
    std::int32_t auxValue2 = 0;
};

// What every video starter takes from the host apart from its codec settings.
struct VideoSessionRequest {
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool flipVertical = false;
    bool flipHorizontal = false;
    std::int32_t auxValue1 = 0;
    std::int32_t auxValue2 = 0;
    std::string_view outputPath;
    std::string_view executablePath;
};

// Fills a new session for the request: its job reads raw RGBA frames of the requested size from
// standard input, with the flip filter and both paths. Throws std::bad_alloc.
void PrepareVideoSession(VideoCaptureSession& session, const VideoSessionRequest& request);

// The shape of every video starter: the session prepared for the request, `addCodecSettings(job)`
// on its job, the command line composed and FFmpeg started. Whether FFmpeg started shows only in
// the writes. Throws std::bad_alloc.
template <typename AddCodecSettings>
void StartVideoSession(VideoCaptureSession& session, const VideoSessionRequest& request,
                       AddCodecSettings&& addCodecSettings) {
    PrepareVideoSession(session, request);
    addCodecSettings(*session.job);
    LaunchWithInputPipe(BuildCommandLine(*session.job));
}

// Tessivo_StartVodCapture's codec, rate and bit rate settings.
void StartVodCapture(VideoCaptureSession& session, std::int32_t encoderKind,
                     std::int32_t videoBitrateKbps, std::int32_t frameRate,
                     const VideoSessionRequest& request);

// One frame of frameBytes; the repeated form writes it `count` times and reports false at the
// first refused write, true without writing for a count of 0 or less.
bool WriteFrame(VideoCaptureSession& session, const void* frame);
bool WriteFrameRepeated(VideoCaptureSession& session, const void* frame, std::int32_t count);

}  // namespace tessivo
