#include "sessions/screenshot_session.h"

namespace tessivo {

VideoCaptureSession* StartScreenshot(const VideoSessionRequest& request) noexcept {
    return StartVideoSession(request, [](EncoderJob& job) {
        job.outputPixelFormat = "yuvj420p";
        job.videoCodec = "mjpeg";
    });
}

}  // namespace tessivo
