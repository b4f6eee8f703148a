#include "sessions/video_capture_session.h"

#include <limits>
#include <memory>
#include <new>

#include "engine/encoder_kind.h"
#include "engine/launcher.h"
#include "sessions/session_stop.h"

namespace tessivo {
namespace {

struct SessionDeleter {
    void operator()(VideoCaptureSession* session) const { CleanVideoSession(session); }
};
using SessionOwner = std::unique_ptr<VideoCaptureSession, SessionDeleter>;

std::int64_t FrameBytesOf(std::int32_t width, std::int32_t height) {
    if (width < 0 || height < 0) return kNoFrameSize;
    return std::int64_t{width} * height * 4;
}

bool HasSendableFrameSize(const VideoCaptureSession& session) {
    return session.frameBytes >= 0 &&
           session.frameBytes <= std::numeric_limits<std::uint32_t>::max();
}

// The counter is never read; wrapping keeps an endless recording free of overflow.
void AddFrames(VideoCaptureSession& session, std::int32_t count) {
    session.framesWritten = static_cast<std::int32_t>(
        static_cast<std::uint32_t>(session.framesWritten) + static_cast<std::uint32_t>(count));
}

bool WriteOneFrame(VideoCaptureSession& session, const void* frame) {
    if (!HasSendableFrameSize(session)) return false;
    return WriteToPipe(*session.job, frame, static_cast<std::uint32_t>(session.frameBytes));
}

}  // namespace

std::string_view FlipFilter(bool flipVertical, bool flipHorizontal) {
    if (flipVertical) return "vflip";
    if (flipHorizontal) return "hflip";
    return "";
}

VideoCaptureSession* CreateVideoSession(const VideoSessionRequest& request) {
    SessionOwner session(new VideoCaptureSession);
    session->job = new EncoderJob;
    session->width = request.width;
    session->height = request.height;
    session->frameBytes = FrameBytesOf(request.width, request.height);
    session->flipVertical = request.flipVertical ? 1 : 0;
    session->flipHorizontal = request.flipHorizontal ? 1 : 0;
    session->auxValue1 = request.auxValue1;
    session->auxValue2 = request.auxValue2;

    EncoderJob& job = *session->job;
    job.executablePath = request.executablePath;
    job.outputPath = request.outputPath;
    job.inputFormat = "rawvideo";
    job.inputPixelFormat = "rgba";
    job.width = request.width;
    job.height = request.height;
    job.videoFilter = FlipFilter(request.flipVertical, request.flipHorizontal);
    return session.release();
}

void LaunchVideoSession(VideoCaptureSession& session) {
    LaunchWithInputPipe(BuildCommandLine(*session.job));
}

VideoCaptureSession* StartVodCapture(std::int32_t encoderKind, std::int32_t videoBitrateKbps,
                                     std::int32_t frameRate,
                                     const VideoSessionRequest& request) noexcept {
    return StartVideoSession(request, [&](EncoderJob& job) {
        job.inputFrameRate = frameRate;
        job.outputFrameRate = frameRate;
        job.videoBitrateKbps = videoBitrateKbps;
        ApplyEncoderKind(job, encoderKind);
    });
}

bool WriteFrame(VideoCaptureSession* session, const void* frame) noexcept {
    if (session == nullptr || !WriteOneFrame(*session, frame)) return false;
    AddFrames(*session, 1);
    return true;
}

bool WriteFrameRepeated(VideoCaptureSession* session, const void* frame,
                        std::int32_t count) noexcept {
    if (session == nullptr) return false;
    for (std::int32_t i = 0; i < count; ++i) {
        if (!WriteOneFrame(*session, frame)) return false;
    }
    AddFrames(*session, count);
    return true;
}

void CleanVideoSession(VideoCaptureSession* session) noexcept {
    if (session == nullptr) return;
    FreeFeedingJob(session->job);
    delete session;
}

}  // namespace tessivo
