/*
 * Starts a video session whose job encodes with mjpeg in yuvj420p, the full-range form of 4:2:0
 * usual for JPEG.
 */
#include "sessions/screenshot_session.h"

namespace tessivo {

void StartScreenshot(VideoCaptureSession& session, const VideoSessionRequest& request) {
    StartVideoSession(session, request, [](EncoderJob& job) {
        job.outputPixelFormat = "yuvj420p";
        job.videoCodec = "mjpeg";
    });
}

}  // namespace tessivo
