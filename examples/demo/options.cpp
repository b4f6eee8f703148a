/*
 * Turns the command line into a ParsedOptions and maps encoder kinds to their names. ParseOptions
 * looks up each option in kRules, finds its value, and passes both to ReadValue, which picks the
 * reader that checks the value and stores it. The first bad argument ends parsing with a message
 * built from the rule's text. An option that is not given keeps its default from DemoOptions, and
 * one given twice keeps its last value.
 */
#include "options.h"

#include <array>
#include <charconv>
#include <optional>
#include <string_view>

namespace demo {
namespace {

// The index is the encoder kind: KindFromText returns it, and kKindEncoders below must keep the
// same order. A new kind needs an entry in both arrays, and the upper bound of 7 in KindFromText
// has to grow with them.
constexpr std::array<const char*, 8> kKindNames = {"H264",      "H264Nvenc", "H264Lossless", "Hevc",
                                                   "HevcNvenc", "Ffv1",      "Vp8",          "Vp9"};
constexpr std::array<const char*, 8> kKindEncoders = {
    "libx264", "h264_nvenc", "libx264", "libx265", "hevc_nvenc", "ffv1", "libvpx", "libvpx-vp9"};

// Out of range is H264, as the library reads it.
int KnownKind(int encoderKind) {
    return encoderKind >= 0 && encoderKind < static_cast<int>(kKindNames.size()) ? encoderKind : 0;
}

// Takes plain decimal digits that fill the whole text. "30" passes; "30fps", " 30", "+30" and a
// number too large for int give nothing, as does a value outside low to high, both of which are
// allowed.
std::optional<int> WholeNumberIn(std::string_view text, int low, int high) {
    int value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    if (value < low || value > high) return std::nullopt;
    return value;
}

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Folds only A to Z, so the result does not depend on the locale.
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// Names are tried before numbers: "vp9" and "7" both give 7, while "8" gives nothing.
std::optional<int> KindFromText(std::string_view text) {
    for (std::size_t kind = 0; kind < kKindNames.size(); ++kind) {
        if (EqualIgnoringCase(text, kKindNames[kind])) return static_cast<int>(kind);
    }
    return WholeNumberIn(text, 0, 7);
}

// Even sides: most kinds encode yuv420p, which halves both.
bool ReadSize(std::string_view text, DemoOptions& options) {
    // Splits at the first lowercase 'x'. In "1280x720x2" the height text is "720x2", which
    // WholeNumberIn refuses.
    const auto cross = text.find('x');
    if (cross == std::string_view::npos) return false;
    auto width = WholeNumberIn(text.substr(0, cross), 16, 7680);
    auto height = WholeNumberIn(text.substr(cross + 1), 16, 4320);
    if (!width || !height || *width % 2 != 0 || *height % 2 != 0) return false;
    // Stored only after both sides have passed, so a bad size never leaves half of itself in the
    // options.
    options.width = *width;
    options.height = *height;
    return true;
}

bool ReadNumber(std::string_view text, int low, int high, int& into) {
    auto value = WholeNumberIn(text, low, high);
    if (value) into = *value;
    return value.has_value();
}

bool ReadKind(std::string_view text, int& into) {
    auto kind = KindFromText(text);
    if (kind) into = *kind;
    return kind.has_value();
}

bool ReadText(std::string_view text, std::string& into) {
    // Written even when the check fails; that does no harm because ParseOptions then returns a
    // fresh result from Invalid, without these options.
    into = text;
    return !text.empty();
}

bool ReadRtmpAddress(std::string_view text, std::string& into) {
    into = text;
    return text.starts_with("rtmp://") || text.starts_with("rtmps://");
}

// What a valid value of each option looks like, for the message about an invalid one.
struct OptionRule {
    std::string_view name;
    std::string_view expected;
};

// This table decides which options exist; the texts only describe the limits, which ReadValue and
// its readers enforce. A changed range has to be changed in both places.
constexpr std::array<OptionRule, 7> kRules = {{
    {"--out", "a folder"},
    {"--size", "WIDTHxHEIGHT, even numbers from 16x16 to 7680x4320"},
    {"--seconds", "a whole number from 1 to 3600"},
    {"--fps", "a whole number from 1 to 240"},
    {"--kind", "H264, H264Nvenc, H264Lossless, Hevc, HevcNvenc, Ffv1, Vp8, Vp9 or 0 to 7"},
    {"--ffmpeg", "the FFmpeg program's path or name"},
    {"--rtmp", "an address starting with rtmp:// or rtmps://"},
}};

const OptionRule* RuleFor(std::string_view name) {
    for (const auto& rule : kRules) {
        if (rule.name == name) return &rule;
    }
    return nullptr;
}

bool ReadValue(std::string_view name, std::string_view value, DemoOptions& options) {
    if (name == "--out") return ReadText(value, options.outputFolder);
    if (name == "--size") return ReadSize(value, options);
    if (name == "--seconds") return ReadNumber(value, 1, 3600, options.seconds);
    if (name == "--fps") return ReadNumber(value, 1, 240, options.frameRate);
    if (name == "--kind") return ReadKind(value, options.encoderKind);
    if (name == "--ffmpeg") return ReadText(value, options.ffmpeg);
    // What remains is --rtmp, since ParseOptions has already refused names outside kRules. A rule
    // added there without a branch here would have its value checked as an RTMP address.
    return ReadRtmpAddress(value, options.rtmpAddress);
}

ParsedOptions Invalid(std::string error) {
    ParsedOptions parsed;
    parsed.outcome = ParsedOptions::Outcome::Invalid;
    parsed.error = std::move(error);
    return parsed;
}

}  // namespace

ParsedOptions ParseOptions(const std::vector<std::string>& arguments) {
    ParsedOptions parsed;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string_view argument = arguments[i];
        // Help wins over whatever follows it, but an invalid argument before it is reported first.
        if (argument == "--help" || argument == "-h") {
            parsed.outcome = ParsedOptions::Outcome::ShowHelp;
            return parsed;
        }
        const auto equals = argument.find('=');
        // Without '=' the position is npos, and substr returns the whole argument as the name.
        const std::string_view name = argument.substr(0, equals);
        const OptionRule* rule = RuleFor(name);
        if (rule == nullptr) {
            return Invalid(argument.starts_with("-")
                               ? "unknown option " + std::string(argument)
                               : "unexpected argument " + std::string(argument));
        }
        std::string_view value;
        if (equals != std::string_view::npos) {
            // Only the first '=' separates, so "--out=a=b" names the folder "a=b". "--out=" gives
            // an empty value, which ReadText refuses.
            value = argument.substr(equals + 1);
        } else if (i + 1 < arguments.size()) {
            // The next argument is taken whatever it looks like, and the increment keeps the loop
            // from reading it again as an option: "--out --help" names a folder "--help".
            value = arguments[++i];
        } else {
            return Invalid(std::string(name) + " needs a value: " + std::string(rule->expected));
        }
        if (!ReadValue(name, value, parsed.options)) {
            return Invalid("invalid value '" + std::string(value) + "' for " + std::string(name) +
                           ": expected " + std::string(rule->expected));
        }
    }
    return parsed;
}

std::string UsageText() {
    return "usage: tessivo-demo [options]\n"
           "\n"
           "Renders an animated test pattern and a tone, records them together through one\n"
           "FFmpeg, copies the picture into Matroska with a one-shot job, takes a thumbnail, and\n"
           "prints what it wrote.\n"
           "\n"
           "  --out DIR       output folder (default tessivo-demo-out)\n"
           "  --size WxH      frame size (default 1280x720)\n"
           "  --seconds N     length of the recording (default 5)\n"
           "  --fps N         frames per second (default 30)\n"
           "  --kind K        codec settings: H264 (default), H264Nvenc, H264Lossless, Hevc,\n"
           "                  HevcNvenc, Ffv1, Vp8, Vp9, or their numbers 0 to 7\n"
           "  --ffmpeg PATH   the FFmpeg program (default: ffmpeg, looked up on PATH); ffprobe\n"
           "                  is taken from the same folder\n"
           "  --rtmp URL      stream the pattern live to this address instead of recording files\n"
           "                  (H.264 in FLV, no sound; --kind does not apply)\n"
           "  --help          show this text\n"
           "\n"
           "Exit status: 0 done, 1 FFmpeg failed, 2 invalid options.\n";
}

const char* EncoderKindName(int encoderKind) { return kKindNames[KnownKind(encoderKind)]; }

const char* EncoderOfKind(int encoderKind) { return kKindEncoders[KnownKind(encoderKind)]; }

}  // namespace demo
