/*
 * Fills the job with shared libx264 settings, then adds what differs: a bit rate and FLV for
 * streaming, or zero-latency tuning for live capture. StartVideoSession runs each lambda after
 * preparing the job and before composing the command line, so the settings reach FFmpeg.
 */
#include "sessions/streaming_starters.h"

namespace tessivo {
namespace {

constexpr std::int32_t kStreamingCrf = 30;

void AddStreamingCodec(EncoderJob& job, std::int32_t frameRate) {
    // Input and output rates are equal, so FFmpeg has no need to drop or repeat frames.
    job.inputFrameRate = frameRate;
    job.outputFrameRate = frameRate;
    job.outputPixelFormat = "yuv420p";
    job.videoCodec = "libx264";
    job.crf = kStreamingCrf;
}

}  // namespace

void StartVodStreaming(VideoCaptureSession& session, std::int32_t videoBitrateKbps,
                       std::int32_t frameRate, const VideoSessionRequest& request) {
    StartVideoSession(session, request, [&](EncoderJob& job) {
        AddStreamingCodec(job, frameRate);
        job.videoBitrateKbps = videoBitrateKbps;
        // Named outright because a stream address may have no extension to choose a container
        // from.
        job.outputFormat = "flv";
    });
}

void StartLiveCapture(VideoCaptureSession& session, std::int32_t frameRate,
                      const VideoSessionRequest& request) {
    StartVideoSession(session, request, [&](EncoderJob& job) {
        AddStreamingCodec(job, frameRate);
        job.tune = "zerolatency";
    });
}

}  // namespace tessivo
