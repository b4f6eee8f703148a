// What the recorder's benchmarks share: its settings as a host fills them, its end as a host
// waits for it, FFmpeg with the library's own arguments edited, and what the process holds.
#pragma once

#include <benchmark/benchmark.h>
#include <tessivo/tessivo.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench_support.h"

namespace tessivo::bench {

// One recording's settings. The strings stay the caller's and must outlive the start.
struct RecorderSetup {
    std::string executable = FfmpegPath();
    std::string output;
    std::string format;  // empty: FFmpeg's choice by the output's name
    int encoderKind = TESSIVO_ENCODER_H264;
    FrameSize size{0, 0};
    int frameRate = 0;  // 0: every frame keeps its own time
    int bitrateKbps = 0;
    int queueFrames = 0;
    bool dropWhenFull = false;
    int audioSampleRate = 0;  // 0: no sound
    int audioChannels = 0;
    bool plainOutput = false;
    bool indexFirst = false;
    bool keepAlpha = false;

    TessivoRecorderSettings Settings() const;
};

// The recording of the finishing, parts and replay benchmarks: `size` at `frameRate` in the
// lossless kind at `bitrateKbps` (through an FFmpeg that takes its CRF out: libx264 ultrafast at
// that rate), with stereo sound at `sampleRate`, into `output`.
RecorderSetup EncodedWithSound(const std::string& executable, const std::string& output,
                               FrameSize size, int frameRate, int bitrateKbps, int sampleRate);

// Sends `count` frames taken in turn from `frames`, each followed by `sound` (interleaved stereo),
// all "right after the previous"; false at the first write refused.
bool FeedWithSound(void* recorder, const std::vector<std::uint8_t>& frames, std::size_t frameBytes,
                   int count, const std::vector<float>& sound);

// Stops the recorder (which sends what is queued) and waits for FFmpeg to exit; `stats` holds
// the recorder's figures after the stop. True when FFmpeg exited with 0. Frees the recorder.
bool StopAndFinish(void* recorder, TessivoRecorderStats& stats);

// accepted, dropped and max_queued from the recorder's statistics.
void ReportRecorderStats(benchmark::State& state, const TessivoRecorderStats& stats);

// How a script edits the library's FFmpeg arguments before it runs FFmpeg with them on the same
// standard input.
struct ArgumentEdit {
    // Keeps the arguments up to the input's name and decodes to `-f null -`: no encoder.
    bool inputOnly = false;
    // Leaves out -crf and its value: the lossless kind becomes libx264 ultrafast at its default
    // quality.
    bool withoutCrf = false;
    // Puts `-f null -` in the place of the last argument, the output.
    bool outputToNull = false;
    // The recorder's video timing as it was before frames were no longer repeated: its
    // -force_key_frames, -forced-idr, -tune and -vsync options and their values left out, and
    // `-r R` made `-vf fps=R`, the constant rate that FFmpeg's fps filter gives.
    bool previousTiming = false;
    // Words put in front of the input's `-i`, and in front of the last argument, the output.
    std::string beforeInput = {};
    std::string beforeOutput = {};
};

// A script, in a folder of its own, that a session gets as its FFmpeg. With `inputFrom`, FFmpeg
// reads that file in the place of its standard input.
class EditingFfmpeg {
public:
    explicit EditingFfmpeg(const ArgumentEdit& edit, const std::string& inputFrom = {});
    std::string Path() const { return folder_.File("ffmpeg.sh"); }

private:
    ScratchDir folder_;
};

// The video frames ffprobe counts in a file by decoding it; -1 when ffprobe fails.
long long CountVideoFrames(const std::string& path);
// The file's duration as ffprobe reads it from the container; -1 when ffprobe fails.
double MediaSeconds(const std::string& path);

// The process's resident size (VmRSS) and its peak since the last ResetPeakResident (VmHWM), in
// bytes; 0 when the system does not tell.
std::uint64_t ResidentBytes();
std::uint64_t PeakResidentBytes();
void ResetPeakResident();

}  // namespace tessivo::bench
