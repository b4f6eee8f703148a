#include "recorder/command/recorder_command.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>

#include "engine/command_line_builder.h"
#include "recorder/command/output_options.h"
#include "recorder/command/tee_syntax.h"
#include "recorder/plan/encoder_options.h"
#include "recorder/plan/quality_scale.h"
#include "recorder/plan/recorder_kinds.h"
#include "recorder/replay/replay_buffer.h"

namespace tessivo {
namespace {

// How long a stream's connection may wait, in microseconds. A stream whose server stops reading
// or answering would hold FFmpeg for ever in a write, where not even SIGINT reaches it (FFmpeg
// interrupts its I/O only at a second signal). -rw_timeout bounds every wait of the output's
// connection, in FFmpeg 4.1 and 5.1 alike: the blocked write fails after 5 s and FFmpeg exits, in
// 5.1 once its two closing messages to the server have waited as long each. (-timeout would not
// do: for rtmp it means listening.)
constexpr std::string_view kStreamTimeout = "5000000";
// Sound follows its timestamps: a gap of 10 ms or more is filled with silence, an overlap as
// long is cut, and a stream that starts late is preceded by silence from the recording's start.
constexpr std::string_view kSoundTiming = "aresample=async=1:min_hard_comp=0.01:first_pts=0";
constexpr std::string_view kMixLabel = "[sound]";
// A stream that starts late holds the other's packets until its first one: room for minutes.
constexpr std::string_view kMuxingQueue = " -max_muxing_queue_size 4096";
// FFmpeg's progress report goes to its standard output, which the launch makes a private file.
// A few packets queued ahead make FFmpeg read the pipe on a thread of its own, beside the
// decoding and filtering; more would only hold more frames in memory.
constexpr std::string_view kInput = " -y -progress pipe:1 -f nut -thread_queue_size 8 -i -";
// A recording cut into parts has its output on the standard output instead, and no report.
constexpr std::string_view kInputOfParts = " -y -f nut -thread_queue_size 8 -i -";
constexpr std::string_view kPartsOutput = "pipe:1";

// A stream gets the live encode, the only one there is when the file has it too; so does a
// replay, which must hold the frames up to the moment it is saved, not up to those an encoder
// that looks ahead has let go.
bool EncodesLive(const RecorderRequest& request) {
    return IsStreamAddress(request.outputPath) || !request.alsoStreamTo.empty() ||
           request.replaySeconds > 0;
}

std::string Number(std::int32_t value) { return std::to_string(value); }

std::string Rate(const RecorderRequest& request) {
    std::string rate = Number(request.frameRateNum);
    rate += '/';
    rate += Number(request.frameRateDen);
    return rate;
}

void AppendFilter(std::string& chain, std::string_view filter) {
    if (filter.empty()) return;
    if (!chain.empty()) chain += ',';
    chain += filter;
}

// An RGBA picture of odd size for an encoder that takes even ones only: one more column or row,
// a copy of the last, after the flips have put the picture the way round it is shown.
std::string EvenSizeFilter(const RecorderRequest& request, const RecorderKind& kind) {
    const std::int32_t extraWidth = request.width % 2;
    const std::int32_t extraHeight = request.height % 2;
    if (kind.pipeFormat != NutPictureFormat::Rgba || !kind.evenSize ||
        (extraWidth == 0 && extraHeight == 0)) {
        return {};
    }
    return "pad=" + Number(request.width + extraWidth) + ":" +
           Number(request.height + extraHeight) + ",fillborders=right=" + Number(extraWidth) +
           ":bottom=" + Number(extraHeight) + ":mode=smear";
}

std::string VideoFilter(const RecorderRequest& request, const RecorderKind& kind) {
    std::string filter;
    // Converted frames arrive flipped already.
    if (kind.pipeFormat == NutPictureFormat::Rgba) {
        AppendFilter(filter, FlipFilter(request.flipVertical, request.flipHorizontal));
    }
    AppendFilter(filter, EvenSizeFilter(request, kind));
    if (kind.colourOnFrames) AppendFilter(filter, ColourFilter(kind.colours));
    AppendFilter(filter, kind.uploadFilter);
    return filter;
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

// A keyframe at the first frame and then at the first frame at least an interval after the last
// forced one, whatever the frames' times: a frame count would stretch over the empty slots.
void AddKeyframes(CommandLineBuilder& line, const RecorderRequest& request,
                  const RecorderKind& kind) {
    if (kind.keyframes == KeyframeRule::EveryFrame) {
        line.Options(" -g 1");
        return;
    }
    const std::int32_t interval =
        request.keyframeIntervalMs > 0 ? request.keyframeIntervalMs : kDefaultKeyframeIntervalMs;
    line.Options(" -force_key_frames expr:if(isnan(prev_forced_t),1,gte(t,prev_forced_t+");
    line.Options(Seconds(interval)).Options("))");
    if (kind.keyframes == KeyframeRule::ForcedIdr) line.Options(" -forced-idr 1");
}

// The speed's preset or the kind's, then the quality's value or the kind's CRF. The lossless
// kind's preset and CRF are its defaults, which the host's speed and quality replace.
void AddQualityAndSpeed(CommandLineBuilder& line, const RecorderRequest& request,
                        const RecorderKind& kind, const QualityScale& scale) {
    const bool fitsTheSpeeds = std::min(request.width, request.height) >= scale.speedsFromSide;
    if (request.speed != 0) {
        if (fitsTheSpeeds) line.Options(scale.speeds[request.speed - 1]);
    } else if (!kind.preset.empty()) {
        line.Options(" -preset ").Options(kind.preset);
    }
    if (request.quality == 0) {
        if (kind.crf != -1) line.Options(" -crf ").Options(Number(kind.crf));
        return;
    }
    const bool capped = request.videoBitrateKbps != 0;
    if (request.quality == kBestQuality && !scale.lossless.empty()) {
        line.Options(scale.lossless);
    } else {
        const QualityOptions& quality = capped ? scale.capped : scale.alone;
        line.Options(quality.rateControl);
        const std::string value = Number(ScaledQuality(scale, request.quality));
        for (std::string_view option : quality.options) {
            if (!option.empty()) line.Options(option).Options(value);
        }
    }
    if (!capped) line.Options(scale.withoutBitrate);
}

// The bit rate: the target, or with a quality the row's cap, up to which the quality holds.
void AddBitrate(CommandLineBuilder& line, const RecorderRequest& request,
                const QualityScale& scale) {
    if (request.videoBitrateKbps == 0) return;
    const std::string rate = Number(request.videoBitrateKbps) + "k";
    const bool maxRate = request.quality != 0 && scale.underBitrate == QualityUnderBitrate::MaxRate;
    if (!maxRate) line.Options(" -b:v ").Options(rate);
    if (request.quality == 0 || scale.underBitrate == QualityUnderBitrate::Target) return;
    line.Options(" -maxrate ").Options(rate);
    // Two seconds of the rate: room for a keyframe without starving the frames after it.
    if (maxRate) {
        const std::string buffer = std::to_string(std::int64_t{2} * request.videoBitrateKbps);
        line.Options(" -bufsize ").Options(buffer).Options("k");
    }
}

// The host's own, last, so that they win over every option the recorder wrote: each name and its
// value one argument each, as the host gave them.
void AddHostEncoderOptions(CommandLineBuilder& line, const RecorderRequest& request) {
    const std::vector<std::string_view>& options = request.encoderOptions;
    for (std::size_t at = 0; at + 1 < options.size(); at += 2) {
        line.Path(" ", EncoderOptionArgument(options[at])).Path(" ", options[at + 1]);
    }
}

void AddVideoOptions(CommandLineBuilder& line, const RecorderRequest& request) {
    const RecorderKind& kind = RecordedKind(request);
    const QualityScale& scale = QualityScaleOf(kind.videoCodec);
    if (!kind.outputPixelFormat.empty()) line.Options(" -pix_fmt ").Options(kind.outputPixelFormat);
    line.Options(" -vcodec ").Options(kind.videoCodec);
    AddQualityAndSpeed(line, request, kind, scale);
    line.Options(kind.encoderOptions);
    line.Options(kind.alphaOptions);
    // To a stream address each frame leaves the encoder as soon as it is coded, whatever the
    // speed asked.
    if (EncodesLive(request)) line.Options(kind.lowLatencyOptions);
    AddKeyframes(line, request, kind);
    const std::string filter = VideoFilter(request, kind);
    if (!filter.empty()) line.Options(" -vf ").Options(filter);
    AddFrameTiming(line, request);
    AddColourTags(line, kind.colours);
    AddBitrate(line, request, scale);
    AddHostEncoderOptions(line, request);
}

bool IsOneOf(std::string_view container, std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), container) != names.end();
}

// FFmpeg's muxer for a container of the MP4 family named by its extension or its own name.
std::string_view PipedMuxerOf(std::string_view container) {
    if (container == "mov") return "mov";
    if (IsOneOf(container, {"m4a", "m4v", "m4b", "ipod"})) return "ipod";
    return "mp4";
}

// What keeps a file playable when FFmpeg, the host or the machine dies in the middle: every write
// reaches the file as soon as its packet is muxed, MP4 and MOV go in fragments of at most a
// second, each complete in itself, and Matroska closes a cluster (which it holds in memory until
// then) every second. delay_moov writes the header with the first fragment, once the streams'
// start offsets (B-frames, the audio encoder's priming) are known, so that the standard file made
// from the fragments starts where FFmpeg's plain one does. FLV and MPEG-TS need the writes only.
void AddCrashSafeOptions(OutputOptions& options, std::string_view container, bool parts) {
    if (IsQuickTimeFamily(container)) {
        // Cut into parts, every keyframe starts a fragment, where a part may begin.
        options.push_back(
            {"movflags", parts ? "+empty_moov+delay_moov+default_base_moof+frag_keyframe"
                               : "+empty_moov+delay_moov+default_base_moof"});
        options.push_back({"frag_duration", "1000000"});
    } else if (IsOneOf(container, {"mkv", "mka", "matroska", "webm"})) {
        options.push_back({"cluster_time_limit", "1000"});
    } else if (!IsOneOf(container, {"flv", "ts", "m2t", "m2ts", "mts", "mpegts"})) {
        return;
    }
    options.push_back({"flush_packets", "1"});
}

// What the recording's output gets, alone or as one of the tee's: the crash-safe container
// options of a file (a stream address keeps nothing to recover, and the plain output is what the
// host asked for), a stream address's timeout, and the container.
OutputOptions MainOutputOptions(const RecorderRequest& request, std::string_view container) {
    OutputOptions options;
    const bool stream = IsStreamAddress(request.outputPath);
    const bool parts = WritesParts(request);
    if (!request.plainOutput && !stream) AddCrashSafeOptions(options, container, parts);
    if (stream) options.push_back({"rw_timeout", std::string(kStreamTimeout)});
    if (!request.outputFormat.empty()) {
        options.push_back({"f", std::string(request.outputFormat), true});
    } else if (stream) {
        options.push_back({"f", "flv"});
    } else if (parts) {
        // The pipe has no name to take the container from.
        options.push_back({"f", std::string(PipedMuxerOf(container))});
    }
    return options;
}

// An output as FFmpeg must be given it: a stream address as it is, anything else as a file.
std::string OutputArgument(std::string_view path) {
    return IsStreamAddress(path) ? std::string(path) : FileArgument(path);
}

// The recording's own output: the standard output for parts.
std::string MainOutputArgument(const RecorderRequest& request) {
    return WritesParts(request) ? std::string(kPartsOutput) : OutputArgument(request.outputPath);
}

// Which streams reach the output and how each track follows its times. One track: FFmpeg's own
// choice of streams, which is every stream of the pipe. Several: each its own stream, mapped in
// the pipe's order (FFmpeg would otherwise pick one sound stream), or mixed into one.
void AddSoundTrackOptions(CommandLineBuilder& line, const RecorderRequest& request) {
    const std::int32_t tracks = SoundTracks(request);
    if (MixesSoundTracks(request)) {
        line.Options(" -filter_complex ").Options(SoundMixGraph(request, kMixLabel));
        if (HasVideo(request)) line.Options(" -map 0:v");
        line.Options(" -map ").Options(kMixLabel);
        return;
    }
    if (tracks > 1) line.Options(HasVideo(request) ? " -map 0:v -map 0:a" : " -map 0:a");
    line.Options(" -af ").Options(kSoundTiming);
}

void AddAudioOptions(CommandLineBuilder& line, const RecorderRequest& request,
                     std::string_view container) {
    AddSoundTrackOptions(line, request);
    std::string_view codec = AudioCodecFor(container);
    // The tee muxer has no codec of its own for FFmpeg to pick.
    if (codec.empty() && WritesSeveralOutputs(request)) codec = "aac";
    if (!codec.empty()) line.Options(" -acodec ").Options(codec);
    if (request.audioBitrateKbps != 0) {
        line.Options(" -b:a ").Options(Number(request.audioBitrateKbps)).Options("k");
    }
}

// A stream address in a tee: FLV, through FFmpeg's fifo, which is the tee's only way to hand the
// I/O timeout to the connection (the tee opens its outputs without options). The fifo also
// writes on a thread of its own, so that the other outputs do not wait for the network; with
// `dropWhenBehind` it drops packets while the server is behind instead of holding FFmpeg.
void AddStreamThroughFifo(OutputOptions& options, bool dropWhenBehind) {
    options.push_back({"use_fifo", "1"});
    if (dropWhenBehind) options.push_back({"fifo_options", "drop_pkts_on_overflow=1"});
}

// The recording's output as one of the tee's: the options FFmpeg would get alone. The file is
// the recording: one the tee cannot open or write ends the recording, as it does alone (FFmpeg
// 5.1's tee would go on without it, 4.1's would not).
void AppendMainOutput(std::string& argument, const RecorderRequest& request,
                      std::string_view container) {
    OutputOptions options = MainOutputOptions(request, container);
    if (IsStreamAddress(request.outputPath)) {
        AddStreamThroughFifo(options, false);
    } else {
        options.push_back({"onfail", "abort"});
    }
    AppendTeeOutput(argument, options, MainOutputArgument(request));
}

// The second output: FLV, whose failure (a server that refuses, goes away or stops answering)
// the tee ignores, going on with the others.
// FLV carries one sound stream: of several tracks that the file keeps apart it gets the first
// (the tracks are mixed for it only when the file's container mixes them too).
void AppendSecondOutput(std::string& argument, const RecorderRequest& request) {
    OutputOptions options;
    if (IsStreamAddress(request.alsoStreamTo)) {
        options.push_back({"rw_timeout", std::string(kStreamTimeout)});
        AddStreamThroughFifo(options, true);
    }
    options.push_back({"f", "flv"});
    options.push_back({"onfail", "ignore"});
    if (SoundTracks(request) > 1 && !MixesSoundTracks(request)) {
        options.push_back({"select", HasVideo(request) ? "v,a:0" : "a:0"});
    }
    AppendTeeOutput(argument, options, OutputArgument(request.alsoStreamTo));
}

// The replay: FFmpeg's segment muxer cutting at the first keyframe of each interval into MPEG-TS
// files that name their own times (mpegts_copyts), their video packets their lengths (so that a
// whole last packet can be told from one being written), their sound one packet a PES, every
// packet written at once, and a discontinuity at each start so that the files join without
// complaint. dump_extra repeats the stream's parameters before each keyframe, which the encode
// for several outputs keeps in its header only. Its failure, on a full disk say, leaves the
// recording going.
void AppendReplayOutput(std::string& argument, const RecorderRequest& request) {
    const std::int32_t interval =
        request.keyframeIntervalMs > 0 ? request.keyframeIntervalMs : kDefaultKeyframeIntervalMs;
    const std::string files = std::to_string(ReplaySegmentFiles(request.replaySeconds, interval));
    OutputOptions options{{"f", "segment"}, {"onfail", "ignore"}};
    if (HasVideo(request)) options.push_back({"bsfs/v", "dump_extra"});
    options.push_back({"segment_time", Seconds(interval)});
    options.push_back({"segment_wrap", files});
    options.push_back({"segment_list", ReplayListPath(request.replayFolder)});
    options.push_back({"segment_list_type", "csv"});
    options.push_back({"segment_list_size", files});
    options.push_back({"segment_format", "mpegts"});
    options.push_back({"segment_format_options",
                       "mpegts_copyts=1:omit_video_pes_length=0"
                       ":mpegts_flags=+initial_discontinuity:pes_payload_size=0:flush_packets=1"});
    AppendTeeOutput(argument, options, ReplaySegmentPattern(request.replayFolder));
}

// FFmpeg's tee muxer: one encode into every output. The tee has no container of its own, so the
// streams are mapped by hand and the encoders put their parameters in their headers, where MP4
// and FLV look for them. Its line about an output it lost is kept among FFmpeg's last messages:
// the report of each moment goes to -progress only.
std::string RenderTeeOutputs(CommandLineBuilder& line, const RecorderRequest& request,
                             std::string_view container) {
    std::string argument;
    if (!request.outputPath.empty()) AppendMainOutput(argument, request, container);
    if (!request.alsoStreamTo.empty()) AppendSecondOutput(argument, request);
    if (request.replaySeconds > 0) AppendReplayOutput(argument, request);
    // Several tracks are mapped already, each or mixed.
    if (SoundTracks(request) <= 1) line.Options(" -map 0");
    line.Options(" -flags +global_header -nostats -f tee");
    return line.FinishWithOutput(argument);
}

}  // namespace

// FFmpeg's amix, in 4.1 and 5.1 alike (4.1 has neither its weights nor its normalize option):
// - it paces its output by its first input, and drops what that input still holds when it ends
//   while another input has kept the mix waiting: its first input here is a millisecond of
//   silence, over at once, and every track one of the others, each mixed to its end;
// - it divides every input by the number of inputs, and as an input ends it raises the others
//   over its dropout transition: the transition here never ends (some 30 years, within the
//   INT_MAX seconds it takes), and the volume after it multiplies the division away.
std::string SoundMixGraph(const RecorderRequest& request, std::string_view output) {
    const std::int32_t tracks = SoundTracks(request);
    std::string graph = "aevalsrc=0";
    if (request.audioChannels == 2) graph += "|0";
    graph += ":s=" + Number(request.audioSampleRate) + ":d=0.001[first];";
    std::string inputs = "[first]";
    for (std::int32_t track = 0; track < tracks; ++track) {
        const std::string label = "[t" + Number(track) + "]";
        graph += "[0:a:" + Number(track) + "]";
        graph += kSoundTiming;
        graph += label + ";";
        inputs += label;
    }
    graph += inputs;
    graph += "amix=inputs=" + Number(tracks + 1) +
             ":duration=longest:dropout_transition=1000000000,volume=" + Number(tracks + 1);
    graph += output;
    return graph;
}

std::string RecorderCommandLine(const RecorderRequest& request) {
    // A replay records without an output; it needs its folder.
    const bool recordsReplay = request.replaySeconds > 0 && !request.replayFolder.empty();
    if (request.executablePath.empty() || (request.outputPath.empty() && !recordsReplay) ||
        (request.replaySeconds > 0 && request.replayFolder.empty())) {
        return {};
    }
    const std::string container = ContainerOf(request);
    CommandLineBuilder line(request.executablePath);
    // FFmpeg's banner and configuration would fill the messages before the line that says why.
    line.Options(" -hide_banner");
    if (HasVideo(request)) line.Options(RecordedKind(request).deviceOptions);
    line.Options(WritesParts(request) ? kInputOfParts : kInput);
    if (HasVideo(request)) AddVideoOptions(line, request);
    if (HasAudio(request)) AddAudioOptions(line, request, container);
    line.Options(kMuxingQueue);
    if (WritesSeveralOutputs(request)) return RenderTeeOutputs(line, request, container);
    AddArguments(line, MainOutputOptions(request, container));
    return line.FinishWithOutput(MainOutputArgument(request));
}

}  // namespace tessivo
