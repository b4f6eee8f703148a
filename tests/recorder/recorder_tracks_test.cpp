// Several sound tracks: the line that carries each track to the output as a stream of its own or
// mixes them for a container of one sound stream, and the pipe as the stand-in keeps it, read
// back with ffprobe: a stream header per track, each track's packets in its own stream at its own
// times, fed from a thread per track with and without a queue; and the calls a track refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "recorder/command/recorder_command.h"
#include "support/media_tools.h"
#include "support/recorder_settings.h"
#include "support/test_support.h"
#include "tessivo/tessivo.h"

namespace tessivo {
namespace {

constexpr const char* kTiming = "aresample=async=1:min_hard_comp=0.01:first_pts=0";

std::string TimedTrack(int track) {
    return "[0:a:" + std::to_string(track) + "]" + kTiming + "[t" + std::to_string(track) + "];";
}

RecorderRequest TwoTracks() {
    RecorderRequest request;
    request.executablePath = "ffmpeg";
    request.outputPath = "out.mp4";
    request.width = 64;
    request.height = 36;
    request.audioSampleRate = 48000;
    request.audioChannels = 2;
    request.audioTracks = 2;
    request.plainOutput = true;
    return request;
}

// The sound's part of the line, which follows the picture's: from the streams mapped, or the
// sound's filters, up to the muxing options.
std::string SoundPart(const std::string& line) {
    std::size_t from = std::string::npos;
    for (const char* start : {" -map ", " -af ", " -filter_complex "}) {
        from = std::min(from, line.find(start));
    }
    const std::size_t to = line.find(" -max_muxing_queue_size");
    if (from == std::string::npos || to == std::string::npos || to < from) return line;
    return line.substr(from, to - from);
}

std::string WithoutSound(std::string line) {
    const std::string sound = SoundPart(line);
    return line.erase(line.find(sound), sound.size());
}

// The streams mapped and the sound's filters and codec.
TEST(RecorderTracksCommandTest, EachTrackIsAStreamOfItsOwnOrTheyAreMixedForOneSoundStream) {
    const std::string mixOfTwo = "aevalsrc=0|0:s=48000:d=0.001[first];" + TimedTrack(0) +
                                 TimedTrack(1) +
                                 "[first][t0][t1]amix=inputs=3:duration=longest:"
                                 "dropout_transition=1000000000,volume=3[sound]";
    struct Case {
        const char* name;
        std::function<void(RecorderRequest&)> edit;
        std::string sound;
    };
    const Case cases[] = {
        {"two tracks in MP4", [](auto&) {},
         std::string(" -map 0:v -map 0:a -af ") + kTiming + " -acodec aac"},
        {"one track asked for is the single track", [](auto& r) { r.audioTracks = 1; },
         std::string(" -af ") + kTiming + " -acodec aac"},
        {"eight tracks of sound alone in Matroska",
         [](auto& r) { r.width = r.height = 0, r.audioTracks = 8, r.outputPath = "out.mkv"; },
         std::string(" -map 0:a -af ") + kTiming + " -acodec aac"},
        {"two tracks to a stream address, mixed",
         [](auto& r) { r.outputPath = "rtmp://host/app/key", r.audioBitrateKbps = 96; },
         " -filter_complex " + mixOfTwo + " -map 0:v -map [sound] -acodec aac -b:a 96k"},
        {"three mono tracks of sound alone in WAV, mixed",
         [](auto& r) {
             r.width = r.height = 0, r.audioTracks = 3, r.outputPath = "out.wav";
             r.audioChannels = 1, r.audioSampleRate = 44100;
         },
         " -filter_complex aevalsrc=0:s=44100:d=0.001[first];" + TimedTrack(0) + TimedTrack(1) +
             TimedTrack(2) +
             "[first][t0][t1][t2]amix=inputs=4:duration=longest:dropout_transition=1000000000,"
             "volume=4[sound] -map [sound]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecorderRequest request = TwoTracks();
        c.edit(request);
        const std::string line = RecorderCommandLine(request);
        EXPECT_EQ(SoundPart(line), c.sound) << line;
        // Tracks change nothing else of the line.
        RecorderRequest oneTrack = request;
        oneTrack.audioTracks = 1;
        const std::string single = RecorderCommandLine(oneTrack);
        EXPECT_EQ(WithoutSound(line), WithoutSound(single));
    }
}

// The container decides, by its -f name or the output's name: one sound stream, or several.
TEST(RecorderTracksCommandTest, OnlyAContainerOfOneSoundStreamMixes) {
    struct Case {
        const char* output;
        const char* format;
        bool mixes;
    };
    const Case cases[] = {
        {"out.flv", "", true},     {"RTMPS://host/app/key", "", true},
        {"out.WAV", "", true},     {"out.mp3", "", true},
        {"take.bin", "flv", true}, {"out.flv", "matroska", false},
        {"out.mp4", "", false},    {"out.mov", "", false},
        {"out.m4a", "", false},    {"out.webm", "", false},
        {"out.ts", "", false},     {"out", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.output) + " " + c.format);
        RecorderRequest request = TwoTracks();
        request.outputPath = c.output;
        request.outputFormat = c.format;
        EXPECT_EQ(MixesSoundTracks(request), c.mixes);
        request.audioTracks = 1;
        EXPECT_FALSE(MixesSoundTracks(request)) << "a single track is never mixed";
    }
}

constexpr std::int32_t kSampleRate = 48000;
constexpr std::int32_t kChannels = 2;
constexpr std::int32_t kChunkFrames = 480;
constexpr int kChunks = 24;
constexpr int kFrames = 10;

// Track t starts t * 10 ms late, an odd track leaves out a chunk in the middle, and its samples
// all hold one value of its own, so that each packet shows which track it came from.
struct TrackFeed {
    int track;
    std::int64_t StartOf(int chunk) const { return (track + chunk) * std::int64_t{kChunkFrames}; }
    bool Skips(int chunk) const { return track % 2 == 1 && chunk == kChunks / 2; }
    float Value() const { return 0.01f * float(track + 1); }
};

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

std::string Joined(const std::vector<std::string>& values) {
    std::string joined;
    for (const std::string& value : values) joined += (joined.empty() ? "" : ",") + value;
    return joined;
}

class RecorderTracksTest : public ::testing::Test {
protected:
    void SetUp() override {
        exe_ = test::StandinPath();
        output_ = scratch_.File("out.mkv");
    }

    TessivoRecorderSettings Settings(std::int32_t tracks) const {
        TessivoRecorderSettings settings = test::WithSound(
            test::WithRate(test::RecorderSettings(exe_.c_str(), output_.c_str(), 8, 4), 30, 1),
            kSampleRate, kChannels);
        settings.audioTracks = tracks;
        return settings;
    }

    // The stand-in's report and input of a recording before, which the next one writes again.
    void ForgetEarlierRecording() const {
        std::filesystem::remove(test::PathOf(output_));
        std::filesystem::remove(test::PathOf(output_ + ".input"));
    }

    test::ScratchDir scratch_;
    std::string exe_;
    std::string output_;
};

// The picture and every track written at once, each from its own thread: the pipe has a header
// for each track, all at the settings' rate and channels, and every track's packets in its own
// stream, in its order and at its times, none lost, after the silence that opens each of several
// tracks; the statistics count every track, and only what the host wrote.
TEST_F(RecorderTracksTest, EachTrackIsAStreamOfThePipeFedFromItsOwnThread) {
    test::SetStandinMode("keep");
    struct Case {
        std::int32_t tracks;  // as asked
        std::int32_t queueFrames;
    };
    const Case cases[] = {{0, 0}, {3, 0}, {8, 0}, {1, 3}, {3, 3}, {8, 3}};
    const std::vector<std::uint8_t> frame(8 * 4 * 4, 0x40);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.tracks) + " tracks, queue of " +
                     std::to_string(c.queueFrames));
        const int streams = c.tracks < 2 ? 1 : c.tracks;
        ForgetEarlierRecording();
        TessivoRecorderSettings settings = Settings(c.tracks);
        settings.queueFrames = c.queueFrames;
        void* recorder = Tessivo_StartRecorder(&settings);
        ASSERT_NE(recorder, nullptr);
        std::vector<int> refused(std::size_t(streams) + 1, 0);
        std::vector<std::thread> threads;
        threads.emplace_back([&] {
            for (int i = 0; i < kFrames; ++i) {
                refused[0] += Tessivo_RecordVideoFrame(recorder, frame.data(), -1) != 1;
            }
        });
        for (int track = 0; track < streams; ++track) {
            threads.emplace_back([&, track] {
                const TrackFeed feed{track};
                const std::vector<float> samples(kChunkFrames * kChannels, feed.Value());
                for (int chunk = 0; chunk < kChunks; ++chunk) {
                    if (feed.Skips(chunk)) continue;
                    const std::int64_t us = feed.StartOf(chunk) * 1'000'000 / kSampleRate;
                    refused[std::size_t(track) + 1] +=
                        Tessivo_RecordAudioTrack(recorder, track, samples.data(), kChunkFrames,
                                                 us) != 1;
                }
            });
        }
        for (std::thread& thread : threads) thread.join();
        TessivoRecorderStats stats{};
        stats.structSize = sizeof stats;
        ASSERT_EQ(Tessivo_GetRecorderStats(recorder, &stats), 1);
        ASSERT_EQ(Tessivo_StopRecorder(recorder), 1);
        ASSERT_EQ(Tessivo_WaitForExit(recorder, -1), 1);
        Tessivo_CleanRecorder(recorder);
        ASSERT_TRUE(test::AwaitReport(output_));
        EXPECT_EQ(refused, std::vector<int>(refused.size(), 0));

        std::int64_t sampleFrames = 0;
        std::vector<std::string> headers = {
            "index=0,codec_name=rawvideo,width=8,height=4,time_base=1/1000000"};
        std::map<int, std::vector<std::string>> expected;
        for (int track = 0; track < streams; ++track) {
            const TrackFeed feed{track};
            headers.push_back("index=" + std::to_string(track + 1) +
                              ",codec_name=pcm_f32le,sample_rate=48000,channels=2,"
                              "time_base=1/48000");
            // Several tracks each open with a sample frame of silence of the library's own.
            if (streams > 1) expected[track + 1].push_back("0,8");
            for (int chunk = 0; chunk < kChunks; ++chunk) {
                if (feed.Skips(chunk)) continue;
                expected[track + 1].push_back(std::to_string(feed.StartOf(chunk)) + ",3840");
                sampleFrames += kChunkFrames;
            }
        }
        EXPECT_EQ(stats.audioSampleFramesAccepted, sampleFrames);
        EXPECT_EQ(stats.videoFramesAccepted, kFrames);

        const std::string input = test::ToolPath(output_ + ".input");
        EXPECT_EQ(Lines(test::RunTool({"ffprobe", "-v", "fatal", "-show_entries",
                                       "stream=index,codec_name,width,height,sample_rate,"
                                       "channels,time_base",
                                       "-of", "csv=p=0:nk=0", input})),
                  headers);
        std::map<int, std::vector<std::string>> packets;
        std::map<int, std::set<std::string>> hashes;
        for (const std::string& line : Lines(test::RunTool(
                 {"ffprobe", "-v", "fatal", "-show_data_hash", "crc32", "-show_entries",
                  "packet=stream_index,pts,size,data_hash", "-of", "csv=p=0", input}))) {
            std::vector<std::string> fields;
            std::istringstream parts(line);
            for (std::string field; std::getline(parts, field, ',');) fields.push_back(field);
            ASSERT_EQ(fields.size(), 4u) << line;
            const int stream = std::stoi(fields[0]);
            if (stream == 0) continue;
            packets[stream].push_back(fields[1] + "," + fields[2]);
            if (fields[2] == "3840") hashes[stream].insert(fields[3]);
        }
        EXPECT_EQ(packets, expected);
        // One payload per track, and no two tracks alike.
        std::set<std::string> payloads;
        for (const auto& [stream, seen] : hashes) {
            EXPECT_EQ(seen.size(), 1u)
                << "stream " << stream << ": " << Joined({seen.begin(), seen.end()});
            payloads.insert(seen.begin(), seen.end());
        }
        EXPECT_EQ(payloads.size(), std::size_t(streams));
    }
}

// A track outside the recording's is refused, the recording going on; each track keeps its own
// times, and Tessivo_RecordAudio is track 0.
TEST_F(RecorderTracksTest, ATrackOutsideTheRecordingsIsRefusedAndEachKeepsItsOwnTimes) {
    test::SetStandinMode("read");
    const std::vector<float> samples(kChunkFrames * kChannels, 0.25f);
    const float* const s = samples.data();
    for (std::int32_t tracks : {0, 1, 3}) {
        SCOPED_TRACE(tracks);
        const std::int32_t last = tracks < 2 ? 0 : tracks - 1;
        ForgetEarlierRecording();
        const TessivoRecorderSettings settings = Settings(tracks);
        void* recorder = Tessivo_StartRecorder(&settings);
        ASSERT_NE(recorder, nullptr);
        EXPECT_EQ(Tessivo_RecordAudioTrack(recorder, -1, s, kChunkFrames, 0), 0);
        EXPECT_EQ(Tessivo_RecordAudioTrack(recorder, last + 1, s, kChunkFrames, 0), 0);
        EXPECT_EQ(Tessivo_RecordAudioTrack(recorder, last + 1, s, 0, -1), 0) << "no samples";
        EXPECT_EQ(Tessivo_RecordAudioTrack(recorder, last, nullptr, kChunkFrames, 0), 0);
        EXPECT_EQ(Tessivo_RecordAudioTrack(recorder, last, s, -1, 0), 0);

        EXPECT_EQ(Tessivo_RecordAudio(recorder, s, kChunkFrames, 20'000), 1);
        EXPECT_EQ(Tessivo_RecordAudioTrack(recorder, 0, s, kChunkFrames, 20'000), 0)
            << "track 0 is the one Tessivo_RecordAudio fed";
        EXPECT_EQ(Tessivo_RecordAudioTrack(recorder, last, s, kChunkFrames, 10'000), last > 0)
            << "a track of its own starts where it likes";
        EXPECT_EQ(Tessivo_RecordAudioTrack(recorder, last, s, kChunkFrames, 10'000), 0)
            << "the same start on the same track";
        EXPECT_EQ(Tessivo_RecordAudioTrack(recorder, last, s, kChunkFrames, -1), 1);
        EXPECT_EQ(Tessivo_RecordAudio(recorder, s, kChunkFrames, -1), 1);
        EXPECT_EQ(Tessivo_StopRecorder(recorder), 1);
        EXPECT_EQ(Tessivo_RecordAudioTrack(recorder, last, s, kChunkFrames, -1), 0) << "stopped";
        Tessivo_CleanRecorder(recorder);
        EXPECT_TRUE(test::AwaitReport(output_));
    }

    ForgetEarlierRecording();
    TessivoRecorderSettings pictureOnly = Settings(3);
    pictureOnly.audioSampleRate = 0;
    void* recorder = Tessivo_StartRecorder(&pictureOnly);
    ASSERT_NE(recorder, nullptr);
    EXPECT_EQ(Tessivo_RecordAudioTrack(recorder, 0, s, kChunkFrames, 0), 0);
    Tessivo_CleanRecorder(recorder);
    EXPECT_TRUE(test::AwaitReport(output_));
}

}  // namespace
}  // namespace tessivo
