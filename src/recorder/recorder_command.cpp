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
    // Converted frames arrive flipped already.
    if (PipePictureFormat(request) != NutPictureFormat::Rgba) return {};
    return std::string(FlipFilter(request.flipVertical, request.flipHorizontal));
}

// FFmpeg never repeats a frame. With an output rate the encoder counts in slots of that rate,
// the recorder sends at most one frame a slot, at its slot's time, and a slot that no frame falls
// in stays empty, the frame before lasting until the next. Repeating frames into the gaps a
// waiting host leaves would make the encoder slower still, and the next wait longer. Without a
// rate the encoder counts in the input's microseconds.
void AddFrameTiming(CommandLineBuilder& line, const RecorderRequest& request) {
    line.Options(" -vsync vfr");
    if (HasOutputRate(request)) {
        line.Options(" -r ").Options(Rate(request));
    } else {
        line.Options(" -enc_time_base:v -1");
    }
}

// The interval in seconds as FFmpeg's expressions read it: "2", "1.5", "0.04".
std::string Seconds(std::int32_t milliseconds) {
    std::string seconds = Number(milliseconds / 1000);
    std::string fraction = Number(1000 + milliseconds % 1000).substr(1);
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    if (!fraction.empty()) seconds += '.' + fraction;
    return seconds;
}

// The encoders whose forced keyframe is an intra frame a viewer cannot always start from, unless
// told to make it an IDR frame.
bool ForcesIdrOnRequest(std::int32_t encoderKind) {
    switch (static_cast<EncoderKind>(SelectedEncoderKind(encoderKind))) {
        case EncoderKind::H264Nvenc:
        case EncoderKind::Hevc:
        case EncoderKind::HevcNvenc:
            return true;
        default:
            return false;
    }
}

// A keyframe at the first frame and then at the first frame at least an interval after the last
// forced one, whatever the frames' times: a frame count would stretch over the empty slots.
// FFV1 ignores a forced keyframe; it codes every picture without another, and its keyframe only
// starts its coder's state afresh: every frame is made one, for a few tenths of a percent.
void AddKeyframes(CommandLineBuilder& line, const RecorderRequest& request) {
    if (SelectedEncoderKind(request.encoderKind) == static_cast<std::int32_t>(EncoderKind::Ffv1)) {
        line.Options(" -g 1");
        return;
    }
    const std::int32_t interval =
        request.keyframeIntervalMs > 0 ? request.keyframeIntervalMs : kDefaultKeyframeIntervalMs;
    line.Options(" -force_key_frames expr:if(isnan(prev_forced_t),1,gte(t,prev_forced_t+");
    line.Options(Seconds(interval)).Options("))");
    if (ForcesIdrOnRequest(request.encoderKind)) line.Options(" -forced-idr 1");
}

// For a stream address: no lookahead and no B-frames, so that each frame leaves the encoder as
// soon as it is coded. The FLV of FFmpeg 4.1 and 5.1 carries H.264 only; a later FFmpeg's carries
// HEVC and VP9 too.
std::string_view LowLatencyOptions(std::int32_t encoderKind) {
    switch (static_cast<EncoderKind>(SelectedEncoderKind(encoderKind))) {
        case EncoderKind::H264:
        case EncoderKind::H264Lossless:
        case EncoderKind::Hevc:
            return " -tune zerolatency";
        case EncoderKind::H264Nvenc:
        case EncoderKind::HevcNvenc:
            // "ll" is a preset of FFmpeg 4.1 and a low-latency tuning of a preset in FFmpeg 5.
            return " -preset ll -zerolatency 1 -delay 0 -bf 0";
        case EncoderKind::Vp8:
        case EncoderKind::Vp9:
            return " -deadline realtime -lag-in-frames 0";
        default:
            return "";
    }
}

void AddVideoOptions(CommandLineBuilder& line, const RecorderRequest& request) {
    const EncoderKindOptions kind = OptionsOfEncoderKind(request.encoderKind);
    if (!kind.outputPixelFormat.empty()) line.Options(" -pix_fmt ").Options(kind.outputPixelFormat);
    line.Options(" -vcodec ").Options(kind.videoCodec);
    if (!kind.preset.empty()) line.Options(" -preset ").Options(kind.preset);
    if (kind.crf != -1) line.Options(" -crf ").Options(Number(kind.crf));
    if (IsStreamAddress(request.outputPath)) line.Options(LowLatencyOptions(request.encoderKind));
    AddKeyframes(line, request);
    const std::string filter = VideoFilter(request);
    if (!filter.empty()) line.Options(" -vf ").Options(filter);
    AddFrameTiming(line, request);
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
    if (!request.outputFormat.empty()) {
        line.Path(" -f ", request.outputFormat);
    } else if (IsStreamAddress(request.outputPath)) {
        line.Options(" -f flv");
    }
    return line.FinishWithOutput(request.outputPath);
}

}  // namespace tessivo
