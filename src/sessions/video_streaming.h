// The two video starters with fixed libx264 settings: FLV streaming and low-latency recording.
#pragma once

#include <cstdint>

#include "sessions/video_capture_session.h"

namespace tessivo {

// libx264 at crf 30 (plus the bit rate when given) in FLV, to a file or a stream address.
// Null only when memory ran out.
VideoCaptureSession* StartVodStreaming(std::int32_t videoBitrateKbps, std::int32_t frameRate,
                                       const VideoSessionRequest& request) noexcept;

// libx264 at crf 30 tuned for zero latency, in the container FFmpeg picks for the output name.
// Null only when memory ran out.
VideoCaptureSession* StartLiveCapture(std::int32_t frameRate,
                                      const VideoSessionRequest& request) noexcept;

}  // namespace tessivo
