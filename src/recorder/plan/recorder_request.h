// What a recording asks for, as the library reads the host's settings, and what follows from it
// alone: its streams, its outputs and their containers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "recorder/pictures/host_pixels.h"
#include "recorder/plan/containers.h"
#include "recorder/plan/recorder_kinds.h"
#include "recorder/stream/nut_writer.h"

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
    std::int32_t audioTracks = 0;  // 0 or 1: one sound track; 2 to kMostSoundTracks
    std::int32_t queueFrames = 0;  // 0: the writes block
    bool dropWhenFull = false;
    std::int32_t keyframeIntervalMs = 0;   // 0: kDefaultKeyframeIntervalMs
    bool plainOutput = false;              // the container as FFmpeg writes it
    bool keepAlpha = false;                // the frames' alpha into the output (RecordedKind)
    std::int32_t fallbackEncoderKind = 0;  // negative: none
    std::string_view alsoStreamTo;         // empty: one output
    std::int32_t replaySeconds = 0;        // 0: no replay
    std::int32_t pixelFormat = 0;          // TESSIVO_PIXELS_* (host_pixels.h), checked by the plan
    std::int32_t rowBytes = 0;             // 0: packed
    std::int32_t quality = 0;              // 0: the kind's default; 1 to 100
    std::int32_t speed = 0;                // 0: the kind's default; 1 to 10
    // The host's encoder options as it gave them: name, value, name, value... An odd count (a
    // name without its value) is the checks' to refuse.
    std::vector<std::string_view> encoderOptions;
    bool indexFirst = false;               // MP4, MOV, M4A: the index first, by a copy at the stop
    std::int32_t splitSeconds = 0;         // 0: one file; N > 0: a new part N s after one began
    std::int64_t splitBytes = 0;           // 0: no limit; N > 0: each part below N bytes
    // The replay's private folder, made by the recorder's start.
    std::string_view replayFolder;
    // Why the kind is not the one the host asked for, for the recorder's messages.
    std::string_view encoderNote;
};

inline constexpr std::int32_t kDefaultKeyframeIntervalMs = 2000;
inline constexpr std::int32_t kMostSoundTracks = 8;

inline constexpr std::uint64_t kLargestRecordedFrame = std::uint64_t{1} << 32;

bool HasVideo(const RecorderRequest& request);
bool HasAudio(const RecorderRequest& request);
bool HasOutputRate(const RecorderRequest& request);

// The sound tracks the pipe carries, each a stream of its own: 0 without sound, else 1 to
// kMostSoundTracks.
std::int32_t SoundTracks(const RecorderRequest& request);

// Whether the output gets several tracks mixed into its one sound stream: a container that
// carries one (FLV, and so stream addresses; WAV and the other files of one sound) with two
// tracks or more. Every other output gets each track as a stream of its own.
bool MixesSoundTracks(const RecorderRequest& request);

// The host's pixels, RGBA for a number the header does not name (which the checks refuse).
HostPixels HostPixelsFormat(const RecorderRequest& request);

// The bytes of one of the host's frames, in its format and with its rowBytes.
std::uint64_t RecordedFrameBytes(const RecorderRequest& request);

// The row (recorder_kinds.h) the request records its picture with: its kind's, or with keepAlpha
// the kind's row that keeps alpha, which the checks (plan/recorder_checks.h) make sure there is.
const RecorderKind& RecordedKind(const RecorderRequest& request);

// What the pipe carries for the request's kind and the host's format: I420 (or YUVA with alpha),
// converted by the library or the host's own, the host's NV12 for a kind that takes it, or RGBA.
NutPictureFormat PipePictureFormat(const RecorderRequest& request);

// Whether FFmpeg writes more than one output (a second output, or the replay's segments) through
// its tee muxer.
bool WritesSeveralOutputs(const RecorderRequest& request);

// Whether the output is one of the stream addresses the recorder names (rtmp://, rtmps://).
bool IsStreamAddress(std::string_view outputPath);

// The container the output will be, lower case: the -f name when given, flv for a stream
// address, else the output's extension (empty without one). Throws std::bad_alloc.
std::string ContainerOf(const RecorderRequest& request);

// The sound codec the recorder gives a container: AAC or Opus, or empty for FFmpeg's default.
std::string_view AudioCodecFor(std::string_view container);

// Whether FFmpeg's output is the output path's file: whatever the name, unless it is empty or a
// stream address (rtmp://, rtmps://). FFmpeg gets a file's name after "file:", so that no name is
// read as one of its protocols (tee:, pipe:, a drive letter's "d:").
bool OutputIsFile(std::string_view outputPath);

// Whether FFmpeg leaves a file at the output path once it has finished: a file output in any
// container but FFmpeg's null muxer, which writes nothing (the benchmarks' output).
bool LeavesOutputFile(const RecorderRequest& request);

// Whether the name says MP4, MOV or one of their kin, which put their index first when asked.
bool IsQuickTimeName(std::string_view path);

// Whether the recording is written as fragmented MP4 or MOV (the crash-safe form of those
// containers) that a clean stop turns into the standard file; false with plainOutput, for a stream
// address, for every other container, and for a recording in parts, whose writer finishes each.
bool WritesFragmentsToFinish(const RecorderRequest& request);

// How the output carries chapter marks: None unless FFmpeg leaves a file (LeavesOutputFile) in a
// container whose row says it does, and for an MP4, MOV or M4A with plainOutput.
ChapterKind ChaptersOf(const RecorderRequest& request);

// Whether the container is MP4, MOV or one of their kin, by FFmpeg's name or the extension.
bool IsQuickTimeFamily(std::string_view container);

// Whether the recording is cut into parts (splitSeconds or splitBytes above 0): FFmpeg then
// writes the output into its standard output, for the library to cut.
bool WritesParts(const RecorderRequest& request);

}  // namespace tessivo
