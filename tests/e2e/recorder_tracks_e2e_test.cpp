// Several sound tracks against the real FFmpeg, each fed from its own thread beside the picture.
// In MP4 each track is a stream of its own that decodes to its own tone, its clicks on the
// picture's flashes, a track that starts late and leaves a gap included; in FLV and WAV, which
// carry one sound stream, the tracks are mixed in step, each at its own level whether the others
// sound, have not started, have ended or never sent anything.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <numbers>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "e2e/ffprobe.h"
#include "e2e/flash_and_click.h"
#include "support/media_tools.h"
#include "support/recorder_settings.h"
#include "support/test_support.h"
#include "tessivo/tessivo.h"

namespace {

using tessivo::test::ScratchDir;

constexpr std::int32_t kWidth = 160;
constexpr std::int32_t kHeight = 96;
constexpr std::int32_t kFrameRate = 30;
constexpr std::int32_t kSampleRate = 48000;
constexpr std::int32_t kChannels = 2;
constexpr std::int32_t kChunkFrames = 960;  // 20 ms
constexpr std::int64_t kMicrosecondsPerSecond = 1'000'000;
// Bounds against a hang only: a Wine server that has just started may hold a new process a while.
constexpr std::int32_t kLongestWaitMs = 240'000;

std::string MessagesOf(void* recorder) {
    char messages[4096] = "";
    Tessivo_GetMessages(recorder, messages, sizeof messages);
    return messages;
}

// A track's sound: what it holds from sample `first` on, for `frames` sample frames.
using TrackSound = std::function<std::vector<float>(std::int64_t first, std::int32_t frames)>;

// One track's part of a recording: its sound and the spans of the recording it is fed for, in
// chunks at their own times, from a thread of its own.
struct TrackFeed {
    TrackSound sound;
    std::vector<std::pair<double, double>> spans;  // seconds, from and to
};

// The amplitude of the `hz` part of `samples` from `from` to `to` seconds.
double AmplitudeAt(const std::vector<float>& samples, double hz, double from, double to) {
    const auto first = static_cast<std::size_t>(from * kSampleRate);
    const auto last = std::min(samples.size(), static_cast<std::size_t>(to * kSampleRate));
    double re = 0;
    double im = 0;
    for (std::size_t n = first; n < last; ++n) {
        const double phase = 2 * std::numbers::pi * hz * double(n) / kSampleRate;
        re += samples[n] * std::cos(phase);
        im += samples[n] * std::sin(phase);
    }
    return last > first ? 2 * std::hypot(re, im) / double(last - first) : 0;
}

// The first channel of the file's first sound stream, at its own rate.
std::vector<float> FirstChannel(const std::string& path) {
    const std::string bytes = tessivo::test::RunTool({"ffmpeg", "-nostdin", "-v", "error", "-i",
                                                      tessivo::test::ToolPath(path), "-map",
                                                      "0:a:0", "-f", "f32le", "-"});
    std::vector<float> samples(bytes.size() / sizeof(float) / kChannels);
    for (std::size_t n = 0; n < samples.size(); ++n) {
        std::memcpy(&samples[n], bytes.data() + n * kChannels * sizeof(float), sizeof(float));
    }
    return samples;
}

int WriteTrack(void* recorder, std::int32_t track, const TrackFeed& feed) {
    int refused = 0;
    for (const auto& [from, to] : feed.spans) {
        const auto end = static_cast<std::int64_t>(to * kSampleRate);
        for (auto first = static_cast<std::int64_t>(from * kSampleRate); first < end;
             first += kChunkFrames) {
            const auto frames =
                static_cast<std::int32_t>(std::min<std::int64_t>(kChunkFrames, end - first));
            const std::vector<float> samples = feed.sound(first, frames);
            refused += Tessivo_RecordAudioTrack(recorder, track, samples.data(), frames,
                                                first * kMicrosecondsPerSecond / kSampleRate) != 1;
        }
    }
    return refused;
}

int WritePicture(void* recorder, int seconds) {
    const std::vector<std::uint8_t> white = tessivo::test::MarkFrame(kWidth, kHeight, true);
    const std::vector<std::uint8_t> black = tessivo::test::MarkFrame(kWidth, kHeight, false);
    int refused = 0;
    for (int frame = 0; frame < seconds * kFrameRate; ++frame) {
        const auto& picture = tessivo::test::IsFlashFrame(frame, kFrameRate) ? white : black;
        refused += Tessivo_RecordVideoFrame(recorder, picture.data(), -1) != 1;
    }
    return refused;
}

// The picture (for `seconds`, when it has one) and every track written at once, each from its
// own thread, then the recording finished.
::testing::AssertionResult Record(const TessivoRecorderSettings& settings, int seconds,
                                  const std::vector<TrackFeed>& tracks) {
    void* recorder = Tessivo_StartRecorder(&settings);
    if (recorder == nullptr) return ::testing::AssertionFailure() << "no recorder";
    std::vector<int> refused(tracks.size() + 1, 0);
    std::vector<std::thread> threads;
    if (settings.width > 0) {
        threads.emplace_back([&] { refused.back() = WritePicture(recorder, seconds); });
    }
    for (std::size_t track = 0; track < tracks.size(); ++track) {
        threads.emplace_back([&, track] {
            refused[track] = WriteTrack(recorder, std::int32_t(track), tracks[track]);
        });
    }
    for (std::thread& thread : threads) thread.join();
    const bool stopped = Tessivo_StopRecorder(recorder) == 1;
    const bool finished = Tessivo_WaitForExit(recorder, kLongestWaitMs) == 1;
    const std::string messages = MessagesOf(recorder);
    Tessivo_CleanRecorder(recorder);
    if (refused == std::vector<int>(refused.size(), 0) && stopped && finished) {
        return ::testing::AssertionSuccess();
    }
    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    for (std::size_t i = 0; i + 1 < refused.size(); ++i) {
        failure << refused[i] << " chunks of track " << i << " refused, ";
    }
    return failure << refused.back() << " frames refused, FFmpeg "
                   << (finished ? "finished" : "did not finish") << "; it said:\n"
                   << messages;
}

TessivoRecorderSettings Tracks(const std::string& output, std::int32_t tracks, bool picture) {
    TessivoRecorderSettings settings = tessivo::test::WithSound(
        tessivo::test::WithRate(tessivo::test::RecorderSettings(tessivo::test::LibraryFfmpeg(),
                                                                output.c_str(), kWidth, kHeight),
                                kFrameRate, 1),
        kSampleRate, kChannels);
    if (!picture) settings.width = settings.height = 0;
    settings.audioTracks = tracks;
    return settings;
}

TrackSound Clicks(double hz, float gain) {
    return [hz, gain](std::int64_t first, std::int32_t frames) {
        std::vector<float> samples =
            tessivo::test::ClickSamples(first, frames, kSampleRate, kChannels, hz);
        for (float& sample : samples) sample *= gain;
        return samples;
    };
}

TrackSound Tone(double hz, double amplitude) {
    return [hz, amplitude](std::int64_t first, std::int32_t frames) {
        std::vector<float> samples;
        for (std::int64_t n = first; n < first + frames; ++n) {
            const auto value = static_cast<float>(
                amplitude * std::sin(2 * std::numbers::pi * hz * double(n) / kSampleRate));
            samples.insert(samples.end(), kChannels, value);
        }
        return samples;
    };
}

// Each click on the flash of its whole second, and clicks at exactly `seconds`.
void ExpectClicksOnFlashesAt(const tessivo::test::Marks& marks, const std::vector<int>& seconds) {
    const double oneFrame = 1.0 / kFrameRate;
    ASSERT_EQ(marks.clicks.size(), seconds.size());
    for (std::size_t i = 0; i < seconds.size(); ++i) {
        const auto second = std::size_t(seconds[i]);
        ASSERT_LT(second, marks.flashes.size());
        EXPECT_NEAR(marks.clicks[i], marks.flashes[second], oneFrame)
            << "the click of " << second << " s";
    }
}

struct ClickCase {
    const char* name;
    const char* file;
    bool mixed;
};

void PrintTo(const ClickCase& c, std::ostream* out) { *out << c.name; }

class RecorderTracksE2e : public ::testing::TestWithParam<ClickCase> {};

double ToneRatio(const std::vector<float>& samples, double hz, double otherHz, int seconds) {
    return AmplitudeAt(samples, hz, 0, seconds) / AmplitudeAt(samples, otherHz, 0, seconds);
}

// Track 0 clicks at 1 kHz from the start; track 1 at 3 kHz and half as loud, from 0.5 s with a
// gap from 1.5 s to 2.5 s, so that it holds the clicks of seconds 1 and 3 only; track 2 is never
// fed. Each track is a stream of its own with its own tone, the silent one too, or all are mixed
// into one; every click lies on its flash.
TEST_P(RecorderTracksE2e, EveryTrackIsInStepWithThePicture) {
    constexpr int kSeconds = 4;
    const ClickCase& c = GetParam();
    ScratchDir scratch;
    const std::string output = scratch.File(c.file);
    ASSERT_TRUE(Record(Tracks(output, 3, true), kSeconds,
                       {{Clicks(1000, 1), {{0, kSeconds}}},
                        {Clicks(3000, 0.5f), {{0.5, 1.5}, {2.5, kSeconds}}},
                        {Clicks(2000, 1), {}}}));
    const auto video = tessivo::test::ProbeVideo(output);
    ASSERT_TRUE(video);
    EXPECT_EQ(video->framesDecoded, kSeconds * kFrameRate);

    const tessivo::test::Marks first = tessivo::test::ReadMarks(output, 0);
    EXPECT_EQ(first.flashes.size(), std::size_t(kSeconds));
    ExpectClicksOnFlashesAt(first, {0, 1, 2, 3});
    const std::vector<float> firstSound = tessivo::test::DecodeMonoFloats(output, 0);
    if (c.mixed) {
        EXPECT_EQ(tessivo::test::StreamTypes(output), (std::vector<std::string>{"video", "audio"}));
        // Half as loud, in half as many clicks: a quarter of the first track's tone.
        EXPECT_NEAR(ToneRatio(firstSound, 3000, 1000, kSeconds), 0.25, 0.05);
        return;
    }
    EXPECT_EQ(tessivo::test::StreamTypes(output),
              (std::vector<std::string>{"video", "audio", "audio", "audio"}));
    ExpectClicksOnFlashesAt(tessivo::test::ReadMarks(output, 1), {1, 3});
    const std::vector<float> secondSound = tessivo::test::DecodeMonoFloats(output, 1);
    EXPECT_GT(ToneRatio(firstSound, 1000, 3000, kSeconds), 10) << "the first track's own tone";
    EXPECT_GT(ToneRatio(secondSound, 3000, 1000, kSeconds), 10) << "the second track's own tone";
}

const ClickCase kClickCases[] = {
    {"EachAStreamOfItsOwnInMp4", "tracks.mp4", false},
    {"MixedInFlv", "tracks.flv", true},
};

INSTANTIATE_TEST_SUITE_P(Containers, RecorderTracksE2e, ::testing::ValuesIn(kClickCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct MixCase {
    const char* name;
    const char* file;
    bool picture;
    std::int32_t tracks;
    double thirdUntil;  // with a third track, its 2 kHz tone at 0.1 from the start; 0: never fed
};

void PrintTo(const MixCase& c, std::ostream* out) { *out << c.name; }

class RecorderMixE2e : public ::testing::TestWithParam<MixCase> {};

// Track 0 a 500 Hz tone at 0.3 for the whole recording, track 1 one of 1250 Hz at 0.2 from
// 0.5 s to 2 s, and a third, when there is one, ending at 2.5 s or never fed: each keeps its
// level while the others sound, before they start, after they end, and beside one that never
// sounded.
TEST_P(RecorderMixE2e, OneSoundStreamHoldsEveryTrackAtItsLevel) {
    constexpr int kSeconds = 3;
    const MixCase& c = GetParam();
    ScratchDir scratch;
    const std::string output = scratch.File(c.file);
    std::vector<TrackFeed> feeds = {{Tone(500, 0.3), {{0, kSeconds}}},
                                    {Tone(1250, 0.2), {{0.5, 2}}}};
    if (c.tracks > 2) {
        feeds.push_back({Tone(2000, 0.1), {}});
        if (c.thirdUntil > 0) feeds.back().spans.push_back({0, c.thirdUntil});
    }
    ASSERT_TRUE(Record(Tracks(output, c.tracks, c.picture), kSeconds, feeds));
    std::vector<std::string> streams = {"audio"};
    if (c.picture) streams.insert(streams.begin(), "video");
    EXPECT_EQ(tessivo::test::StreamTypes(output), streams);

    const std::vector<float> mix = FirstChannel(output);
    const double third = c.thirdUntil > 0 ? 0.1 : 0;
    struct Span {
        const char* name;
        double from, to;
        double amplitudes[3];  // of 500 Hz, 1250 Hz and 2 kHz
    };
    const Span spans[] = {{"before the second track", 0.1, 0.45, {0.3, 0, third}},
                          {"every track", 0.6, 1.9, {0.3, 0.2, third}},
                          {"after the second track", 2.1, 2.45, {0.3, 0, third}},
                          {"the first track alone", 2.6, 2.95, {0.3, 0, 0}}};
    const double tones[] = {500, 1250, 2000};
    for (const Span& span : spans) {
        for (int tone = 0; tone < 3; ++tone) {
            SCOPED_TRACE(std::string(span.name) + ", " + std::to_string(int(tones[tone])) + " Hz");
            EXPECT_NEAR(AmplitudeAt(mix, tones[tone], span.from, span.to), span.amplitudes[tone],
                        0.015);
        }
    }
}

const MixCase kMixes[] = {
    {"FlvWithPicture", "mix.flv", true, 2, 0},
    {"FlvOfThreeTracksEndingApart", "apart.flv", true, 3, 2.5},
    {"WavOfThreeTracksOneNeverFed", "mix.wav", false, 3, 0},
};

INSTANTIATE_TEST_SUITE_P(Containers, RecorderMixE2e, ::testing::ValuesIn(kMixes),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
