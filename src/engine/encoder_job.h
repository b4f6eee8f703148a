// The settings of one FFmpeg run, the command line made from them, and the child's pipe.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace tessivo {

// A new job has every string empty, every integer 0 except crf (-1), and no handles. A setting
// is "not given" when its string is empty or its integer is 0 (crf: -1).
struct EncoderJob {
    std::string commandLine;
    std::string executablePath;
    std::string outputPath;
    std::string preset;
    std::string inputPixelFormat;
    std::string outputPixelFormat;
    std::string videoCodec;
    std::string audioCodec;
    std::int32_t crf = -1;
    std::string videoFilter;
    std::string secondInput;
    std::string primaryInput;
    std::int32_t videoBitrateKbps = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t inputFrameRate = 0;
    std::int32_t outputFrameRate = 0;
    std::string inputFormat;
    std::string outputFormat;
    std::string tune;
    std::int32_t audioSampleRate = 0;
    std::int32_t audioChannels = 0;
    // Held only between the pipe's creation and the child's start: once the child has its own
    // copy, ours is closed, so that the death of the child turns our writes into errors instead
    // of leaving them blocked on a pipe that we ourselves keep readable.
    platform::Handle pipeReadEnd;
    platform::Handle pipeWriteEnd;
    // The mark that WriteToPipe tests: this job's child was started reading our pipe.
    bool launchedWithPipe = false;
    // The child, kept until the job is released, so that the host can wait for it and it is
    // reaped.
    platform::Process child;
    // The child's standard error: FFmpeg's messages, kept for the host until the job is
    // released. Not set when no temporary file could be made; FFmpeg then writes to the null
    // device.
    platform::Handle messageLog;
};

// Composes commandLine from the settings in the fixed order of options. Leaves commandLine as it
// was when executablePath or outputPath is empty. Returns the same job.
EncoderJob& BuildCommandLine(EncoderJob& job);

}  // namespace tessivo
