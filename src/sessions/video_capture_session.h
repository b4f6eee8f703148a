// The video session: raw RGBA frames from the host into FFmpeg's standard input.
#pragma once

#include <cstdint>
#include <new>
#include <string_view>

#include "engine/encoder_job.h"
#include "engine/job_owner.h"

namespace tessivo {

struct VideoCaptureSession {
    EncoderJob* job = nullptr;  // owned; first, so that the shared stop finds it
    std::int32_t framesWritten = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    // width * height * 4 in 64 bits; kNoFrameSize for a negative width or height. Writes refuse
    // any size they cannot send in one 32-bit count.
    std::int64_t frameBytes = 0;
    std::uint8_t flipVertical = 0;
    std::uint8_t flipHorizontal = 0;
    std::int32_t auxValue1 = 0;
    std::int32_t auxValue2 = 0;
};
static_assert(StartsWithJob<VideoCaptureSession>());

inline constexpr std::int64_t kNoFrameSize = -1;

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

// The flip rule: "vflip" when flipping vertically, else "hflip" when flipping horizontally.
std::string_view FlipFilter(bool flipVertical, bool flipHorizontal);

// A session whose job reads raw RGBA frames of the requested size from standard input, with the
// flip filter and both paths set. The caller adds its codec settings, then calls
// LaunchVideoSession. Throws std::bad_alloc, having freed what it built.
VideoCaptureSession* CreateVideoSession(const VideoSessionRequest& request);

// Composes the command line and starts FFmpeg; the session is returned whether it started or not.
void LaunchVideoSession(VideoCaptureSession& session);

void CleanVideoSession(VideoCaptureSession* session) noexcept;

// The shape of every video starter: a session for the request, `addCodecSettings(job)` on its
// job, then FFmpeg started. Null only when memory ran out, with nothing left behind.
template <typename AddCodecSettings>
VideoCaptureSession* StartVideoSession(const VideoSessionRequest& request,
                                       AddCodecSettings&& addCodecSettings) noexcept {
    VideoCaptureSession* session = nullptr;
    try {
        session = CreateVideoSession(request);
        addCodecSettings(*session->job);
        LaunchVideoSession(*session);
        return session;
    } catch (const std::bad_alloc&) {
        CleanVideoSession(session);
        return nullptr;
    }
}

// Tessivo_StartVodCapture. Null only when memory ran out.
VideoCaptureSession* StartVodCapture(std::int32_t encoderKind, std::int32_t videoBitrateKbps,
                                     std::int32_t frameRate,
                                     const VideoSessionRequest& request) noexcept;

bool WriteFrame(VideoCaptureSession* session, const void* frame) noexcept;
bool WriteFrameRepeated(VideoCaptureSession* session, const void* frame,
                        std::int32_t count) noexcept;

// CleanVideoSession frees the session; a write end the host left open is closed first, so that
// FFmpeg still reads the end of its input instead of waiting for ever.

}  // namespace tessivo
