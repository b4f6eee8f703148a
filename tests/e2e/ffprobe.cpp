/*
 * Answers the end-to-end tests' questions about a media file by running ffprobe or ffmpeg and
 * turning the printed text or raw bytes into values. The probes ask for key=value lines, which one
 * parser puts in a map, so a missing key becomes an empty string or a fallback number. The
 * listings are read line by line, and the decoders hand back the tool's output as samples or
 * bytes. What the library's own FFmpeg can do is asked once per process and then remembered.
 */
#include "e2e/ffprobe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <set>
#include <sstream>
#include <string_view>

#include "support/media_tools.h"
#include "support/test_support.h"

namespace tessivo::test {
namespace {

// Splits at the first '=', so a value may contain further ones. Lines without '=' are dropped, and
// a repeated key keeps its last value.
std::map<std::string, std::string> ParseKeyValueLines(const std::string& text) {
    std::map<std::string, std::string> values;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        auto equals = line.find('=');
        if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return values;
}

// A key that is absent, a value that is not a number and one too large for int all give the
// fallback.
int NumberOr(const std::map<std::string, std::string>& values, const std::string& key,
             int fallback) {
    auto found = values.find(key);
    if (found == values.end()) return fallback;
    try {
        return std::stoi(found->second);
    } catch (const std::exception&) {
        return fallback;  // ffprobe writes "N/A" for a value it could not find
    }
}

}  // namespace

// With -count_frames ffprobe decodes the whole stream, so the count is of frames that were really
// read. No codec name means no video stream and gives nullopt. A count that could not be read is
// -1, which sets it apart from a true 0.
std::optional<VideoProbe> ProbeVideo(const std::string& path) {
    const std::string output =
        RunTool({"ffprobe", "-v", "error", "-select_streams", "v:0", "-count_frames",
                 "-show_entries", "stream=codec_name,profile,pix_fmt,width,height,nb_read_frames",
                 "-of", "default=noprint_wrappers=1", ToolPath(path)});
    auto values = ParseKeyValueLines(output);
    if (!values.contains("codec_name")) return std::nullopt;
    return VideoProbe{values["codec_name"],
                      values["profile"],
                      values["pix_fmt"],
                      NumberOr(values, "width", 0),
                      NumberOr(values, "height", 0),
                      NumberOr(values, "nb_read_frames", -1)};
}

std::optional<AudioProbe> ProbeAudio(const std::string& path) {
    const std::string output =
        RunTool({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                 "stream=codec_name,channels,sample_rate,duration", "-of",
                 "default=noprint_wrappers=1", ToolPath(path)});
    auto values = ParseKeyValueLines(output);
    if (!values.contains("codec_name")) return std::nullopt;
    double duration = 0;
    try {
        // A missing duration is an empty string here and an unknown one is "N/A"; std::stod throws
        // on both, and the duration stays 0.
        duration = std::stod(values["duration"]);
    } catch (const std::exception&) {
    }
    return AudioProbe{values["codec_name"], NumberOr(values, "channels", 0),
                      NumberOr(values, "sample_rate", 0), duration};
}

// nokey=1 prints the bare value, so only the line ending has to be trimmed, in its Windows form
// too.
std::string FormatName(const std::string& path) {
    std::string name = RunTool({"ffprobe", "-v", "error", "-show_entries", "format=format_name",
                                "-of", "default=noprint_wrappers=1:nokey=1", ToolPath(path)});
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
    return name;
}

std::vector<float> DecodeAudioFloats(const std::string& path) {
    const std::string bytes =
        RunTool({"ffmpeg", "-nostdin", "-v", "error", "-i", ToolPath(path), "-f", "f32le", "-"});
    // The division drops a trailing partial sample: 10 bytes give 2 floats, and the copy below
    // takes 8 bytes. Channels stay interleaved as FFmpeg wrote them.
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

// The result is raw pixels without a header, four bytes each from the top left; a 160x96 picture
// gives 61440 bytes. Callers check the size before indexing.
std::string DecodeFirstFrameRgba(const std::string& path) {
    return RunTool({"ffmpeg", "-nostdin", "-v", "error", "-i", ToolPath(path), "-frames:v", "1",
                    "-f", "rawvideo", "-pix_fmt", "rgba", "-"});
}

std::string DecodeVideo(const std::string& path, const std::string& pixelFormat,
                        const std::string& decoder) {
    std::vector<std::string> command{"ffmpeg", "-nostdin", "-v", "error"};
    // Ahead of -i the option picks the decoder of the input; after it, the same option would name
    // an encoder for the output. An empty name leaves the choice to FFmpeg.
    if (!decoder.empty()) command.insert(command.end(), {"-c:v", decoder});
    command.insert(command.end(), {"-i", ToolPath(path), "-map", "0:v:0", "-f", "rawvideo",
                                   "-pix_fmt", pixelFormat, "-"});
    return RunTool(command);
}

ColourProbe ProbeColours(const std::string& path) {
    auto values = ParseKeyValueLines(RunTool(
        {"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
         "stream=color_range,color_space,color_primaries,color_transfer:stream_tags=alpha_mode",
         "-of", "default=noprint_wrappers=1", ToolPath(path)}));
    // ffprobe puts "TAG:" before the names of stream tags, so alpha_mode is looked up with that
    // prefix. Whatever the file does not state comes back empty.
    return {values["color_range"], values["color_space"], values["color_primaries"],
            values["color_transfer"], values["TAG:alpha_mode"]};
}

namespace {

std::set<std::string> FfmpegEncoders() {
    // Each listed encoder is a line of capability flags, its name, then its description.
    std::istringstream lines(RunLibraryFfmpeg({"-hide_banner", "-encoders"}));
    std::set<std::string> names;
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string flags, name;
        // The legend above the list passes this test too and adds words such as "=", which does no
        // harm because the set is only searched for encoder names.
        if (words >> flags >> name) names.insert(name);
    }
    return names;
}

}  // namespace

bool FfmpegOffers(const std::string& encoder) {
    // Filled on the first call and kept for the life of the process, so FFmpeg is run once however
    // many tests ask.
    static const std::set<std::string> encoders = FfmpegEncoders();
    return encoders.contains(encoder);
}

namespace {

// A line "libswscale      6.  7.100 /  6.  7.100": the version built against, then the one run.
int SwscaleVersionOf(const std::string& listing) {
    constexpr std::string_view kName = "libswscale";
    const std::size_t name = listing.find(kName);
    if (name == std::string::npos) return 0;
    // std::atoi skips the padding and stops at the first dot, so the example line gives 6. A
    // listing without the library gives 0 above.
    return std::atoi(listing.c_str() + name + kName.size());
}

}  // namespace

int LibraryFfmpegSwscaleVersion() {
    static const int major = SwscaleVersionOf(RunLibraryFfmpeg({"-version"}));
    return major;
}

// One entry per stream in the order ffprobe lists them, so callers can check both which streams
// exist and how many.
std::vector<std::string> StreamTypes(const std::string& path) {
    std::istringstream lines(RunTool({"ffprobe", "-v", "error", "-show_entries",
                                      "stream=codec_type", "-of", "csv=p=0", ToolPath(path)}));
    std::vector<std::string> types;
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty()) types.push_back(line);
    }
    return types;
}

std::vector<VideoPacket> VideoPackets(const std::string& path) {
    // One line per packet: its time, then flags such as "K__" for a keyframe.
    std::istringstream lines(
        RunTool({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                 "packet=pts_time,flags", "-of", "csv=p=0", ToolPath(path)}));
    std::vector<VideoPacket> packets;
    std::string line;
    while (std::getline(lines, line)) {
        const std::size_t comma = line.find(',');
        if (comma == std::string::npos) continue;
        try {
            // A line "0.100000,K__" becomes 0.1 seconds and a keyframe. A time of "N/A" makes
            // std::stod throw, which fails the running test and leaves that packet out.
            packets.push_back({std::stod(line.substr(0, comma)), line[comma + 1] == 'K'});
        } catch (const std::exception&) {
            ADD_FAILURE() << "a packet without a time: " << line;
        }
    }
    // Packets are listed in the file's order, which is decoding order; with B-frames their
    // presentation times go back and forth, so they are sorted by time.
    std::sort(packets.begin(), packets.end(),
              [](const VideoPacket& a, const VideoPacket& b) { return a.seconds < b.seconds; });
    return packets;
}

// Packets are copied without decoding, so two files give equal digests only when their encoded
// video packets match in bytes and order.
std::vector<std::string> VideoPacketDigests(const std::string& path) {
    // framemd5 lines: stream, dts, pts, duration, size, hash; comments start with '#'.
    std::istringstream lines(RunTool({"ffmpeg", "-nostdin", "-v", "error", "-i", ToolPath(path),
                                      "-map", "0:v:0", "-c", "copy", "-f", "framemd5", "-"}));
    std::vector<std::string> digests;
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#') continue;
        // Finds the last two commas and keeps what follows the earlier one, the size and the hash.
        // The timestamps before it are left out, so the same packets at other times still compare
        // equal.
        auto hashStart = line.rfind(',');
        auto sizeStart = line.rfind(',', hashStart - 1);
        if (sizeStart == std::string::npos) continue;
        digests.push_back(line.substr(sizeStart + 1));
    }
    return digests;
}

}  // namespace tessivo::test
