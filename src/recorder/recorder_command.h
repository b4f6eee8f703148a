// What a recording asks for, whether it can be started, and the FFmpeg line that makes it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/nut_writer.h"

namespace tessivo {

// The host's recorder settings as the library reads them.
struct RecorderRequest {
    std::string_view executablePath;
    std::string_view outputPath;
    std::string_view outputFormat;  // empty: from the output's name
    std::int32_t encoderKind = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t frameRateNum = 0;  // 0: each frame keeps its own time
    std::int32_t frameRateDen = 0;
    std::int32_t videoBitrateKbps = 0;
    bool flipVertical = false;
    bool flipHorizontal = false;
    std::int32_t audioSampleRate = 0;  // 0: no audio stream
    std::int32_t audioChannels = 0;
    std::int32_t audioBitrateKbps = 0;
    std::int32_t queueFrames = 0;  // 0: the writes block
    bool dropWhenFull = false;
    std::int32_t keyframeIntervalMs = 0;  // 0: kDefaultKeyframeIntervalMs
    bool plainOutput = false;             // the container as FFmpeg writes it
    bool keepAlpha = false;
    std::int32_t fallbackEncoderKind = 0;  // negative: none
    // Why the kind is not the one the host asked for, for the recorder's messages.
    std::string_view encoderNote;
};

inline constexpr std::int32_t kDefaultKeyframeIntervalMs = 2000;

inline constexpr std::uint64_t kLargestRecordedFrame = std::uint64_t{1} << 32;

bool HasVideo(const RecorderRequest& request);
bool HasAudio(const RecorderRequest& request);
bool HasOutputRate(const RecorderRequest& request);

// width * height * 4: a host's frame.
std::uint64_t RecordedFrameBytes(const RecorderRequest& request);

// What the pipe carries for the request's kind (recorder_kinds.h): I420, converted by the
// library, or the host's RGBA.
NutPictureFormat PipePictureFormat(const RecorderRequest& request);

// False for a recording that cannot be started: no stream at all, a negative size or only one
// of width and height 0, a channel count other than 1 or 2 with a sample rate, a negative rate,
// a rate numerator without a denominator, a frame of more than 4 GiB, a negative queue or a
// negative keyframe interval.
bool IsAcceptableRecording(const RecorderRequest& request);

// Whether the recording is written as fragmented MP4 or MOV (the crash-safe form of those
// containers) that a clean stop turns into the standard file; false with plainOutput, for a stream
// address and for every other container.
bool WritesFragmentsToFinish(const RecorderRequest& request);

// FFmpeg reading NUT from standard input and writing the requested streams, in the container's
// crash-safe form unless plainOutput is set; empty when the program or the output is empty. Throws
// std::bad_alloc.
std::string RecorderCommandLine(const RecorderRequest& request);

}  // namespace tessivo
