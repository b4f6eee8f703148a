// The two video starters with fixed libx264 settings: FLV streaming and low-latency recording.
#pragma once

#include <cstdint>

#include "sessions/video_capture_session.h"

namespace tessivo {

// libx264 at crf 30 (plus the bit rate when given) in FLV, to a file or a stream address.
void StartVodStreaming(VideoCaptureSession& session, std::int32_t videoBitrateKbps,
                       std::int32_t frameRate, const VideoSessionRequest& request);

// libx264 at crf 30 tuned for zero latency, in the container FFmpeg picks for the output name.
void StartLiveCapture(VideoCaptureSession& session, std::int32_t frameRate,
                      const VideoSessionRequest& request);

}  // namespace tessivo
