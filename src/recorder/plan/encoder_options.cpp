/*
 * Checks the host's extra encoder options, a flat list of names and values in turn, and writes an
 * accepted name as an FFmpeg argument. Each name loses one leading dash, must have the shape of an
 * option, and is then looked up without its stream specifier in two tables of refused options. The
 * first refusal ends the check and is what the caller gets; an empty Refusal means that the list
 * passed. Writing the argument checks nothing, so the check has to come first.
 */
#include "recorder/plan/encoder_options.h"

#include <algorithm>

namespace tessivo {
namespace {

// FFmpeg's options that would change what the recorder relies on: its input and devices, the
// streams it maps, codecs and filters, the frames' timing, the outputs and how FFmpeg reports and
// ends. Also those that print and exit instead of recording. The rest is FFmpeg's to take or
// refuse, at the start of the recording.
constexpr std::string_view kRecordersOwn[] = {
    // input
    "i", "f", "re", "readrate", "stream_loop", "thread_queue_size", "itsoffset", "itsscale", "ss",
    "sseof", "seek_timestamp", "accurate_seek", "find_stream_info", "recast_media",
    "ignore_unknown", "copy_unknown", "init_hw_device", "filter_hw_device", "vaapi_device",
    "qsv_device",
    // streams and codecs
    "map", "map_channel", "map_metadata", "map_chapters", "attach", "dump_attachment", "c", "codec",
    "vcodec", "acodec", "scodec", "dcodec", "an", "vn", "sn", "dn", "tag", "vtag", "atag", "stag",
    "bsf", "bsfs", "absf", "vbsf",
    // filters and pictures
    "filter_complex", "filter_complex_script", "lavfi", "filter", "filter_script", "vf", "af",
    "reinit_filter", "auto_conversion_filters", "s", "pix_fmt",
    // timing
    "r", "vsync", "fps_mode", "force_fps", "fpsmax", "isync", "async", "adrift_threshold",
    "frame_drop_threshold", "dts_delta_threshold", "dts_error_threshold", "enc_time_base",
    "time_base", "copyts", "copytb", "start_at_zero", "force_key_frames", "muxdelay", "muxpreload",
    "t", "to", "frames", "vframes", "aframes", "dframes", "shortest", "apad",
    // outputs
    "y", "n", "fs", "target", "timelimit", "pass", "passlogfile", "max_muxing_queue_size",
    "muxing_queue_data_threshold", "sdp_file", "vstats", "vstats_file", "report",
    // reports and the console
    "progress", "stats", "stats_period", "loglevel", "v", "hide_banner", "nostdin", "stdin",
    // print and exit
    "h", "help", "version", "buildconf", "formats", "muxers", "demuxers", "devices", "codecs",
    "decoders", "encoders", "protocols", "filters", "pix_fmts", "layouts", "sample_fmts",
    "dispositions", "colors", "sources", "sinks", "hwaccels"};

// FFmpeg's options that take no value, also as "no" and the name: FFmpeg would read the value
// the host gave as its next argument, an output's name. The recorder's own among them are in
// the table above too.
constexpr std::string_view kWithoutValue[] = {"benchmark",
                                              "benchmark_all",
                                              "dump",
                                              "hex",
                                              "bitexact",
                                              "xerror",
                                              "copyinkf",
                                              "psnr",
                                              "qphist",
                                              "autorotate",
                                              "autoscale",
                                              "debug_ts",
                                              "fix_sub_duration",
                                              "intra",
                                              "deinterlace",
                                              "report",
                                              "y",
                                              "n",
                                              "re",
                                              "copyts",
                                              "start_at_zero",
                                              "shortest",
                                              "vn",
                                              "an",
                                              "sn",
                                              "dn",
                                              "stats",
                                              "stdin",
                                              "hide_banner",
                                              "ignore_unknown",
                                              "copy_unknown",
                                              "recast_media",
                                              "accurate_seek",
                                              "find_stream_info",
                                              "vstats"};

// The array's length is deduced, so a table can grow without a count to keep in step. Names are
// compared whole and by case, as FFmpeg tells "t" from "to".
template <std::size_t count>
bool IsIn(const std::string_view (&names)[count], std::string_view name) {
    return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

// "noautorotate" is refused because "autorotate" is in the table. This also catches "nostats",
// which the table of the recorder's own options does not list in that form. An option that merely
// begins with "no" passes, as long as the rest of its name is not in the table.
bool TakesNoValue(std::string_view option) {
    if (IsIn(kWithoutValue, option)) return true;
    return option.substr(0, 2) == "no" && IsIn(kWithoutValue, option.substr(2));
}

// Spelled out as ASCII ranges because std::isalnum depends on the locale and is undefined for a
// negative char, which a byte of UTF-8 text can be.
bool IsNameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == ':';
}

// Asked of the name after its one dash is gone, so "--preset" is refused for its second dash.
bool StartsAName(char c) { return c != '-' && c != ':'; }

// Removes one dash at most. The check and the argument both go through here, so the name that was
// checked is the one FFmpeg is given.
std::string_view WithoutItsDash(std::string_view name) {
    if (!name.empty() && name.front() == '-') name.remove_prefix(1);
    return name;
}

// The option itself, before its stream specifier.
std::string_view OptionOf(std::string_view name) { return name.substr(0, name.find(':')); }

// Quotes the name as the host wrote it, dash included, so that it can be found in the host's list.
// The text in `why` follows the quote directly and so brings its own colon or space.
Refusal OptionsRefusal(std::string_view given, std::string_view why) {
    std::string reason = "encoderOptions has ";
    reason += Quoted(given);
    reason += why;
    return Refuse(RefusalCode::Settings, std::move(reason));
}

// The tests build on each other. An empty option covers "", "-" and ":v", and ruling it out first
// is what lets front() be called below. The shape comes next, over the whole name with its
// specifier, and the tables last.
Refusal CheckName(std::string_view given) {
    const std::string_view name = WithoutItsDash(given);
    if (OptionOf(name).empty()) {
        return OptionsRefusal(given, ": a name may not be empty (\"preset\", or \"-preset:v\")");
    }
    if (!StartsAName(name.front()) || !std::all_of(name.begin(), name.end(), IsNameCharacter)) {
        return OptionsRefusal(given,
                              ": a name is letters, digits, '_', '-' and ':' after one leading "
                              "'-', and starts with a letter, digit or '_'");
    }
    // The tables hold bare options, so "-c:v" is looked up as "c" and refused, while "preset:v"
    // becomes "preset", which is in neither table.
    const std::string_view option = OptionOf(name);
    // Some options, such as "y" and "shortest", are in both tables. Asking this one first gives
    // them the reason that names the settings to use instead.
    if (IsIn(kRecordersOwn, option)) {
        return OptionsRefusal(given,
                              ": the recorder sets its input, streams, codecs, filters, timing and "
                              "outputs itself (use encoderKind, width, height, frameRateNum, "
                              "videoBitrateKbps, quality, speed)");
    }
    if (TakesNoValue(option)) {
        return OptionsRefusal(given,
                              ": FFmpeg's option takes no value, and FFmpeg would read the value "
                              "given as the name of another output");
    }
    return {};
}

}  // namespace

// An empty list passes. An odd count is at least one, so back() has an element to name, and it is
// refused before the loop because a missing value would shift what counts as a name.
Refusal CheckEncoderOptions(const std::vector<std::string_view>& options) {
    if (options.size() % 2 != 0) {
        return OptionsRefusal(options.back(),
                              " last, a name without its value: the list is \"name\", \"value\", "
                              "..., NULL");
    }
    // Steps over the values unread, so one such as "-1" is not mistaken for a name.
    for (std::size_t at = 0; at < options.size(); at += 2) {
        Refusal refusal = CheckName(options[at]);
        if (refusal.refused()) return refusal;
    }
    return {};
}

// "preset" and "-preset" both become "-preset:v", while "b:v:0" keeps its own specifier and
// becomes "-b:v:0". Without one, FFmpeg would apply a per-stream option to each stream it fits,
// the sound included.
std::string EncoderOptionArgument(std::string_view name) {
    std::string argument(1, '-');
    argument += WithoutItsDash(name);
    if (argument.find(':') == std::string::npos) argument += ":v";
    return argument;
}

}  // namespace tessivo
