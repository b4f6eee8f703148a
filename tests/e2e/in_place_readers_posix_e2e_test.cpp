// The file a clean stop finishes in place, sought in by FFmpeg's reader and read by the players
// and tools other than FFmpeg that open MP4, MOV and M4A files: GStreamer's qtdemux, MediaInfo,
// AtomicParsley and Chromium's <video> element, each reading what it reads of FFmpeg's plain
// file of the same recording. A reader that is not installed skips its case.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <regex>
#include <sstream>
#include <string>

#include "e2e/crash_recording.h"
#include "support/test_support.h"
#include "tessivo/tessivo.h"

namespace {

using tessivo::test::RunCommand;
using tessivo::test::ScratchDir;
using tessivo::test::ShellQuote;

constexpr int kFrames = 90;  // 3 s
constexpr std::int32_t kLongestWaitMs = 240'000;

bool Installed(const std::string& program) {
    return RunCommand("command -v " + ShellQuote(program) + " >/dev/null && echo yes") == "yes\n";
}

void Record(const std::string& output, bool plain) {
    TessivoRecorderSettings settings =
        tessivo::test::CrashRecordingSettings("ffmpeg", output.c_str());
    settings.plainOutput = plain ? 1 : 0;
    void* recorder = Tessivo_StartRecorder(&settings);
    ASSERT_NE(recorder, nullptr);
    EXPECT_TRUE(tessivo::test::SendCrashRecording(recorder, settings.width > 0, kFrames, false));
    EXPECT_EQ(Tessivo_StopRecorder(recorder), 1);
    EXPECT_EQ(Tessivo_WaitForExit(recorder, kLongestWaitMs), 1);
    Tessivo_CleanRecorder(recorder);
}

// GStreamer's demuxer alone, its first stream's buffers into a sink that prints each: how many,
// how many are keyframes, and the last one's times.
std::string ReadWithGstreamer(const std::string& path, bool picture) {
    const std::string output =
        RunCommand("timeout 60 gst-launch-1.0 -v filesrc location=" + ShellQuote(path) +
                   " ! qtdemux name=demux demux." + (picture ? "video_0" : "audio_0") +
                   " ! fakesink silent=false 2>&1");
    if (output.find("ERROR") != std::string::npos) return "error: " + output;
    int buffers = 0;
    int keyframes = 0;
    std::string last;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("last-message = chain") == std::string::npos) continue;
        ++buffers;
        if (line.find("delta-unit") == std::string::npos) ++keyframes;
        const std::size_t times = line.find("dts:");
        last = line.substr(times, line.find(", offset") - times);
    }
    return "buffers=" + std::to_string(buffers) + " keyframes=" + std::to_string(keyframes) +
           " last " + last;
}

// Where FFmpeg's reader lands when it seeks to 1.5 s: the first packets it then reads of the
// picture (or the sound), their times and keyframe flags.
std::string SeekWithFfmpeg(const std::string& path, bool picture) {
    return RunCommand("ffprobe -v error -read_intervals 1.5%+#4 -select_streams " +
                      std::string(picture ? "v" : "a") +
                      " -show_entries packet=pts,dts,flags -of csv=p=0 " + ShellQuote(path));
}

// The movie's duration, and each stream's duration and count of frames or samples.
std::string ReadWithMediainfo(const std::string& path, bool) {
    std::string read;
    for (const char* section : {"General;%Duration% %Format%", "Video;%Duration% %FrameCount%",
                                "Audio;%Duration% %SamplingCount%"}) {
        read += RunCommand("mediainfo --Inform=" + ShellQuote(section) + " " + ShellQuote(path));
    }
    return read;
}

// AtomicParsley's tree of the file's atoms: the index's tracks, without a fragment's box where
// a reader of the top level would see it.
std::string ReadWithAtomicParsley(const std::string& path, bool) {
    const std::string tree = RunCommand("AtomicParsley " + ShellQuote(path) + " -T 2>&1");
    int tracks = 0;
    for (std::size_t at = tree.find("Atom trak"); at != std::string::npos;
         at = tree.find("Atom trak", at + 1)) {
        ++tracks;
    }
    const bool fragments = std::regex_search(tree, std::regex("\n(\\xEF\\xBB\\xBF)?Atom moof"));
    if (tree.find("error") != std::string::npos) return "error: " + tree;
    return "tracks=" + std::to_string(tracks) + (fragments ? " with fragments" : "");
}

// The duration the element gives, and that it played and seeks to the middle (to the nearest
// tenth of a second).
std::string ReadWithChromium(const std::string& path, bool) {
    const std::string report = RunCommand("python3 " + ShellQuote(TESSIVO_PLAY_IN_CHROMIUM) +
                                          " chromium " + ShellQuote(path) + " 120");
    std::smatch match;
    if (!std::regex_search(report, match,
                           std::regex("duration=([0-9.]+) played=([0-9.]+) seeked=([0-9.]+)"))) {
        return "no playback: " + report;
    }
    char seeked[32];
    std::snprintf(seeked, sizeof seeked, "%.1f", std::stod(match[3]));
    return "duration=" + match[1].str() + (std::stod(match[2]) > 0.3 ? " played" : " stalled") +
           " seeked=" + seeked;
}

struct ReaderCase {
    const char* name;
    const char* program;
    const char* container;
    std::function<std::string(const std::string&, bool)> read;
};

const ReaderCase kReaders[] = {
    {"FfmpegSeekMp4", "ffprobe", "mp4", SeekWithFfmpeg},
    {"FfmpegSeekMov", "ffprobe", "mov", SeekWithFfmpeg},
    {"FfmpegSeekM4a", "ffprobe", "m4a", SeekWithFfmpeg},
    {"GstreamerMp4", "gst-launch-1.0", "mp4", ReadWithGstreamer},
    {"GstreamerMov", "gst-launch-1.0", "mov", ReadWithGstreamer},
    {"GstreamerM4a", "gst-launch-1.0", "m4a", ReadWithGstreamer},
    {"MediainfoMp4", "mediainfo", "mp4", ReadWithMediainfo},
    {"MediainfoMov", "mediainfo", "mov", ReadWithMediainfo},
    {"MediainfoM4a", "mediainfo", "m4a", ReadWithMediainfo},
    {"AtomicParsleyMp4", "AtomicParsley", "mp4", ReadWithAtomicParsley},
    {"AtomicParsleyM4a", "AtomicParsley", "m4a", ReadWithAtomicParsley},
    {"ChromiumMp4", "chromium", "mp4", ReadWithChromium},
    {"ChromiumM4a", "chromium", "m4a", ReadWithChromium},
};

void PrintTo(const ReaderCase& c, std::ostream* out) { *out << c.name; }

class InPlaceReadersTest : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(InPlaceReadersTest, ReadTheFileAsFfmpegsPlainOne) {
    const ReaderCase& c = GetParam();
    if (!Installed(c.program)) GTEST_SKIP() << c.program << " is not installed";
    if (std::string(c.program) == "chromium" && !Installed("python3")) {
        GTEST_SKIP() << "python3, which serves Chromium its page, is not installed";
    }
    ScratchDir scratch;
    const std::string finished = scratch.File(std::string("take.") + c.container);
    const std::string plain = scratch.File(std::string("plain.") + c.container);
    Record(finished, false);
    Record(plain, true);
    const bool picture = !tessivo::test::IsSoundOnly(finished);
    const std::string read = c.read(finished, picture);
    std::cout << c.name << ": " << read << "\n";
    EXPECT_EQ(read.rfind("error", 0), std::string::npos) << read;
    EXPECT_EQ(read, c.read(plain, picture));
}

INSTANTIATE_TEST_SUITE_P(Readers, InPlaceReadersTest, ::testing::ValuesIn(kReaders),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
