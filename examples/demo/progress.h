// Progress of a recording or a stream: a bar redrawn in place on a terminal, a plain line for
// every second of video otherwise, so that logs and pipes read well.
#pragma once

#include <chrono>
#include <cstdio>

namespace demo {

class Progress {
public:
    // `terminal`: whether `to` is a terminal (isatty), which decides the style.
    Progress(std::FILE* to, bool terminal, int totalFrames, int frameRate);

    // After each frame the pipe has taken; `audioPercent` below 0 when there is no audio.
    void Update(int framesDone, int audioPercent);
    // Ends the bar's line.
    void Finish();

private:
    void DrawBar(int framesDone, int audioPercent);

    std::FILE* to_;
    bool terminal_;
    int totalFrames_;
    int frameRate_;
    std::chrono::steady_clock::time_point started_;
    std::chrono::steady_clock::time_point lastDrawn_;
    bool drawn_ = false;
};

}  // namespace demo
