/*
 * Goes through a recorder request before a recording starts and returns the first reason to refuse
 * it, worded with the host's field names and values. CheckWithoutFFmpeg leads: the fields on their
 * own, then what the containers can carry, then the program, then the output folders. Each stage
 * runs only when the one before found nothing, so later ones can count on the ranges checked
 * earlier. An empty Refusal means that a check passed or did not apply. Apart from the program's
 * path, which CheckProgram hands back, nothing is kept between the checks.
 */
#include "recorder/plan/recorder_checks.h"

#include <optional>
#include <string>

#include "engine/ffmpeg_search.h"
#include "platform/platform.h"
#include "recorder/plan/containers.h"
#include "recorder/plan/encoder_options.h"
#include "recorder/plan/quality_scale.h"
#include "recorder/plan/recorder_kinds.h"
#include "recorder/replay/replay_buffer.h"

namespace tessivo {
namespace {

// The smallest splitBytes: a part holds its header and a keyframe interval at least.
constexpr std::int64_t kLeastPartBytes = std::int64_t{1} << 20;

// The highest encoderKind of TESSIVO_ENCODER_*.
constexpr std::int32_t kLastKind = 14;

std::string Number(std::int64_t value) { return std::to_string(value); }

// The field checks refuse through here, so a value out of range carries the Settings code;
// ContainerRefusal does the same for values that are fine alone but do not go together with a
// container.
Refusal SettingsRefusal(std::string reason) {
    return Refuse(RefusalCode::Settings, std::move(reason));
}

// RecorderKindOf returns a row by reference whatever the number, so a number counts as a kind only
// when the row that comes back carries that same number.
bool IsKind(std::int32_t kind) { return RecorderKindOf(kind).kind == kind; }

// Negative sizes are refused first, so that the frame's size in bytes is worked out from a width
// and height of 0 or more.
Refusal CheckPictureFields(const RecorderRequest& request) {
    if (request.width < 0 || request.height < 0) {
        return SettingsRefusal("width and height are " + Number(request.width) + " x " +
                               Number(request.height) +
                               ": they may not be negative (0 x 0: no picture)");
    }
    // True when exactly one side is 0: 1920 x 0 is refused, while 0 x 0 passes here and
    // CheckRecordingFields then asks for sound instead.
    if ((request.width == 0) != (request.height == 0)) {
        return SettingsRefusal("width and height are " + Number(request.width) + " x " +
                               Number(request.height) +
                               ": both are 0 for no picture, or both above 0");
    }
    // A frame of exactly the limit passes; only one above it is refused.
    if (RecordedFrameBytes(request) > kLargestRecordedFrame) {
        return SettingsRefusal(
            "a frame of width x height in pixelFormat, rowBytes apart, is more than 4 GiB: a "
            "frame may be 4 GiB at most");
    }
    if (request.frameRateNum < 0 || request.frameRateDen < 0) {
        return SettingsRefusal("frameRateNum / frameRateDen is " + Number(request.frameRateNum) +
                               "/" + Number(request.frameRateDen) +
                               ": neither may be negative (0: each frame keeps its own time)");
    }
    // Only a rate above 0 needs its denominator: 30/0 is refused here, while 0/0 and 0/1 pass,
    // since a numerator of 0 means that there is no fixed rate.
    if (request.frameRateNum > 0 && request.frameRateDen == 0) {
        return SettingsRefusal("frameRateNum is " + Number(request.frameRateNum) +
                               " and frameRateDen 0: a rate needs a denominator above 0");
    }
    if (request.videoBitrateKbps < 0) {
        return SettingsRefusal("videoBitrateKbps is " + Number(request.videoBitrateKbps) +
                               ": it may be 0 (the kind's default) or a number of kbit/s above 0");
    }
    if (request.keyframeIntervalMs < 0) {
        return SettingsRefusal("keyframeIntervalMs is " + Number(request.keyframeIntervalMs) +
                               ": it may be 0 (2000) or a number of milliseconds above 0");
    }
    return {};
}

// How hard the encoder works and what the host adds to its options.
Refusal CheckEncodingFields(const RecorderRequest& request) {
    // 0 lies outside the scale of 1 to 100 and means "not set", so it has to pass here and must
    // not be taken for the lowest quality. Speed below follows the same rule with 1 to 10.
    if (request.quality < 0 || request.quality > kBestQuality) {
        return SettingsRefusal("quality is " + Number(request.quality) +
                               ": it may be 0 (the kind's default) or 1 (smallest) to " +
                               Number(kBestQuality) + " (best)");
    }
    if (request.speed < 0 || request.speed > kFastestSpeed) {
        return SettingsRefusal("speed is " + Number(request.speed) +
                               ": it may be 0 (the kind's default) or 1 (slowest) to " +
                               Number(kFastestSpeed) + " (fastest)");
    }
    return CheckEncoderOptions(request.encoderOptions);
}

// The container checks look up the kind's codec, so an unknown kind has to be stopped here, before
// CheckContainers gets to see the request.
Refusal CheckKindFields(const RecorderRequest& request) {
    if (!IsKind(request.encoderKind)) {
        return SettingsRefusal("encoderKind is " + Number(request.encoderKind) +
                               ": it may be 0 to " + Number(kLastKind) + " (TESSIVO_ENCODER_*)");
    }
    if (request.fallbackEncoderKind >= 0 && !IsKind(request.fallbackEncoderKind)) {
        return SettingsRefusal("fallbackEncoderKind is " + Number(request.fallbackEncoderKind) +
                               ": it may be -1 (none) or 0 to " + Number(kLastKind));
    }
    // Without a picture keepAlpha has no effect and is let through; with one, the kind needs an
    // alpha counterpart, and a null row says that it has none.
    if (request.keepAlpha && HasVideo(request) &&
        RecorderAlphaKindOf(request.encoderKind) == nullptr) {
        return SettingsRefusal("keepAlpha is 1 with encoderKind " + Number(request.encoderKind) +
                               ", which records opaque only: FFV1 (5), VP9 (7) and ProRes (8) "
                               "keep alpha");
    }
    return {};
}

// The host's frames: a format the header names, rows at least a row's bytes apart, and alpha only
// from a format that has it.
Refusal CheckPixelFields(const RecorderRequest& request) {
    // The format stays empty for a number outside the header's list, and this must be settled
    // before the lines below read through it.
    const std::optional<HostPixels> format = HostPixelsOf(request.pixelFormat);
    if (!format) {
        return SettingsRefusal("pixelFormat is " + Number(request.pixelFormat) + ": it may be " +
                               Number(std::int32_t(HostPixels::Rgba)) + " to " +
                               Number(std::int32_t(HostPixels::Nv12)) + " (TESSIVO_PIXELS_*)");
    }
    // The width is widened before the multiplication, as a large int32 width times the bytes per
    // pixel can overflow 32 bits. At 4 bytes a pixel a width of 1920 gives 7680: a rowBytes of
    // 7679 is refused, and 7680, anything larger and 0 pass.
    const std::int64_t rowBytes = std::int64_t(request.width) * BytesPerPixel(*format);
    if (request.rowBytes < 0 || (request.rowBytes > 0 && request.rowBytes < rowBytes)) {
        return SettingsRefusal("rowBytes is " + Number(request.rowBytes) +
                               ": it may be 0 (packed rows) or at least a row's bytes, " +
                               Number(rowBytes) + " for width " + Number(request.width) +
                               " in pixelFormat " + Number(request.pixelFormat));
    }
    // CheckKindFields has made sure that the encoder can keep alpha; this asks the same of the
    // frames the host hands over, since both ends are needed.
    if (request.keepAlpha && HasVideo(request) && !HasAlpha(*format)) {
        return SettingsRefusal("keepAlpha is 1 with pixelFormat " + Number(request.pixelFormat) +
                               ", which has no alpha: only RGBA (0) and BGRA (1) keep it");
    }
    return {};
}

Refusal CheckSoundFields(const RecorderRequest& request) {
    if (request.audioSampleRate < 0 || request.audioSampleRate > kHighestSampleRate) {
        return SettingsRefusal("audioSampleRate is " + Number(request.audioSampleRate) +
                               ": it may be 0 (no sound) or 1 to " + Number(kHighestSampleRate));
    }
    // The channel count matters only with sound, so a recording of pictures alone may leave it at
    // 0.
    if (HasAudio(request) && request.audioChannels != 1 && request.audioChannels != 2) {
        return SettingsRefusal("audioChannels is " + Number(request.audioChannels) +
                               ": it may be 1 or 2 with sound");
    }
    if (request.audioBitrateKbps < 0) {
        return SettingsRefusal("audioBitrateKbps is " + Number(request.audioBitrateKbps) +
                               ": it may be 0 (the codec's default) or a number of kbit/s above 0");
    }
    if (request.audioTracks < 0 || request.audioTracks > kMostSoundTracks) {
        return SettingsRefusal("audioTracks is " + Number(request.audioTracks) +
                               ": it may be 0 to " + Number(kMostSoundTracks));
    }
    return {};
}

// Looks at how fields go together once their own ranges are known: by now the sizes and the sample
// rate are not negative, nor is the keyframe interval.
Refusal CheckRecordingFields(const RecorderRequest& request) {
    if (!HasVideo(request) && !HasAudio(request)) {
        return SettingsRefusal(
            "width, height and audioSampleRate are 0: a recording needs a picture, sound or both");
    }
    if (request.queueFrames < 0) {
        return SettingsRefusal("queueFrames is " + Number(request.queueFrames) +
                               ": it may be 0 (no queue) or a number of frames above 0");
    }
    if (request.replaySeconds < 0 || request.replaySeconds > kLongestReplaySeconds) {
        return SettingsRefusal("replaySeconds is " + Number(request.replaySeconds) +
                               ": it may be 0 (no replay) or 1 to " +
                               Number(kLongestReplaySeconds));
    }
    // A 0 from the host is replaced by the default first, so that the files of the replay are
    // counted for an interval above 0, and the reason names the interval used in the count.
    const std::int32_t interval =
        request.keyframeIntervalMs > 0 ? request.keyframeIntervalMs : kDefaultKeyframeIntervalMs;
    // A long replay of short intervals needs many segment files. Both values can be in range alone
    // and still be refused together; a shorter replay or a longer interval brings the count down.
    if (request.replaySeconds > 0 &&
        ReplaySegmentFiles(request.replaySeconds, interval) > kMostReplayFiles) {
        return SettingsRefusal("replaySeconds " + Number(request.replaySeconds) +
                               " holds too many of keyframeIntervalMs " + Number(interval) +
                               ": at most " + Number(kMostReplayFiles / 2) + " intervals");
    }
    // An empty path is fine as long as a replay is kept: the recording then has no output file of
    // its own. CheckOutputContainer and CheckFolderOf let the empty path through for that reason.
    if (request.outputPath.empty() && request.replaySeconds == 0) {
        return SettingsRefusal(
            "outputPath is empty: name a file or a stream address, or keep a replay "
            "(replaySeconds)");
    }
    return {};
}

// The split fields as the host set them, for a reason: "splitSeconds 60", "splitBytes 1000000".
std::string PartFields(const RecorderRequest& request) {
    std::string fields;
    if (request.splitSeconds > 0) fields = "splitSeconds " + Number(request.splitSeconds);
    // The joining word needs both fields: 60 and 2097152 give "splitSeconds 60 and splitBytes
    // 2097152", while one field alone stands without it.
    if (request.splitSeconds > 0 && request.splitBytes > 0) fields += " and ";
    if (request.splitBytes > 0) fields += "splitBytes " + Number(request.splitBytes);
    return fields;
}

// Parts are cut from the fragments of a file's crash-safe writing, each finished where it lies.
Refusal CheckPartFields(const RecorderRequest& request) {
    if (request.splitSeconds < 0) {
        return SettingsRefusal("splitSeconds is " + Number(request.splitSeconds) +
                               ": it may be 0 (one file) or a number of seconds above 0");
    }
    // The least part is 1048576 bytes: 1048575 is refused and 1048576 passes, as does 0, which
    // sets no limit.
    if (request.splitBytes < 0 ||
        (request.splitBytes > 0 && request.splitBytes < kLeastPartBytes)) {
        return SettingsRefusal("splitBytes is " + Number(request.splitBytes) +
                               ": it may be 0 (no limit) or at least " + Number(kLeastPartBytes) +
                               " (1 MiB)");
    }
    // The ranges above are checked for every request; what follows concerns only a recording cut
    // into parts, and would wrongly refuse a plain stream or a replay without a file.
    if (!WritesParts(request)) return {};
    // Built once, since the four refusals below all begin with the fields the host has set.
    const std::string fields = PartFields(request);
    if (request.outputPath.empty()) {
        return SettingsRefusal(fields +
                               " cut outputPath into parts, and it is empty (a replay "
                               "only): name a file, or set them 0");
    }
    if (IsStreamAddress(request.outputPath)) {
        return SettingsRefusal(fields + " cut a file into parts, and outputPath " +
                               Quoted(request.outputPath) + " is a stream address: set them 0");
    }
    if (request.plainOutput) {
        return SettingsRefusal(fields +
                               " cut the crash-safe fragments into parts, which "
                               "plainOutput 1 turns off: set one or the other 0");
    }
    if (request.indexFirst) {
        return SettingsRefusal(fields +
                               " finish each part where it lies, and indexFirst 1 asks "
                               "for a copy of the one output: set one or the other 0");
    }
    return {};
}

Refusal ContainerRefusal(std::string reason) {
    return Refuse(RefusalCode::Container, std::move(reason));
}

// The family is read from the codec of RecordedKind, the kind this request records with, and not
// straight from encoderKind. The container checks thus judge the codec that reaches the file.
VideoCodecFamily PictureFamily(const RecorderRequest& request) {
    return FamilyOfEncoder(RecordedKind(request).videoCodec);
}

// Puts the family next to the number the host passed, so that a refusal shows both the clash and
// the field to change.
std::string KindText(const RecorderRequest& request) {
    return std::string(FamilyName(PictureFamily(request))) + " (encoderKind " +
           Number(request.encoderKind) + ")";
}

// The output's own container, by its rule in the table.
Refusal CheckOutputContainer(const RecorderRequest& request) {
    if (request.outputPath.empty()) return {};
    const std::string container = ContainerOf(request);
    // A null rule means that the table does not know the container. Such an output passes the
    // picture and sound checks below, and only alpha beside the picture is refused for it.
    const ContainerRule* rule = ContainerRuleOf(container);
    // Names the field that the host has to change: outputFormat where one is given, otherwise the
    // path.
    const std::string output =
        (request.outputFormat.empty() ? "outputPath " + Quoted(request.outputPath)
                                      : "outputFormat " + Quoted(request.outputFormat));
    if (rule != nullptr && HasVideo(request) &&
        !CarriesPicture(rule->pictures, PictureFamily(request))) {
        return ContainerRefusal(output + " is " + std::string(rule->label) + ", which carries " +
                                FamiliesCarried(rule->pictures) + " video, not " +
                                KindText(request));
    }
    if (rule != nullptr && HasAudio(request) && !rule->carriesSound) {
        return ContainerRefusal(output + " is " + std::string(rule->label) +
                                ", which cannot carry the recording's sound: set "
                                "audioSampleRate 0, or choose another container");
    }
    // Stays null unless alpha is asked for and there is a picture, so the test below is skipped
    // for opaque and sound-only recordings.
    const RecorderKind* alpha =
        request.keepAlpha && HasVideo(request) ? RecorderAlphaKindOf(request.encoderKind) : nullptr;
    // Alpha stored beside the picture needs a container known to carry it, so here a missing rule
    // refuses too. A kind that keeps alpha within its picture needs nothing more than the family
    // check above.
    if (alpha != nullptr && alpha->alphaBesideThePicture &&
        (rule == nullptr || !rule->carriesAlphaPicture)) {
        return ContainerRefusal(output +
                                " cannot carry VP9's alpha with keepAlpha 1: only "
                                "Matroska (.mkv) and WebM (.webm) carry it");
    }
    return {};
}

// Applies only when the recording is cut, and then takes the container from ContainerOf as
// CheckOutputContainer does, so that both judge the same output.
Refusal CheckPartsContainer(const RecorderRequest& request) {
    if (!WritesParts(request) || IsQuickTimeFamily(ContainerOf(request))) return {};
    const std::string output =
        (request.outputFormat.empty() ? "outputPath " + Quoted(request.outputPath)
                                      : "outputFormat " + Quoted(request.outputFormat));
    return ContainerRefusal(PartFields(request) + " cut MP4, MOV and M4A files only, and " +
                            output + " is another container: set them 0, or record one of those");
}

// The second output is judged by FLV's rule whatever the address looks like, and by its picture
// alone: a recording of sound only passes.
Refusal CheckSecondOutputContainer(const RecorderRequest& request) {
    if (request.alsoStreamTo.empty() || !HasVideo(request)) return {};
    const ContainerRule& flv = FlvRule();
    if (CarriesPicture(flv.pictures, PictureFamily(request))) return {};
    return ContainerRefusal("alsoStreamTo is written as FLV, which carries " +
                            FamiliesCarried(flv.pictures) + " video only, not " +
                            KindText(request));
}

// The replay has its own list of picture families, separate from the output file's, so a codec
// that the file accepts can still be refused once replaySeconds is above 0.
Refusal CheckReplayContainer(const RecorderRequest& request) {
    if (request.replaySeconds == 0) return {};
    if (HasVideo(request) && !CarriesPicture(kReplayPictures, PictureFamily(request))) {
        return ContainerRefusal("replaySeconds keeps the recording in MPEG-TS, which carries " +
                                FamiliesCarried(kReplayPictures) + " (any of their kinds), not " +
                                KindText(request) + (request.keepAlpha ? " with alpha" : ""));
    }
    // The codec follows from the output's container, because the replay gets the same encoded
    // sound and no second encoding. An empty name and "aac" pass; another one, such as libopus,
    // would be refused.
    const std::string_view sound = AudioCodecFor(ContainerOf(request));
    if (HasAudio(request) && !sound.empty() && sound != "aac") {
        return ContainerRefusal(
            "replaySeconds keeps the recording's sound as it is encoded, and "
            "outputPath's container gets " +
            std::string(sound) +
            ", which the replay's MPEG-TS does not take: "
            "it takes AAC");
    }
    return {};
}

// The folder a file output goes into, "" for the current one.
Refusal CheckFolderOf(std::string_view field, std::string_view path) {
    // An output that is not set and one that goes to a stream address have no folder to write
    // into, so neither touches the file system.
    if (path.empty() || IsStreamAddress(path)) return {};
    const std::string folder = platform::FolderOf(path);
    platform::SystemRefusal why;
    if (platform::CheckFolderWritable(folder, why)) return {};
    // The system's own words go into the reason, and its out-of-resources flag into the choice of
    // code, so that a machine short of resources need not be reported as a bad output path.
    const RefusalCode code = UnlessOutOfResources(why.outOfResources, RefusalCode::Output);
    return Refuse(code, std::string(field) + " " + Quoted(path) + ": its folder " +
                            Quoted(folder.empty() ? "." : folder) +
                            " cannot take a new file: " + why.words);
}

}  // namespace

// The order of the list decides which fault is named when there are several: with width -1 and
// speed 11 the host hears about the speed, as CheckEncodingFields comes before CheckPictureFields.
// A new field check takes effect by being added to this list, placed after those whose ranges it
// builds on.
Refusal CheckFields(const RecorderRequest& request) {
    for (Refusal (*check)(const RecorderRequest&) :
         {CheckKindFields, CheckEncodingFields, CheckPictureFields, CheckPixelFields,
          CheckSoundFields, CheckRecordingFields, CheckPartFields}) {
        Refusal refusal = check(request);
        if (refusal.refused()) return refusal;
    }
    return {};
}

// Expects a request that CheckFields has passed. The output's own container comes first, so a
// codec that neither the file nor the replay can carry is reported for the file.
Refusal CheckContainers(const RecorderRequest& request) {
    for (Refusal (*check)(const RecorderRequest&) :
         {CheckOutputContainer, CheckPartsContainer, CheckSecondOutputContainer,
          CheckReplayContainer}) {
        Refusal refusal = check(request);
        if (refusal.refused()) return refusal;
    }
    return {};
}

// `program` receives the path to run: the host's own where one is given, otherwise the one
// FindFFmpeg writes into it. It is set before the path is checked, so it says nothing about
// success; only the Refusal does.
Refusal CheckProgram(const RecorderRequest& request, std::string& program) {
    program = request.executablePath;
    if (program.empty()) {
        // A program found by the search is accepted as it is; CheckProgramFile below is for a path
        // the host named.
        if (FindFFmpeg(program)) return {};
        return Refuse(RefusalCode::FFmpegNotFound,
                      "executablePath is empty and no FFmpeg program was found: not in "
                      "TESSIVO_FFMPEG, beside the library, or on the PATH");
    }
    platform::SystemRefusal why;
    if (platform::CheckProgramFile(program, why)) return {};
    const RefusalCode code =
        UnlessOutOfResources(why.outOfResources, RefusalCode::FFmpegNotStarted);
    return Refuse(code, "executablePath " + Quoted(program) + " cannot be run: " + why.words);
}

// Both outputs go through the same check, so an alsoStreamTo that names a file needs a writable
// folder as outputPath does. The field's name is passed along to tell the two apart in the reason.
Refusal CheckOutputFolders(const RecorderRequest& request) {
    Refusal refusal = CheckFolderOf("outputPath", request.outputPath);
    if (refusal.refused()) return refusal;
    return CheckFolderOf("alsoStreamTo", request.alsoStreamTo);
}

// Checks that only compare values run before those that ask the file system, so a request with a
// wrong field is refused without touching the disk. `program` is left as the caller had it when
// the fields or containers are refused.
Refusal CheckWithoutFFmpeg(const RecorderRequest& request, std::string& program) {
    Refusal refusal = CheckFields(request);
    if (!refusal.refused()) refusal = CheckContainers(request);
    if (!refusal.refused()) refusal = CheckProgram(request, program);
    if (!refusal.refused()) refusal = CheckOutputFolders(request);
    return refusal;
}

}  // namespace tessivo
