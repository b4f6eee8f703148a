// FFmpeg's own progress report (-progress): key=value lines, one block per report, each block
// ending with "progress=continue" or, for the last, "progress=end". The child writes it into a
// private file that is read only when the host asks.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/encoder_job.h"

namespace tessivo {

struct EncoderProgress {
    std::int64_t frames = -1;         // "frame=": video frames encoded; -1 unknown
    std::int32_t speedPermille = -1;  // "speed=1.5x" gives 1500; -1 unknown ("N/A")
    std::int64_t outputBytes = -1;    // "total_size=": bytes written so far; -1 unknown
};

// The figures of the last complete block in `text`, which may begin in the middle of a block.
EncoderProgress LatestProgressIn(std::string_view text);

// The figures of the job's latest report; unknown while the child has written none, and for a
// job without a progress log.
EncoderProgress LatestProgress(const EncoderJob& job);

}  // namespace tessivo
