// What a recording leaves when something dies in the middle, and what a clean stop leaves, read
// back with the build machine's ffmpeg: every container against every fault (FFmpeg killed, the
// host killed, a host that returns without a stop, a host that cleans and returns at once), the
// standard MP4 and MOV of a clean stop, and FFmpeg's plain container when the host asks for it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "e2e/crash_recording.h"
#include "e2e/ffprobe.h"
#include "support/child_program.h"
#include "support/media_tools.h"
#include "support/test_support.h"
#include "tessivo/tessivo.h"

namespace {

using tessivo::test::ScratchDir;

const char* const kFfmpeg = tessivo::test::LibraryFfmpeg();
// Bounds against a hang only: a Wine server that has just started may hold a new process a while.
constexpr int kLongestWaitSeconds = 240;
constexpr std::int32_t kLongestWaitMs = kLongestWaitSeconds * 1000;
constexpr int kFps = tessivo::test::kCrashFrameRate;
// What FFmpeg may not have written when it dies: up to a second of fragment or cluster, a
// little more for the packet in the making, and what the encoder holds back (x264 looks 40 frames
// ahead and keeps a few more for its B-frames and threads).
constexpr double kLostAtMostSeconds = 2.0 + 50.0 / kFps;

// How the file plays: decoded from start to end by ffmpeg, which stops at the first error.
struct Playback {
    bool withoutError = false;
    int videoFrames = 0;
    double seconds = 0;
};

Playback Play(const std::string& path) {
    std::istringstream lines(tessivo::test::RunTool({"ffmpeg", "-nostdin", "-v", "error", "-xerror",
                                                     "-i", tessivo::test::ToolPath(path),
                                                     "-progress", "pipe:1", "-f", "null", "-"}));
    Playback playback;
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("frame=", 0) == 0) playback.videoFrames = std::stoi(line.substr(6));
        if (line.rfind("out_time_us=", 0) == 0 && line.size() > 12 && line[12] != 'N') {
            playback.seconds = std::stoll(line.substr(12)) / 1e6;
        }
        if (line == "progress=end") playback.withoutError = true;
    }
    return playback;
}

// Seconds of the recording that play: whole frames for a picture, the sound's end without one.
double PlayableSeconds(const Playback& playback, bool withPicture) {
    return withPicture ? double(playback.videoFrames) / kFps : playback.seconds;
}

std::uint64_t BigEndian(const unsigned char* bytes, int count) {
    std::uint64_t value = 0;
    for (int i = 0; i < count; ++i) value = value << 8 | bytes[i];
    return value;
}

// The types of a QuickTime file's top-level boxes, in the file's order.
std::vector<std::string> TopLevelBoxes(const std::string& path) {
    std::ifstream file(tessivo::test::PathOf(path), std::ios::binary);
    std::vector<std::string> boxes;
    std::uint64_t offset = 0;
    unsigned char header[16];
    while (file.seekg(static_cast<std::streamoff>(offset)) &&
           file.read(reinterpret_cast<char*>(header), 8)) {
        std::uint64_t size = BigEndian(header, 4);
        boxes.emplace_back(reinterpret_cast<const char*>(header + 4), 4);
        if (size == 1 && file.read(reinterpret_cast<char*>(header + 8), 8))
            size = BigEndian(header + 8, 8);
        if (size < 8) break;  // 0: to the end of the file
        offset += size;
    }
    return boxes;
}

std::ptrdiff_t PlaceOf(const std::vector<std::string>& boxes, const std::string& type) {
    const auto found = std::find(boxes.begin(), boxes.end(), type);
    return found == boxes.end() ? -1 : found - boxes.begin();
}

// The standard file: the index before the media, in one piece rather than fragments.
bool IsStandardWithIndexFirst(const std::vector<std::string>& boxes) {
    const std::ptrdiff_t moov = PlaceOf(boxes, "moov");
    const std::ptrdiff_t mdat = PlaceOf(boxes, "mdat");
    return moov >= 0 && mdat > moov && PlaceOf(boxes, "moof") < 0;
}

std::string Joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) text += word + ' ';
    return text;
}

bool Exists(const std::string& path) {
    std::error_code ignored;
    return std::filesystem::exists(tessivo::test::PathOf(path), ignored);
}

enum class Fault { FfmpegKilled, HostKilled, HostReturnsWithoutStop, HostCleansAndReturns };

struct FaultCase {
    const char* name;
    Fault fault;
    const char* hostMode;  // as tessivo_recording_host takes it
};

const FaultCase kFaults[] = {
    {"FfmpegKilled", Fault::FfmpegKilled, ""},
    {"HostKilled", Fault::HostKilled, "wait"},
    {"HostReturnsWithoutStop", Fault::HostReturnsWithoutStop, "exit"},
    {"HostCleansAndReturns", Fault::HostCleansAndReturns, "clean"},
};

void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }

const char* const kContainers[] = {"mp4", "mov", "m4a", "mkv", "webm", "flv", "ts"};

// FFmpeg killed 5 s into a paced recording: what it had written plays. Its only child is FFmpeg.
Playback RecordAndKillFfmpeg(const std::string& output, int frames) {
    const TessivoRecorderSettings settings =
        tessivo::test::CrashRecordingSettings(kFfmpeg, output.c_str());
    void* recorder = Tessivo_StartRecorder(&settings);
    EXPECT_NE(recorder, nullptr);
    if (recorder == nullptr) return {};
    EXPECT_TRUE(tessivo::test::SendCrashRecording(recorder, settings.width > 0, frames, true));
    const std::vector<tessivo::test::ChildState> children = tessivo::test::ChildrenOfThisProcess();
    EXPECT_EQ(children.size(), 1u);
    for (const auto& child : children) tessivo::test::KillChild(child.pid);
    Tessivo_StopRecorder(recorder);
    EXPECT_EQ(Tessivo_WaitForExit(recorder, kLongestWaitMs), 0) << "FFmpeg was killed";
    Tessivo_CleanRecorder(recorder);
    EXPECT_TRUE(tessivo::test::AwaitChildrenExited(kLongestWaitSeconds));
    return Play(output);
}

// The host program records and ends as `c` says; once it and every FFmpeg it left have exited,
// the file is what stays.
Playback RecordInHostThatEnds(const ScratchDir& scratch, const std::string& output, int frames,
                              const FaultCase& c) {
    const std::string ready = scratch.File("ready");
    tessivo::test::ChildProgram host(
        {tessivo::test::BuiltProgramPath(TESSIVO_RECORDING_HOST_PATH),
         tessivo::test::LibraryFfmpegPath(), output, std::to_string(frames), c.hostMode, ready},
        "", scratch.File("host.log"));
    EXPECT_TRUE(host.started());
    EXPECT_TRUE(tessivo::test::WaitUntil([&] { return Exists(ready); },
                                         std::chrono::seconds(kLongestWaitSeconds)))
        << "the host recorded nothing";
    if (c.fault == Fault::HostKilled) host.Kill();
    EXPECT_TRUE(host.AwaitExit(kLongestWaitSeconds));
    if (c.fault != Fault::HostKilled) {
        EXPECT_EQ(host.exitCode(), 0);
    }
    EXPECT_TRUE(host.AwaitOrphansExited(kLongestWaitSeconds)) << "FFmpeg still runs";
    return Play(output);
}

class CrashSafeTest : public ::testing::TestWithParam<std::tuple<const char*, FaultCase>> {};

TEST_P(CrashSafeTest, WhatWasWrittenPlays) {
    const auto& [container, c] = GetParam();
    if (std::string(container) == "webm" && !tessivo::test::FfmpegOffers("libvpx")) {
        GTEST_SKIP() << "this FFmpeg has no libvpx";
    }
    ScratchDir scratch;
    const std::string output = scratch.File(std::string("take.") + container);
    const bool withPicture = !tessivo::test::IsSoundOnly(output);
    // FFmpeg killed: five paced seconds, of which all but the last ones play. Any other end:
    // every frame plays, FFmpeg having read the end of its input.
    const bool ffmpegKilled = c.fault == Fault::FfmpegKilled;
    const int frames = ffmpegKilled ? 5 * kFps : 2 * kFps;
    const Playback playback = ffmpegKilled ? RecordAndKillFfmpeg(output, frames)
                                           : RecordInHostThatEnds(scratch, output, frames, c);
    const double sentSeconds = double(frames) / kFps;
    const double playable = PlayableSeconds(playback, withPicture);
    std::cout << "playable " << container << " " << c.name << ": " << playable << " s of "
              << sentSeconds << " s\n";
    EXPECT_TRUE(playback.withoutError) << "ffmpeg found an error in " << output;
    if (ffmpegKilled) {
        EXPECT_GE(playable, sentSeconds - kLostAtMostSeconds);
    } else if (withPicture) {
        EXPECT_EQ(playback.videoFrames, frames);
    } else {
        EXPECT_NEAR(playable, sentSeconds, 0.05);
    }
}

INSTANTIATE_TEST_SUITE_P(ContainersAndFaults, CrashSafeTest,
                         ::testing::Combine(::testing::ValuesIn(kContainers),
                                            ::testing::ValuesIn(kFaults)),
                         [](const auto& info) {
                             std::string name = std::get<0>(info.param);
                             name[0] = static_cast<char>(name[0] - 'a' + 'A');
                             return name + "_" + std::get<1>(info.param).name;
                         });

struct CleanStopCase {
    const char* name;
    const char* container;
    bool plainOutput;
    bool waits;  // false: cleaned without a wait, the library's finisher makes the pass
    bool ladder = false;  // stopped and waited for by Tessivo_FinishSession
};

const CleanStopCase kCleanStops[] = {
    {"Mp4", "mp4", false, true},
    {"Mov", "mov", false, true},
    {"M4a", "m4a", false, true},
    {"Mp4CleanedWithoutAWait", "mp4", false, false},
    {"Mp4FinishedByTheLadder", "mp4", false, true, true},
    {"PlainMp4", "mp4", true, true},
    {"PlainMov", "mov", true, true},
};

void PrintTo(const CleanStopCase& c, std::ostream* out) { *out << c.name; }

class CleanStopTest : public ::testing::TestWithParam<CleanStopCase> {};

// With indexFirst a clean stop gives the standard file, its index before its media, with every
// frame; plainOutput gives FFmpeg's own MP4, whose index follows the media.
TEST_P(CleanStopTest, GivesTheFileFfmpegWouldHaveWrittenWithItsIndexFirst) {
    const CleanStopCase& c = GetParam();
    constexpr int kFrames = 45;
    ScratchDir scratch;
    const std::string output = scratch.File(std::string("take.") + c.container);
    TessivoRecorderSettings settings =
        tessivo::test::CrashRecordingSettings(kFfmpeg, output.c_str());
    settings.plainOutput = c.plainOutput ? 1 : 0;
    settings.indexFirst = c.plainOutput ? 0 : 1;
    void* recorder = Tessivo_StartRecorder(&settings);
    ASSERT_NE(recorder, nullptr);
    ASSERT_TRUE(tessivo::test::SendCrashRecording(recorder, settings.width > 0, kFrames, false));
    if (c.ladder) {
        // COMPLETE from the ladder means the standard file, as a wait's 1 does.
        EXPECT_EQ(Tessivo_FinishSession(recorder, kLongestWaitMs), TESSIVO_FINISH_COMPLETE);
    } else {
        ASSERT_EQ(Tessivo_StopRecorder(recorder), 1);
    }
    if (c.waits) {
        EXPECT_EQ(Tessivo_WaitForExit(recorder, kLongestWaitMs), 1);
        // Once the wait has said so, the file is in place.
        const std::vector<std::string> boxes = TopLevelBoxes(output);
        EXPECT_EQ(IsStandardWithIndexFirst(boxes), !c.plainOutput) << Joined(boxes);
    }
    Tessivo_CleanRecorder(recorder);
    if (!c.waits) {
        EXPECT_TRUE(tessivo::test::WaitUntil(
            [&] { return IsStandardWithIndexFirst(TopLevelBoxes(output)); },
            std::chrono::seconds(kLongestWaitSeconds)))
            << Joined(TopLevelBoxes(output));
    }
    EXPECT_TRUE(tessivo::test::AwaitChildrenExited(kLongestWaitSeconds));
    const std::vector<std::string> boxes = TopLevelBoxes(output);
    EXPECT_EQ(PlaceOf(boxes, "moof"), -1) << Joined(boxes);
    if (c.plainOutput) {
        EXPECT_GT(PlaceOf(boxes, "moov"), PlaceOf(boxes, "mdat")) << Joined(boxes);
    }
    EXPECT_FALSE(Exists(scratch.File(std::string("take.tessivo-finishing.") + c.container)));
    const Playback playback = Play(output);
    EXPECT_TRUE(playback.withoutError);
    if (settings.width > 0) {
        EXPECT_EQ(playback.videoFrames, kFrames);
    } else {
        EXPECT_NEAR(playback.seconds, double(kFrames) / kFps, 0.05);
    }
}

INSTANTIATE_TEST_SUITE_P(Outputs, CleanStopTest, ::testing::ValuesIn(kCleanStops),
                         [](const auto& info) { return std::string(info.param.name); });

// The regular file finished in place: one index, after the media, and no fragment a reader sees.
bool IsFinishedInPlace(const std::vector<std::string>& boxes) {
    return !boxes.empty() && PlaceOf(boxes, "moov") == std::ptrdiff_t(boxes.size() - 1) &&
           PlaceOf(boxes, "moof") < 0;
}

// What ffprobe reads of each stream and its packets' times and flags, the streams one after the
// other (two regular files may interleave their chunks differently).
std::string StreamsAndPackets(const std::string& path) {
    std::istringstream lines(tessivo::test::RunTool(
        {"ffprobe", "-v", "error", "-show_entries",
         "packet=stream_index,pts,dts,duration,flags:stream=index,nb_frames,start_pts,duration_ts",
         "-of", "compact", tessivo::test::ToolPath(path)}));
    std::vector<std::string> sorted;
    for (std::string line; std::getline(lines, line);) sorted.push_back(line);
    std::stable_sort(sorted.begin(), sorted.end(), [](const std::string& a, const std::string& b) {
        return a.substr(0, 22) < b.substr(0, 22);
    });
    return Joined(sorted);
}

// Records the crash recording's frames into `output` and stops as `c` says: the file once the
// library has finished it.
void RecordAndStop(const CleanStopCase& c, const std::string& output, int frames) {
    TessivoRecorderSettings settings =
        tessivo::test::CrashRecordingSettings(kFfmpeg, output.c_str());
    settings.plainOutput = c.plainOutput ? 1 : 0;
    void* recorder = Tessivo_StartRecorder(&settings);
    ASSERT_NE(recorder, nullptr);
    ASSERT_TRUE(tessivo::test::SendCrashRecording(recorder, settings.width > 0, frames, false));
    if (c.ladder) {
        EXPECT_EQ(Tessivo_FinishSession(recorder, kLongestWaitMs), TESSIVO_FINISH_COMPLETE);
    } else {
        ASSERT_EQ(Tessivo_StopRecorder(recorder), 1);
    }
    if (c.waits) {
        EXPECT_EQ(Tessivo_WaitForExit(recorder, kLongestWaitMs), 1);
        // Once the wait has said so, the file is finished.
        if (!c.plainOutput) {
            EXPECT_TRUE(IsFinishedInPlace(TopLevelBoxes(output))) << Joined(TopLevelBoxes(output));
        }
    }
    Tessivo_CleanRecorder(recorder);
    if (!c.waits) {
        EXPECT_TRUE(
            tessivo::test::WaitUntil([&] { return IsFinishedInPlace(TopLevelBoxes(output)); },
                                     std::chrono::seconds(kLongestWaitSeconds)))
            << Joined(TopLevelBoxes(output));
    }
    EXPECT_TRUE(tessivo::test::AwaitChildrenExited(kLongestWaitSeconds));
}

const CleanStopCase kInPlaceStops[] = {
    {"Mp4", "mp4", false, true},
    {"Mov", "mov", false, true},
    {"M4a", "m4a", false, true},
    {"Mp4CleanedWithoutAWait", "mp4", false, false},
    {"Mp4FinishedByTheLadder", "mp4", false, true, true},
};

class InPlaceStopTest : public ::testing::TestWithParam<CleanStopCase> {};

// By default a clean stop finishes the fragments where they lie, without a copy: each stream's
// frames, times, keyframes and edit list are those of the same recording with plainOutput.
TEST_P(InPlaceStopTest, GivesThePlainRecordingsStreamsWithoutACopy) {
    const CleanStopCase& c = GetParam();
    constexpr int kFrames = 45;
    ScratchDir scratch;
    const std::string output = scratch.File(std::string("take.") + c.container);
    const std::string plain = scratch.File(std::string("plain.") + c.container);
    RecordAndStop(c, output, kFrames);
    CleanStopCase plainCase{"Plain", c.container, true, true};
    RecordAndStop(plainCase, plain, kFrames);
    EXPECT_FALSE(Exists(scratch.File(std::string("take.tessivo-finishing.") + c.container)));
    EXPECT_EQ(StreamsAndPackets(output), StreamsAndPackets(plain));
    const Playback playback = Play(output);
    EXPECT_TRUE(playback.withoutError);
    if (!tessivo::test::IsSoundOnly(output)) {
        EXPECT_EQ(playback.videoFrames, kFrames);
    } else {
        EXPECT_NEAR(playback.seconds, double(kFrames) / kFps, 0.05);
    }
}

INSTANTIATE_TEST_SUITE_P(Outputs, InPlaceStopTest, ::testing::ValuesIn(kInPlaceStops),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
