#include "streaming.h"

#include <unistd.h>

#include <cstdio>

#include "feeding.h"
#include "finishing.h"
#include "progress.h"
#include "recording.h"
#include "summary.h"
#include "tessivo/tessivo.h"

namespace demo {

// The streaming starter, not live capture: RTMP carries FLV, and only the streaming starter names
// that container; live capture leaves it to FFmpeg, which cannot tell it from an rtmp:// address.
// The session carries video only, and frames are paced at the frame rate, as a live host renders.
int RunStreaming(const DemoOptions& options) {
    std::printf("Streaming %d s of %dx%d at %d fps (H.264 in FLV, no sound) to %s\n",
                options.seconds, options.width, options.height, options.frameRate,
                options.rtmpAddress.c_str());
    void* session = Tessivo_StartVodStreaming(
        options.width, options.height, VideoBitrateKbps(options), options.frameRate, 0, 0, 0, 0,
        options.rtmpAddress.c_str(), options.ffmpeg.c_str());
    Progress progress(stdout, isatty(STDOUT_FILENO) != 0, options.seconds * options.frameRate,
                      options.frameRate);
    const auto sendFrame = [session](const std::uint8_t* frame, int) {
        return Tessivo_StreamVodFrame(session, frame) != 0;
    };
    const FeedReport sent =
        FeedVideo(sendFrame, options, true, [&](int frames) { progress.Update(frames, -1); });
    progress.Finish();
    const SessionEnd end = FinishSession(
        session, {Tessivo_StopVodStreaming, Tessivo_CleanVodStreaming}, std::chrono::minutes(1));
    PrintFeedReport(stdout, "Video", "frames", sent);
    if (sent.complete() && end.exitedCleanly) return 0;
    std::fprintf(stderr,
                 "tessivo-demo: the stream to %s did not go through: %d of %d frames sent\n",
                 options.rtmpAddress.c_str(), sent.written, sent.wanted);
    if (!end.messages.empty()) std::fprintf(stderr, "FFmpeg said:\n%s", end.messages.c_str());
    return 1;
}

}  // namespace demo
