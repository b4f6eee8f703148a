// The file as the finish in place leaves it once its fragments are hidden (one free box from the
// first moov to the new one, the mdat boxes inside it) and once it is finished (the mdat boxes
// top-level again between free boxes), read by GStreamer's qtdemux and MediaInfo as they read
// FFmpeg's plain file of the same packets. Both states read alike: the last write, which brings
// the mdat boxes back to the top level, is for tools that rewrite a file and drop its free boxes
// with what they hold. A reader that is not installed skips the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "recorder/boxes/box_layout.h"
#include "recorder/boxes/in_place_plan.h"
#include "support/media_tools.h"
#include "support/test_support.h"

namespace tessivo {
namespace {

using test::RunCommand;
using test::ShellQuote;
using Bytes = std::vector<std::uint8_t>;

bool Installed(const std::string& program) {
    return RunCommand("command -v " + ShellQuote(program) + " >/dev/null && echo yes") == "yes\n";
}

void Encode(const std::string& output, bool fragmented) {
    std::vector<std::string> arguments = {
        "ffmpeg", "-v",      "error",    "-y",
        "-f",     "lavfi",   "-i",       "testsrc2=s=160x120:r=30",
        "-f",     "lavfi",   "-i",       "sine=r=48000",
        "-t",     "2.5",     "-threads", "1",
        "-c:v",   "libx264", "-g",       "20",
        "-bf",    "2",       "-c:a",     "aac"};
    if (fragmented) {
        for (const char* a : {"-movflags", "+empty_moov+delay_moov+default_base_moof",
                              "-frag_duration", "1000000"}) {
            arguments.push_back(a);
        }
    }
    arguments.push_back(output);
    test::RunTool(arguments);
}

// Each demuxed buffer's size, times and flags, picture then sound.
std::string ReadWithGstreamer(const std::string& path) {
    std::string read;
    for (const char* pad : {"video_0", "audio_0"}) {
        std::istringstream lines(
            RunCommand("timeout 60 gst-launch-1.0 -v filesrc location=" + ShellQuote(path) +
                       " ! qtdemux name=demux demux." + pad + " ! fakesink silent=false 2>&1"));
        for (std::string line; std::getline(lines, line);) {
            if (line.find("ERROR") != std::string::npos) return "error: " + line;
            const std::size_t buffer = line.find("last-message = chain");
            if (buffer == std::string::npos) continue;
            const std::size_t start = line.find('(', line.find("sink)") + 5);
            read += line.substr(start, line.find(", meta") - start) + "\n";
        }
    }
    return read;
}

std::string ReadWithMediainfo(const std::string& path) {
    std::string read;
    for (const char* section : {"General;%Duration% %Format%", "Video;%Duration% %FrameCount%",
                                "Audio;%Duration% %SamplingCount%"}) {
        read += RunCommand("mediainfo --Inform=" + ShellQuote(section) + " " + ShellQuote(path));
    }
    return read;
}

Bytes ReadBytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(file), {});
}

void WriteBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

void Apply(Bytes& bytes, const FileWrite& write) {
    if (bytes.size() < write.offset + write.bytes.size()) {
        bytes.resize(write.offset + write.bytes.size());
    }
    std::copy(write.bytes.begin(), write.bytes.end(), bytes.begin() + std::ptrdiff_t(write.offset));
}

TEST(InPlaceStatesTest, GstreamerAndMediainfoReadTheHiddenFragmentsAsTheFinishedFile) {
    if (!Installed("gst-launch-1.0") || !Installed("mediainfo")) {
        GTEST_SKIP() << "GStreamer's gst-launch-1.0 or MediaInfo is not installed";
    }
    test::ScratchDir scratch;
    const std::string plain = scratch.File("plain.mp4");
    const std::string fragmented = scratch.File("take.mp4");
    Encode(plain, false);
    Encode(fragmented, true);
    Bytes bytes = ReadBytes(fragmented);
    const MemorySource source(bytes);
    const auto plan = PlanInPlaceFinish(source, {});
    ASSERT_TRUE(plan);
    Apply(bytes, plan->appended);
    Apply(bytes, plan->hideFragments);
    if (plan->brand) Apply(bytes, *plan->brand);
    const std::string hidden = scratch.File("hidden.mp4");
    WriteBytes(hidden, bytes);
    for (const FileWrite& freeBox : plan->freeBoxes) Apply(bytes, freeBox);
    Apply(bytes, plan->shrink);
    const std::string finished = scratch.File("finished.mp4");
    WriteBytes(finished, bytes);

    const std::string gstreamer = ReadWithGstreamer(plain);
    EXPECT_NE(gstreamer.find("pts"), std::string::npos) << gstreamer;
    EXPECT_EQ(ReadWithGstreamer(hidden), gstreamer);
    EXPECT_EQ(ReadWithGstreamer(finished), gstreamer);
    const std::string mediainfo = ReadWithMediainfo(plain);
    EXPECT_EQ(ReadWithMediainfo(hidden), mediainfo);
    EXPECT_EQ(ReadWithMediainfo(finished), mediainfo);
}

}  // namespace
}  // namespace tessivo
