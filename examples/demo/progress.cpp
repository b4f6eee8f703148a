/*
 * Prints progress in one of two styles, fixed at construction. Update either writes plain lines at
 * whole seconds of video or redraws a bar through DrawBar, at a limited rate. Finish comes last
 * and moves past the bar's line if one was drawn.
 */
#include "progress.h"

#include <algorithm>
#include <string>

namespace demo {

using Clock = std::chrono::steady_clock;

Progress::Progress(std::FILE* to, bool terminal, int totalFrames, int frameRate)
    : to_(to),
      terminal_(terminal),
      totalFrames_(std::max(totalFrames, 1)),
      frameRate_(std::max(frameRate, 1)),
      started_(Clock::now()) {}

void Progress::Update(int framesDone, int audioPercent) {
    if (!terminal_) {
        if (framesDone % frameRate_ == 0 || framesDone == totalFrames_) {
            std::fprintf(to_, "  %d of %d frames (%.1f s of video)\n", framesDone, totalFrames_,
                         static_cast<double>(framesDone) / frameRate_);
            std::fflush(to_);
        }
        return;
    }
    const auto now = Clock::now();
    // The first and the last frame are drawn regardless of the 100 ms gap, so the bar ends at
    // 100%.
    if (drawn_ && framesDone != totalFrames_ && now - lastDrawn_ < std::chrono::milliseconds(100)) {
        return;
    }
    lastDrawn_ = now;
    drawn_ = true;
    DrawBar(framesDone, audioPercent);
}

void Progress::DrawBar(int framesDone, int audioPercent) {
    constexpr int kWidth = 30;
    // Widened before multiplying to avoid int overflow: 45 of 150 frames fill 45 * 30 / 150 = 9
    // places. framesDone must stay within 0 to totalFrames_, or one of the two string lengths
    // below turns negative.
    const int filled = static_cast<int>(static_cast<long long>(framesDone) * kWidth / totalFrames_);
    const std::string bar = std::string(filled, '#') + std::string(kWidth - filled, '-');
    const double seconds = std::chrono::duration<double>(Clock::now() - started_).count();
    std::fprintf(to_, "\r  [%s] %3d%%  frame %d/%d  %5.1f fps", bar.c_str(),
                 static_cast<int>(static_cast<long long>(framesDone) * 100 / totalFrames_),
                 framesDone, totalFrames_, seconds > 0 ? framesDone / seconds : 0.0);
    if (audioPercent >= 0) std::fprintf(to_, "  audio %3d%%", audioPercent);
    std::fflush(to_);
}

void Progress::Finish() {
    if (terminal_ && drawn_) std::fputc('\n', to_);
    std::fflush(to_);
}

}  // namespace demo
