// Arbitrary bytes as host strings and numbers, through the quoting, BuildCommandLine, the
// command-line builder that every fixed line of the relay and the one-shot jobs is written with,
// and the splitter. Whatever a host string
// holds, it must come back out of the split line intact, as one argument in its own place, and
// the line must hold exactly the arguments that its options imply: no host string can end its
// argument early or add one.
//
// The input's first byte is a separator; the rest, cut at it, gives the fields in the order of
// Field. A missing field is empty. Host strings end at their first NUL, as they do when a host
// passes them. A number is read as decimal text when the field is one, else from up to four
// little-endian bytes; an empty one is "not given". Each byte of the choices field picks one
// library literal (or none) for the job's literal settings, in the order of kLiterals.
#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "engine/command_line_builder.h"
#include "engine/encoder_job.h"
#include "platform/argument_quoting.h"

namespace tessivo {
namespace {

using platform::AppendQuoted;
using platform::QuoteArgument;
using platform::SplitCommandLine;

enum Field : std::size_t {
    kExecutable,
    kOutput,
    kPrimaryInput,
    kSecondInput,
    kChoices,
    kCrf,
    kVideoBitrate,
    kWidth,
    kHeight,
    kInputFrameRate,
    kOutputFrameRate,
    kAudioSampleRate,
    kAudioChannels,
    kOffsetSeconds,
    kFieldCount
};

using Arguments = std::vector<std::string>;

struct Input {
    std::array<std::string, kFieldCount> fields;

    std::string HostString(Field field) const { return fields[field].c_str(); }

    std::int32_t Number(Field field, std::int32_t notGiven = 0) const {
        const std::string& text = fields[field];
        if (text.empty()) return notGiven;
        std::int32_t value = 0;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (error == std::errc() && end == text.data() + text.size()) return value;
        std::uint32_t bits = 0;
        for (std::size_t i = 0; i < text.size() && i < 4; ++i) {
            bits |= static_cast<std::uint32_t>(static_cast<unsigned char>(text[i])) << (8 * i);
        }
        return static_cast<std::int32_t>(bits);
    }

    std::uint8_t Choice(std::size_t index) const {
        const std::string& choices = fields[kChoices];
        return index < choices.size() ? static_cast<std::uint8_t>(choices[index]) : 0;
    }
};

Input Decode(std::string_view data) {
    Input input;
    if (data.empty()) return input;
    const char separator = data.front();
    data.remove_prefix(1);
    for (std::size_t field = 0; field < kFieldCount; ++field) {
        std::size_t end = data.find(separator);
        input.fields[field] = std::string(data.substr(0, end));
        if (end == std::string_view::npos) break;
        data.remove_prefix(end + 1);
    }
    return input;
}

[[noreturn]] void Fail(const char* property, const std::string& line, const Arguments& got,
                       const Arguments& expected) {
    std::fprintf(stderr, "property broken: %s\nline: [%s]\n", property, line.c_str());
    for (const std::string& argument : got) std::fprintf(stderr, "  got [%s]\n", argument.c_str());
    for (const std::string& argument : expected) {
        std::fprintf(stderr, "  want [%s]\n", argument.c_str());
    }
    std::abort();
}

void Expect(bool holds, const char* property, const std::string& line, const Arguments& got = {},
            const Arguments& expected = {}) {
    if (!holds) Fail(property, line, got, expected);
}

// Each host string alone, and all of them in one line between runs of spaces and tabs.
void CheckQuoting(const Input& input) {
    const char* kSeparators[] = {" ", "\t", "  ", " \t "};
    Arguments strings;
    std::string line = kSeparators[input.Choice(0) % 4];
    for (Field field : {kExecutable, kOutput, kPrimaryInput, kSecondInput}) {
        const std::string value = input.HostString(field);
        const std::string quoted = QuoteArgument(value);
        std::string appended = "prefix";
        AppendQuoted(appended, value);
        Expect(appended == "prefix" + quoted, "AppendQuoted appends QuoteArgument", appended);
        Arguments alone = SplitCommandLine(quoted);
        Expect(alone == Arguments{value}, "a quoted string splits into itself", quoted, alone,
               {value});
        line += quoted;
        line += kSeparators[input.Choice(field + 1) % 4];
        strings.push_back(value);
    }
    Arguments split = SplitCommandLine(line);
    Expect(split == strings, "quoted strings in a row split into themselves", line, split, strings);
}

// Any line splits without fault, and its arguments, quoted and joined again, split the same.
void CheckSplitterOnAnyLine(std::string_view data) {
    const std::string line(data);
    Arguments split = SplitCommandLine(line);
    std::string joined;
    for (const std::string& argument : split) {
        AppendQuoted(joined, argument);
        joined += ' ';
    }
    Arguments again = SplitCommandLine(joined);
    Expect(again == split, "split arguments survive quoting and splitting", joined, again, split);
}

struct Placeholder {
    std::string_view marker;
    std::string value;
};

// The line made with markers in place of the host strings, split, with each marker replaced by
// its string: what the line made with the host strings must split into. Each marker must stand
// exactly once as a whole argument.
Arguments ExpectedArguments(const std::string& markedLine,
                            const std::vector<Placeholder>& placeholders) {
    Arguments arguments = SplitCommandLine(markedLine);
    for (const Placeholder& placeholder : placeholders) {
        int found = 0;
        for (std::string& argument : arguments) {
            if (argument != placeholder.marker) continue;
            argument = placeholder.value;
            ++found;
        }
        Expect(found == 1, "each marker stands once as an argument", markedLine);
    }
    return arguments;
}

// FFmpeg reads an argument that starts with '-' as an option, "-" alone aside; before such an
// output, which is always the last argument, the line holds "--".
bool ReadsAsAnOption(const std::string& output) { return output.size() > 1 && output[0] == '-'; }

Arguments WithOutputLast(Arguments arguments, const std::string& output) {
    if (ReadsAsAnOption(output)) arguments.insert(arguments.end() - 1, "--");
    return arguments;
}

void ExpectSplitsInto(const std::string& line, const Arguments& expected, const char* property) {
    Arguments split = SplitCommandLine(line);
    Expect(split == expected, property, line, split, expected);
}

// A fixed line made with the host strings splits as the line made with markers does, each marker
// replaced by its string, and with the "--" before an output that would read as an option.
void ExpectFixedLine(const std::string& line, const std::string& markedLine,
                     const std::vector<Placeholder>& placeholders, const std::string& output,
                     const char* property) {
    ExpectSplitsInto(line, WithOutputLast(ExpectedArguments(markedLine, placeholders), output),
                     property);
}

// A host string ends at its first NUL, so no host string can equal a marker.
using namespace std::string_view_literals;
constexpr std::string_view kExecutableMarker = "\0executable"sv;
constexpr std::string_view kOutputMarker = "\0output"sv;
constexpr std::string_view kPrimaryMarker = "\0primary input"sv;
constexpr std::string_view kSecondMarker = "\0second input"sv;

// The literals the library itself puts into a job's settings.
struct Literal {
    std::string EncoderJob::*setting;
    std::vector<const char*> values;
};

const Literal kLiterals[] = {
    {&EncoderJob::inputFormat, {"rawvideo", "f32le", "image2"}},
    {&EncoderJob::inputPixelFormat, {"rgba"}},
    {&EncoderJob::outputPixelFormat, {"yuv420p", "yuvj420p"}},
    {&EncoderJob::videoCodec,
     {"libx264", "h264_nvenc", "libx265", "hevc_nvenc", "ffv1", "libvpx", "libvpx-vp9", "mjpeg",
      "copy"}},
    {&EncoderJob::audioCodec, {"aac"}},
    {&EncoderJob::preset, {"ultrafast"}},
    {&EncoderJob::videoFilter, {"vflip", "hflip"}},
    {&EncoderJob::tune, {"zerolatency"}},
    {&EncoderJob::outputFormat, {"flv"}},
};

void FillSettings(EncoderJob& job, const Input& input) {
    for (std::size_t i = 0; i < std::size(kLiterals); ++i) {
        const Literal& literal = kLiterals[i];
        std::size_t pick = input.Choice(i) % (literal.values.size() + 1);
        if (pick > 0) job.*literal.setting = literal.values[pick - 1];
    }
    job.crf = input.Number(kCrf, -1);
    job.videoBitrateKbps = input.Number(kVideoBitrate);
    job.width = input.Number(kWidth);
    job.height = input.Number(kHeight);
    job.inputFrameRate = input.Number(kInputFrameRate);
    job.outputFrameRate = input.Number(kOutputFrameRate);
    job.audioSampleRate = input.Number(kAudioSampleRate);
    job.audioChannels = input.Number(kAudioChannels);
}

// Two arguments for each option given, the program, -y, one input (standard input when none is
// named), the output, and "--" before an output that would read as an option.
std::size_t ImpliedArgumentCount(const EncoderJob& job) {
    std::size_t count = 3 + 2 + (ReadsAsAnOption(job.outputPath) ? 1 : 0);
    for (const Literal& literal : kLiterals) {
        if (!(job.*literal.setting).empty()) count += 2;
    }
    for (std::int32_t number : {job.videoBitrateKbps, job.inputFrameRate, job.outputFrameRate,
                                job.audioSampleRate, job.audioChannels}) {
        if (number != 0) count += 2;
    }
    if (job.crf != -1) count += 2;
    if (job.width != 0 && job.height != 0) count += 2;
    if (!job.secondInput.empty()) count += 2;
    return count;
}

void CheckBuildCommandLine(const Input& input) {
    EncoderJob job;
    FillSettings(job, input);
    job.executablePath = input.HostString(kExecutable);
    job.outputPath = input.HostString(kOutput);
    job.primaryInput = input.HostString(kPrimaryInput);
    job.secondInput = input.HostString(kSecondInput);
    const std::string kEarlier = "earlier line";
    job.commandLine = kEarlier;
    BuildCommandLine(job);
    if (job.executablePath.empty() || job.outputPath.empty()) {
        Expect(job.commandLine == kEarlier, "no line without executable or output",
               job.commandLine);
        return;
    }

    // Empty inputs change the options (standard input, no second input), so they stay empty.
    EncoderJob marked;
    FillSettings(marked, input);
    marked.executablePath = kExecutableMarker;
    marked.outputPath = kOutputMarker;
    if (!job.primaryInput.empty()) marked.primaryInput = kPrimaryMarker;
    if (!job.secondInput.empty()) marked.secondInput = kSecondMarker;
    BuildCommandLine(marked);
    std::vector<Placeholder> placeholders{{kExecutableMarker, job.executablePath},
                                          {kOutputMarker, job.outputPath}};
    if (!job.primaryInput.empty()) placeholders.push_back({kPrimaryMarker, job.primaryInput});
    if (!job.secondInput.empty()) placeholders.push_back({kSecondMarker, job.secondInput});
    const Arguments expected =
        WithOutputLast(ExpectedArguments(marked.commandLine, placeholders), job.outputPath);
    Expect(expected.size() == ImpliedArgumentCount(job), "the options imply the argument count",
           marked.commandLine);
    Expect(expected.front() == job.executablePath && expected.back() == job.outputPath,
           "the program comes first and the output last", marked.commandLine);
    ExpectSplitsInto(job.commandLine, expected, "BuildCommandLine keeps every host string whole");
}

// Option text the library writes between the host strings of its fixed lines.
constexpr std::string_view kOptionTexts[] = {
    "",
    " -re",
    " -y -f image2 -ss  7 -vframes 1 -s 2x3",
    " -vcodec copy -pix_fmt yuv420p -f flv",
    " -re -f flv -i - -vcodec libx264 -preset ultrafast -pix_fmt yuv420p -tune zerolatency -f flv",
};

std::string_view OptionText(const Input& input, std::size_t index) {
    return kOptionTexts[input.Choice(index) % std::size(kOptionTexts)];
}

// Builds the same line twice, once with the host strings and once with markers in their places:
// option text, the primary input, option text, the second input, option text, a number written
// as the still's offset is, the output.
template <typename Strings>
std::string BuildFixedLine(const Input& input, const Strings& strings) {
    CommandLineBuilder line(strings[kExecutable]);
    line.Options(OptionText(input, 0)).Path(" -i ", strings[kPrimaryInput]);
    line.Options(OptionText(input, 1)).Path(" -i ", strings[kSecondInput]);
    line.Options(OptionText(input, 2))
        .Options(" -ss  " + std::to_string(input.Number(kOffsetSeconds)));
    return line.FinishWithOutput(strings[kOutput]);
}

void CheckBuilder(const Input& input) {
    std::array<std::string, kSecondInput + 1> strings;
    std::array<std::string_view, kSecondInput + 1> markers;
    markers[kExecutable] = kExecutableMarker;
    markers[kOutput] = kOutputMarker;
    markers[kPrimaryInput] = kPrimaryMarker;
    markers[kSecondInput] = kSecondMarker;
    std::vector<Placeholder> placeholders;
    for (Field field : {kExecutable, kOutput, kPrimaryInput, kSecondInput}) {
        strings[field] = input.HostString(field);
        placeholders.push_back({markers[field], strings[field]});
    }
    ExpectFixedLine(BuildFixedLine(input, strings), BuildFixedLine(input, markers), placeholders,
                    strings[kOutput], "the builder keeps every host string whole");
}

}  // namespace
}  // namespace tessivo

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const tessivo::Input input = tessivo::Decode(bytes);
    tessivo::CheckQuoting(input);
    tessivo::CheckSplitterOnAnyLine(bytes);
    tessivo::CheckBuildCommandLine(input);
    tessivo::CheckBuilder(input);
    return 0;
}
