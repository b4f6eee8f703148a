#include "recorder/recorder_command.h"

#include <algorithm>
#include <cctype>

#include "engine/command_line_builder.h"
#include "engine/encoder_kind.h"
#include "sessions/video_capture_session.h"

namespace tessivo {
namespace {

// Sound follows its timestamps: a gap of 10 ms or more is filled with silence, an overlap as
// long is cut, and a stream that starts late is preceded by silence from the recording's start.
constexpr std::string_view kAudioTiming = " -af aresample=async=1:min_hard_comp=0.01:first_pts=0";
// A stream that starts late holds the other's packets until its first one: room for minutes.
constexpr std::string_view kMuxingQueue = " -max_muxing_queue_size 4096";
// FFmpeg's progress report goes to its standard output, which the launch makes a private file.
// A few packets queued ahead make FFmpeg read the pipe on a thread of its own, beside the
// decoding and filtering; more would only hold more frames in memory.
constexpr std::string_view kInput = " -y -progress pipe:1 -f nut -thread_queue_size 8 -i -";
// The converted frames are BT.601 limited range, as FFmpeg's own conversion makes them; the tags
// say so in every container, and name the usual sRGB origin of rendered frames.
constexpr std::string_view kConvertedColours =
    " -color_range tv -colorspace smpte170m -color_primaries bt709 -color_trc iec61966-2-1";

std::string Lowercase(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

bool IsStreamAddress(std::string_view outputPath) {
    const std::string lower = Lowercase(outputPath.substr(0, 8));
    return lower.rfind("rtmp://", 0) == 0 || lower.rfind("rtmps://", 0) == 0;
}

// The container the output will be: the -f name when given, flv for a stream address, else the
// output's extension.
std::string ContainerOf(const RecorderRequest& request) {
    if (!request.outputFormat.empty()) return Lowercase(request.outputFormat);
    if (IsStreamAddress(request.outputPath)) return "flv";
    const std::size_t dot = request.outputPath.find_last_of('.');
    const std::size_t separator = request.outputPath.find_last_of("/\\");
    if (dot == std::string_view::npos || (separator != std::string_view::npos && dot < separator)) {
        return "";
    }
    return Lowercase(request.outputPath.substr(dot + 1));
}

std::string_view AudioCodecFor(std::string_view container) {
    constexpr std::string_view kAacContainers[] = {"mp4", "mov",      "m4a", "ipod",
                                                   "mkv", "matroska", "flv"};
    if (std::find(std::begin(kAacContainers), std::end(kAacContainers), container) !=
        std::end(kAacContainers)) {
        return "aac";
    }
    if (container == "webm") return "libopus";
    return "";
}

std::string Number(std::int32_t value) { return std::to_string(value); }

std::string Rate(const RecorderRequest& request) {
    std::string rate = Number(request.frameRateNum);
    rate += '/';
    rate += Number(request.frameRateDen);
    return rate;
}

std::string VideoFilter(const RecorderRequest& request) {
    std::string filter;
    if (HasOutputRate(request)) {
        filter = "fps=";
        filter += Rate(request);
    }
    // Converted frames arrive flipped already.
    const std::string_view flip = PipePictureFormat(request) == NutPictureFormat::Rgba
                                      ? FlipFilter(request.flipVertical, request.flipHorizontal)
                                      : std::string_view();
    if (!flip.empty()) {
        if (!filter.empty()) filter += ',';
        filter += flip;
    }
    return filter;
}

void AddVideoOptions(CommandLineBuilder& line, const RecorderRequest& request) {
    const EncoderKindOptions kind = OptionsOfEncoderKind(request.encoderKind);
    if (!kind.outputPixelFormat.empty()) line.Options(" -pix_fmt ").Options(kind.outputPixelFormat);
    line.Options(" -vcodec ").Options(kind.videoCodec);
    if (!kind.preset.empty()) line.Options(" -preset ").Options(kind.preset);
    if (kind.crf != -1) line.Options(" -crf ").Options(Number(kind.crf));
    const std::string filter = VideoFilter(request);
    if (!filter.empty()) line.Options(" -vf ").Options(filter);
    // Without an output rate every frame keeps its time: the encoder counts in the input's
    // microseconds and FFmpeg neither repeats nor drops.
    if (!HasOutputRate(request)) line.Options(" -vsync vfr -enc_time_base:v -1");
    if (PipePictureFormat(request) == NutPictureFormat::I420) line.Options(kConvertedColours);
    if (request.videoBitrateKbps != 0) {
        line.Options(" -b:v ").Options(Number(request.videoBitrateKbps)).Options("k");
    }
}

void AddAudioOptions(CommandLineBuilder& line, const RecorderRequest& request,
                     std::string_view container) {
    line.Options(kAudioTiming);
    const std::string_view codec = AudioCodecFor(container);
    if (!codec.empty()) line.Options(" -acodec ").Options(codec);
    if (request.audioBitrateKbps != 0) {
        line.Options(" -b:a ").Options(Number(request.audioBitrateKbps)).Options("k");
    }
}

// A stream whose server stops reading or answering would hold FFmpeg for ever in a write, where
// not even SIGINT reaches it (FFmpeg interrupts its I/O only at a second signal). -rw_timeout, in
// microseconds, bounds every wait of the output's connection, in FFmpeg 4.1 and 5.1 alike: the
// blocked write fails after 5 s and FFmpeg exits, in 5.1 once its two closing messages to the
// server have waited as long each. (-timeout would not do: for rtmp it means listening.)
void AddStreamTimeout(CommandLineBuilder& line, const RecorderRequest& request) {
    if (IsStreamAddress(request.outputPath)) line.Options(" -rw_timeout 5000000");
}

}  // namespace

bool HasVideo(const RecorderRequest& request) { return request.width > 0 && request.height > 0; }
bool HasAudio(const RecorderRequest& request) { return request.audioSampleRate > 0; }
bool HasOutputRate(const RecorderRequest& request) { return request.frameRateNum > 0; }

std::uint64_t RecordedFrameBytes(const RecorderRequest& request) {
    return std::uint64_t(std::uint32_t(request.width)) * std::uint32_t(request.height) * 4;
}

NutPictureFormat PipePictureFormat(const RecorderRequest& request) {
    return OptionsOfEncoderKind(request.encoderKind).outputPixelFormat == "yuv420p"
               ? NutPictureFormat::I420
               : NutPictureFormat::Rgba;
}

bool IsAcceptableRecording(const RecorderRequest& request) {
    if (request.queueFrames < 0 || request.keyframeIntervalMs < 0) return false;
    if (request.width < 0 || request.height < 0) return false;
    if ((request.width == 0) != (request.height == 0)) return false;
    if (!HasVideo(request) && !HasAudio(request)) return false;
    if (request.frameRateNum < 0 || request.frameRateDen < 0 || request.audioSampleRate < 0) {
        return false;
    }
    if (request.frameRateNum > 0 && request.frameRateDen == 0) return false;
    if (HasAudio(request) && request.audioChannels != 1 && request.audioChannels != 2) {
        return false;
    }
    return RecordedFrameBytes(request) <= kLargestRecordedFrame;
}

std::string RecorderCommandLine(const RecorderRequest& request) {
    if (request.executablePath.empty() || request.outputPath.empty()) return {};
    const std::string container = ContainerOf(request);
    CommandLineBuilder line(request.executablePath);
    line.Options(kInput);
    if (HasVideo(request)) AddVideoOptions(line, request);
    if (HasAudio(request)) AddAudioOptions(line, request, container);
    line.Options(kMuxingQueue);
    AddStreamTimeout(line, request);
    if (!request.outputFormat.empty()) {
        line.Path(" -f ", request.outputFormat);
    } else if (IsStreamAddress(request.outputPath)) {
        line.Options(" -f flv");
    }
    return line.FinishWithOutput(request.outputPath);
}

}  // namespace tessivo
