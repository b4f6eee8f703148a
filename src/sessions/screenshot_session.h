// The screenshot starter: every frame fed becomes one JPEG picture.
#pragma once

#include "sessions/video_capture_session.h"

namespace tessivo {

// mjpeg in yuvj420p, no frame rate; FFmpeg picks what to write from the output name (a pattern
// such as shot%03d.jpg gives one file per frame).
void StartScreenshot(VideoCaptureSession& session, const VideoSessionRequest& request);

}  // namespace tessivo
