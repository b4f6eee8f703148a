/*
 * Turns a host's request into a raw RGBA FFmpeg job and feeds frames to its pipe. The frame size
 * is worked out once, at preparation, and each later write relies on it, so a session must be
 * prepared before it is written to. A size that cannot be sent is stored as kNoFrameSize, which
 * makes writes fail without touching the pipe.
 */
#include "sessions/video_capture_session.h"

#include <limits>

#include "engine/command_line_builder.h"
#include "engine/encoder_kind.h"
#include "engine/launcher.h"

namespace tessivo {
namespace {

std::int64_t SendableFrameBytes(std::int32_t width, std::int32_t height) {
    if (width < 0 || height < 0) return kNoFrameSize;
    // Widening the first factor makes the whole product 64-bit. 1920 by 1080 gives 8294400.
    const std::int64_t bytes = std::int64_t{width} * height * 4;
    // One write takes a 32-bit length: 32768 by 32768 gives 4294967296, one more than fits, and is
    // refused.
    return bytes <= std::numeric_limits<std::uint32_t>::max() ? bytes : kNoFrameSize;
}

// The counter is never read; wrapping keeps an endless recording free of overflow.
void AddFrames(VideoCaptureSession& session, std::int32_t count) {
    session.framesWritten = static_cast<std::int32_t>(
        static_cast<std::uint32_t>(session.framesWritten) + static_cast<std::uint32_t>(count));
}

bool WriteOneFrame(VideoCaptureSession& session, const void* frame) {
    // This test must come first, because -1 cast to an unsigned length would become 4294967295.
    return session.frameBytes != kNoFrameSize &&
           WriteToPipe(*session.job, frame, static_cast<std::uint32_t>(session.frameBytes));
}

}  // namespace

void PrepareVideoSession(VideoCaptureSession& session, const VideoSessionRequest& request) {
    session.width = request.width;
    session.height = request.height;
    session.frameBytes = SendableFrameBytes(request.width, request.height);
    session.flipVertical = request.flipVertical ? 1 : 0;
    session.flipHorizontal = request.flipHorizontal ? 1 : 0;
    session.auxValue1 = request.auxValue1;
    session.auxValue2 = request.auxValue2;

    EncoderJob& job = *session.job;
    job.executablePath = request.executablePath;
    job.outputPath = request.outputPath;
    job.inputFormat = "rawvideo";
    job.inputPixelFormat = "rgba";
    job.width = request.width;
    job.height = request.height;
    // Flipping is left to FFmpeg, so frames go into the pipe exactly as the host laid them out.
    job.videoFilter = FlipFilter(request.flipVertical, request.flipHorizontal);
}

void StartVodCapture(VideoCaptureSession& session, std::int32_t encoderKind,
                     std::int32_t videoBitrateKbps, std::int32_t frameRate,
                     const VideoSessionRequest& request) {
    StartVideoSession(session, request, [&](EncoderJob& job) {
        job.inputFrameRate = frameRate;
        job.outputFrameRate = frameRate;
        job.videoBitrateKbps = videoBitrateKbps;
        // Runs last, so whatever it sets on the job stands over the lines above.
        ApplyEncoderKind(job, encoderKind);
    });
}

bool WriteFrame(VideoCaptureSession& session, const void* frame) {
    if (!WriteOneFrame(session, frame)) return false;
    AddFrames(session, 1);
    return true;
}

bool WriteFrameRepeated(VideoCaptureSession& session, const void* frame, std::int32_t count) {
    for (std::int32_t i = 0; i < count; ++i) {
        // Repeats sent before a refusal are already in the pipe and cannot be taken back.
        if (!WriteOneFrame(session, frame)) return false;
    }
    AddFrames(session, count);
    return true;
}

}  // namespace tessivo
