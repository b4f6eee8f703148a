/*
 * Makes the picture and sound of a marked recording, then measures in the finished file how far
 * each click lies from its flash. MarkFrame and ClickSamples produce the input from frame and
 * sample positions alone. ReadMarks goes the other way: for picture and sound in turn it takes raw
 * data from ffmpeg and timestamps from ffprobe, joins the two and gathers the results in one
 * Marks. ClicksOnFlashes then judges those marks through ClickOffsets, which pairs them by
 * position.
 */
#include "e2e/flash_and_click.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <numbers>
#include <optional>
#include <sstream>

#include "e2e/ffprobe.h"
#include "support/media_tools.h"

namespace tessivo::test {
namespace {

constexpr double kClickAmplitude = 0.5;
// At 48000 Hz this is 480 samples, ten whole periods of a 1 kHz tone, so such a click both starts
// and ends near zero.
constexpr int kClickMilliseconds = 10;
// Below this the sound holds no click: silence is not read as one long click.
constexpr float kQuietestClick = 0.1f;
// The frames are read back this small: a flash whitens the whole frame.
constexpr int kProbeWidth = 16;
constexpr int kProbeHeight = 12;
// Half of the 0 to 255 grey range, which leaves room for what lossy encoding does to pure black
// and white.
constexpr int kWhiteMean = 128;
// Marks are a second apart: a loud sample this long after the last one starts a new click.
constexpr double kQuietBeforeClickSeconds = 0.5;

// Reads the number at the start of the text and ignores what follows it. An empty line throws
// inside stod and so also gives nothing.
std::optional<double> SecondsOf(const std::string& text) {
    try {
        return std::stod(text);
    } catch (const std::exception&) {
        return std::nullopt;  // ffprobe writes "N/A" for a frame without a time
    }
}

// The presentation times of the stream's decoded frames, in the order the decoder gives them;
// `packets` > 0 reads only that many packets.
std::vector<double> DecodedFrameTimes(const std::string& path, const std::string& stream,
                                      int packets) {
    std::vector<std::string> command{"ffprobe", "-v", "error", "-select_streams", stream,
                                     "-show_entries", "frame=best_effort_timestamp_time",
                                     "-of", "csv=p=0"};
    if (packets > 0) {
        // For 8 packets this gives "%+#8": from the start of the file, up to eight packets on.
        std::string interval = "%+#";
        interval += std::to_string(packets);
        command.push_back("-read_intervals");
        command.push_back(interval);
    }
    command.push_back(ToolPath(path));
    std::istringstream lines(RunTool(command));
    std::vector<double> times;
    std::string line;
    while (std::getline(lines, line)) {
        // A frame without a time is dropped, so the list can be shorter than the number of frames;
        // ReadFlashes compares the two counts for this reason.
        if (std::optional<double> seconds = SecondsOf(line)) times.push_back(*seconds);
    }
    return times;
}

// One byte of grey per pixel, kProbeWidth x kProbeHeight, for every decoded frame as it comes.
std::string DecodeTinyGreyFrames(const std::string& path) {
    std::string scale = "scale=";
    scale += std::to_string(kProbeWidth);
    scale += ':';
    scale += std::to_string(kProbeHeight);
    // With passthrough each decoded frame comes out once, not repeated or dropped to even out the
    // rate. Frame i of these bytes can then be matched with time i from ffprobe.
    return RunTool({"ffmpeg", "-nostdin", "-v", "error", "-i", ToolPath(path), "-map", "0:v:0",
                    "-fps_mode", "passthrough", "-vf", scale, "-pix_fmt", "gray", "-f", "rawvideo",
                    "-"});
}

// Compares sums instead of dividing: a frame of 16 x 12 has 192 pixels and is white from a sum of
// 24576. The cast matters where char is signed, since 255 would otherwise count as -1.
bool IsWhite(std::string_view frame) {
    long sum = 0;
    for (char grey : frame) sum += static_cast<unsigned char>(grey);
    return sum >= static_cast<long>(kWhiteMean) * static_cast<long>(frame.size());
}

void ReadFlashes(const std::string& path, Marks& marks) {
    const std::string grey = DecodeTinyGreyFrames(path);
    const std::vector<double> times = DecodedFrameTimes(path, "v:0", 0);
    constexpr std::size_t kFrameBytes = kProbeWidth * kProbeHeight;
    const std::size_t frames = grey.size() / kFrameBytes;
    // Times belong to frames by index alone, so with unequal counts no flash can be placed. The
    // test is marked as failed and the marks stay as they were.
    if (frames != times.size()) {
        ADD_FAILURE() << "ffmpeg decoded " << frames << " frames, ffprobe timed " << times.size();
        return;
    }
    bool previousWhite = false;
    for (std::size_t i = 0; i < frames; ++i) {
        const bool white = IsWhite(std::string_view(grey).substr(i * kFrameBytes, kFrameBytes));
        // Only the change to white counts: white, white, black, white gives two flashes but three
        // white frames. A file that opens on white has a flash at its first frame.
        if (white && !previousWhite) marks.flashes.push_back(times[i]);
        marks.whiteFrames += white;
        previousWhite = white;
    }
}

void ReadClicks(const std::string& path, int audioStream, Marks& marks) {
    const std::vector<float> samples = DecodeMonoFloats(path, audioStream);
    // Only the first time is used; reading several packets leaves room for leading ones that give
    // no timed frame.
    const std::vector<double> firstTimes =
        DecodedFrameTimes(path, "a:" + std::to_string(audioStream), 8);
    const std::optional<AudioProbe> probe = ProbeAudio(path);
    if (samples.empty() || firstTimes.empty() || !probe || probe->sampleRate <= 0) {
        ADD_FAILURE() << "no decodable sound in " << path;
        return;
    }
    const double start = firstTimes.front();
    const double rate = probe->sampleRate;
    float peak = 0;
    for (float sample : samples) peak = std::max(peak, std::fabs(sample));
    // Silence is no failure here: the clicks stay empty, and ClicksOnFlashes reports the count.
    if (peak < kQuietestClick) return;
    // Relative to the file's own peak, so a change of level in encoding does not move the onsets.
    const float loud = peak / 2;
    std::optional<std::size_t> lastLoud;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (std::fabs(samples[i]) < loud) continue;
        // The gap is measured from the last loud sample, not from the onset. At 48000 Hz it must
        // exceed 24000 samples, so the quiet points within each wave of the tone never split a
        // click.
        if (!lastLoud || static_cast<double>(i - *lastLoud) > kQuietBeforeClickSeconds * rate) {
            marks.clicks.push_back(start + static_cast<double>(i) / rate);
        }
        lastLoud = i;
    }
}

}  // namespace

std::vector<float> DecodeMonoFloats(const std::string& path, int audioStream) {
    const std::string bytes =
        RunTool({"ffmpeg", "-nostdin", "-v", "error", "-i", ToolPath(path), "-map",
                 "0:a:" + std::to_string(audioStream), "-ac", "1", "-f", "f32le", "-"});
    // Whole floats only; leftover bytes at the end are dropped. The copy below takes the f32le
    // bytes as they are, which needs a little-endian machine.
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

bool IsFlashFrame(int index, int framesPerSecond) { return index % framesPerSecond == 0; }

std::vector<std::uint8_t> MarkFrame(std::int32_t width, std::int32_t height, bool flash) {
    std::vector<std::uint8_t> frame(static_cast<std::size_t>(width) * height * 4,
                                    flash ? 255 : 0);
    // A black frame was filled with zeros, alpha included; this makes it opaque.
    for (std::size_t alpha = 3; alpha < frame.size(); alpha += 4) frame[alpha] = 255;
    return frame;
}

std::vector<float> ClickSamples(std::int64_t firstSample, std::int32_t sampleFrames,
                                std::int32_t sampleRate, std::int32_t channels, double hz) {
    std::vector<float> samples(static_cast<std::size_t>(sampleFrames) * channels, 0.0f);
    const std::int64_t clickFrames = std::int64_t{sampleRate} * kClickMilliseconds / 1000;
    for (std::int32_t n = 0; n < sampleFrames; ++n) {
        // Position comes from the recording's start, not the buffer's, so a click cut by a buffer
        // boundary goes on in the next call with its phase unbroken.
        const std::int64_t intoSecond = (firstSample + n) % sampleRate;
        if (intoSecond >= clickFrames) continue;
        const double phase = 2 * std::numbers::pi * hz * static_cast<double>(intoSecond) /
                             sampleRate;
        const auto value = static_cast<float>(kClickAmplitude * std::sin(phase));
        for (std::int32_t channel = 0; channel < channels; ++channel) {
            samples[static_cast<std::size_t>(n) * channels + channel] = value;
        }
    }
    return samples;
}

Marks ReadMarks(const std::string& path, int audioStream) {
    Marks marks;
    ReadFlashes(path, marks);
    ReadClicks(path, audioStream, marks);
    return marks;
}

std::vector<double> ClickOffsets(const Marks& marks) {
    // A missing mark would shift every later pair, so unequal counts give no offsets at all.
    if (marks.clicks.size() != marks.flashes.size()) return {};
    std::vector<double> offsets;
    for (std::size_t i = 0; i < marks.clicks.size(); ++i) {
        offsets.push_back(marks.clicks[i] - marks.flashes[i]);
    }
    return offsets;
}

::testing::AssertionResult ClicksOnFlashes(const Marks& marks, int expected, int framesPerSecond) {
    const auto count = static_cast<std::size_t>(expected);
    if (marks.flashes.size() != count || marks.clicks.size() != count) {
        return ::testing::AssertionFailure()
               << marks.flashes.size() << " flashes and " << marks.clicks.size()
               << " clicks, want " << expected << " of each";
    }
    const std::vector<double> offsets = ClickOffsets(marks);
    // At 25 frames per second a click may be 0.04 s early or late.
    const double oneFrame = 1.0 / framesPerSecond;
    const bool inStep = std::all_of(offsets.begin(), offsets.end(),
                                    [&](double offset) { return std::fabs(offset) <= oneFrame; });
    if (inStep) return ::testing::AssertionSuccess();
    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    failure << "click minus flash, in ms, more than one frame apart:";
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        failure << " " << std::lround(offsets[i] * 1000) << " (flash at " << marks.flashes[i]
                << " s)";
    }
    return failure;
}

// Strips the line end that ffprobe writes, so the result compares equal to plain text such as
// "25/1".
std::string VideoFrameRate(const std::string& path) {
    std::string rate = RunTool({"ffprobe", "-v", "error", "-select_streams", "v:0",
                                "-show_entries", "stream=r_frame_rate", "-of", "csv=p=0",
                                ToolPath(path)});
    while (!rate.empty() && (rate.back() == '\n' || rate.back() == '\r')) rate.pop_back();
    return rate;
}

}  // namespace tessivo::test
