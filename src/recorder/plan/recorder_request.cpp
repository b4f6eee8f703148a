#include "recorder/plan/recorder_request.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>

namespace tessivo {
namespace {

std::string Lowercase(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

bool IsOneOf(std::string_view container, std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), container) != names.end();
}

// Containers that carry one sound stream, by FFmpeg's name or the file's extension.
bool CarriesOneSoundStream(std::string_view container) {
    return IsOneOf(container, {"flv", "wav", "mp3", "aac", "adts", "flac"});
}

}  // namespace

bool IsQuickTimeFamily(std::string_view container) {
    return IsOneOf(container, {"mp4", "mov", "m4a", "m4v", "m4b", "ipod"});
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

bool OutputIsFile(std::string_view output) { return !output.empty() && !IsStreamAddress(output); }

bool LeavesOutputFile(const RecorderRequest& request) {
    return OutputIsFile(request.outputPath) && Lowercase(request.outputFormat) != "null";
}

bool IsQuickTimeName(std::string_view path) {
    RecorderRequest named;
    named.outputPath = path;
    return IsQuickTimeFamily(ContainerOf(named));
}

bool WritesSeveralOutputs(const RecorderRequest& request) {
    return !request.alsoStreamTo.empty() || request.replaySeconds > 0;
}

bool WritesFragmentsToFinish(const RecorderRequest& request) {
    // Only a file can be read again and replaced: not a stream address. Parts are finished by
    // their writer.
    return !request.plainOutput && !WritesParts(request) && OutputIsFile(request.outputPath) &&
           IsQuickTimeFamily(ContainerOf(request));
}

ChapterKind ChaptersOf(const RecorderRequest& request) {
    if (!LeavesOutputFile(request)) return ChapterKind::None;
    const ContainerRule* rule = ContainerRuleOf(ContainerOf(request));
    const ChapterKind kind = rule != nullptr ? rule->chapters : ChapterKind::None;
    // An MP4's marks go into the index its fragments are finished with: FFmpeg's own index, with
    // plainOutput, has no room for them.
    if (kind == ChapterKind::QuickTime && request.plainOutput) return ChapterKind::None;
    return kind;
}

bool WritesParts(const RecorderRequest& request) {
    return request.splitSeconds > 0 || request.splitBytes > 0;
}

bool HasVideo(const RecorderRequest& request) { return request.width > 0 && request.height > 0; }
bool HasAudio(const RecorderRequest& request) { return request.audioSampleRate > 0; }
bool HasOutputRate(const RecorderRequest& request) { return request.frameRateNum > 0; }

std::int32_t SoundTracks(const RecorderRequest& request) {
    if (!HasAudio(request)) return 0;
    return std::clamp(request.audioTracks, 1, kMostSoundTracks);
}

bool MixesSoundTracks(const RecorderRequest& request) {
    return SoundTracks(request) > 1 && CarriesOneSoundStream(ContainerOf(request));
}

HostPixels HostPixelsFormat(const RecorderRequest& request) {
    return HostPixelsOf(request.pixelFormat).value_or(HostPixels::Rgba);
}

std::uint64_t RecordedFrameBytes(const RecorderRequest& request) {
    return HostLayoutOf(HostPixelsFormat(request), request.width, request.height,
                        std::max(request.rowBytes, 0))
        .frameBytes;
}

const RecorderKind& RecordedKind(const RecorderRequest& request) {
    const RecorderKind* alpha =
        request.keepAlpha ? RecorderAlphaKindOf(request.encoderKind) : nullptr;
    return alpha != nullptr ? *alpha : RecorderKindOf(request.encoderKind);
}

NutPictureFormat PipePictureFormat(const RecorderRequest& request) {
    const RecorderKind& kind = RecordedKind(request);
    if (kind.takesNv12 && HostPixelsFormat(request) == HostPixels::Nv12) {
        return NutPictureFormat::Nv12;
    }
    return kind.pipeFormat;
}

}  // namespace tessivo
