// The settings of one FFmpeg run, the command line made from them, and the child's pipe.
#pragma once

#include <cstdint>
#include <string>

#include "engine/pipe_write_end.h"
#include "platform/platform.h"

namespace tessivo {

// How far the stop ladder (launcher.h) had to go with a job's child: not at all, the one ask, or
// force. Kept with the child, so that a later finish gives the same answer.
enum class StopRung : std::uint8_t { None, Asked, Forced };

// A new job has every string empty, every integer 0 except crf (-1), and no handles. A setting
// is "not given" when its string is empty or its integer is 0 (crf: -1). The job owns its child
// and handles: it moves, never copies, and releases them all when it goes.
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
    // The child, kept until the job is released, so that the host can wait for it and it is
    // reaped.
    platform::Process child;
    StopRung stoppedBy = StopRung::None;
    // The child's standard error: FFmpeg's messages, kept for the host until the job is
    // released. Empty when no temporary file could be made; FFmpeg then writes to the null
    // device.
    platform::Handle messageLog;
    // The library's own words about the run, given before FFmpeg's messages.
    std::string messagePreface;
    // Set for a command line that sends FFmpeg's progress report to its standard output
    // (-progress pipe:1): the launch then makes the child's standard output a private file, kept
    // as long as the message log. Otherwise standard output is the null device.
    bool reportsProgress = false;
    platform::Handle progressLog;
    // Open only while a child started with a pipe still has its input: the library keeps no copy
    // of the read end, so the death of the child turns writes into errors. Declared last, so that
    // a job that goes closes it first, as ReleaseJob does: the child reads the end of its input.
    PipeWriteEnd pipeWriteEnd;
};

// Composes commandLine from the settings in the fixed order of options. Leaves commandLine as it
// was when executablePath or outputPath is empty. Returns the same job.
EncoderJob& BuildCommandLine(EncoderJob& job);

}  // namespace tessivo
