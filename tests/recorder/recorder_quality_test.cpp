// The host's quality, speed and encoder options on the recorder's line: each codec family's own
// options for them, how a bit rate goes with a quality, and the host's options last, as it gave
// them, through to the program's arguments.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "recorder/command/recorder_command.h"
#include "support/recorder_settings.h"
#include "support/test_support.h"
#include "tessivo/tessivo.h"

namespace tessivo {
namespace {

// The last colour tag on the line; TailOf starts right behind it.
constexpr std::string_view kColoursEnd = " -color_trc iec61966-2-1";
// The first option after the video's own, where TailOf ends.
constexpr std::string_view kAfterVideo = " -max_muxing_queue_size";

// The encoder's part of the line: from its codec up to the keyframes.
std::string EncodingOf(const std::string& line) {
    // The spaces around the name are part of the match, and the leading one stays in the result,
    // so every expected encoding begins with a space.
    const std::size_t from = line.find(" -vcodec ");
    std::size_t to = line.find(" -force_key_frames");
    // Some lines carry no forced keyframes; there the keyframe interval ends the encoder's part.
    if (to == std::string::npos) to = line.find(" -g 1");
    // A missing or misplaced mark gives a text that no case expects, so the comparison fails and
    // prints the line. Without this check, substr would throw on a missing codec, and an end
    // before the start would wrap the unsigned length.
    if (from == std::string::npos || to == std::string::npos || to < from) return "(none)";
    return line.substr(from, to - from);
}

// What follows the colour tags up to the muxing queue: the rates and the host's options.
std::string TailOf(const std::string& line) {
    const std::size_t from = line.find(kColoursEnd);
    const std::size_t to = line.find(kAfterVideo);
    if (from == std::string::npos || to == std::string::npos) return "(none)";
    // Empty when nothing stands between the two marks, which is how a case says that neither a
    // rate nor a host's option was written.
    return line.substr(from + kColoursEnd.size(), to - from - kColoursEnd.size());
}

// A request for picture alone, with quality, speed and bit rate left for each test to set. Its 64
// x 36 pixels are enough for FFV1's slices, so only the test of small pictures has to change the
// size.
RecorderRequest PictureRequest(std::int32_t kind) {
    RecorderRequest request;
    request.executablePath = "ffmpeg";
    request.outputPath = "out.mkv";
    request.encoderKind = kind;
    request.width = 64;
    request.height = 36;
    request.frameRateNum = 30;
    request.frameRateDen = 1;
    request.plainOutput = true;
    return request;
}

// Each family with the extremes and a middle of quality and speed, alone and under a bit rate.
TEST(RecorderQualityCommandTest, EachFamilyWritesQualityAndSpeedOnItsOwnScale) {
    struct Case {
        const char* name;
        std::int32_t kind;
        // From 1, the worst, to 100, the best; 0 leaves the choice to the kind, which for H.264
        // writes nothing and for the lossless kind still writes -crf 0.
        std::int32_t quality;
        // From 1, the slowest, to 10, the fastest; 0 gives none. x264 has ten presets, one for
        // each step: 1 is placebo, 5 medium, 10 ultrafast.
        std::int32_t speed;
        // 0 gives no rate. Beside an H.264 quality the rate becomes a ceiling with a buffer of
        // twice its size: 900 gives -maxrate 900k -bufsize 1800k, where without a quality it is
        // the target, -b:v 900k.
        std::int32_t kbps;
        // Compared whole, so an option too many fails as surely as a missing one.
        const char* encoding;
        const char* tail;
    };
    // The expected qualities lie on straight lines, rounded. H.264's goes from 51 at quality 1 to
    // 0 at 100: 70 gives 51 * 30 / 99 = 15.45, so 15. VP9's starts at 63: 60 gives 63 * 40 / 99 =
    // 25.45, so 25. ProRes runs from 64 to 1: 50 gives 1 + 63 * 50 / 99 = 32.8, so 33. QSV and
    // VAAPI stop at 1 even at quality 100. The libvpx kinds write a -b:v of their own beside the
    // quality when the host gives no rate; with one, the host's stands in the tail instead.
    const Case cases[] = {
        {"H.264 as it was", 0, 0, 0, 0, " -vcodec libx264", ""},
        {"H.264 at its worst and slowest", 0, 1, 1, 0, " -vcodec libx264 -preset placebo -crf 51",
         ""},
        {"H.264 at its best and fastest: lossless", 0, 100, 10, 0,
         " -vcodec libx264 -preset ultrafast -crf 0", ""},
        {"H.264 at about its own defaults", 0, 55, 5, 0, " -vcodec libx264 -preset medium -crf 23",
         ""},
        {"H.264's bit rate without a quality", 0, 0, 0, 900, " -vcodec libx264", " -b:v 900k"},
        {"H.264's quality capped by the bit rate", 0, 70, 0, 900, " -vcodec libx264 -crf 15",
         " -maxrate 900k -bufsize 1800k"},
        {"the lossless kind as it was", 2, 0, 0, 0, " -vcodec libx264 -preset ultrafast -crf 0",
         ""},
        {"the lossless kind slowest", 2, 0, 1, 0, " -vcodec libx264 -preset placebo -crf 0", ""},
        {"the lossless kind at a quality", 2, 40, 0, 0,
         " -vcodec libx264 -preset ultrafast -crf 31", ""},
        {"the lossless kind's bit rate as it was", 2, 0, 0, 900,
         " -vcodec libx264 -preset ultrafast -crf 0", " -b:v 900k"},
        {"HEVC lossless", 3, 100, 1, 0, " -vcodec libx265 -preset placebo -x265-params lossless=1",
         ""},
        {"HEVC worst, fastest, capped", 3, 1, 10, 2000,
         " -vcodec libx265 -preset ultrafast -crf 51", " -maxrate 2000k -bufsize 4000k"},
        {"VP8 holds its quantiser under a ceiling", 6, 50, 3, 0,
         " -vcodec libvpx -deadline good -cpu-used 2 -qmin 32 -qmax 32 -b:v 100M", ""},
        {"VP8 best, fastest: the finest quantiser the bit rate allows", 6, 100, 10, 500,
         " -vcodec libvpx -deadline realtime -cpu-used 8 -qmin 0", " -b:v 500k"},
        {"VP9 lossless", 7, 100, 0, 0, " -vcodec libvpx-vp9 -lossless 1 -b:v 0", ""},
        {"VP9 worst at the first real-time speed", 7, 1, 7, 0,
         " -vcodec libvpx-vp9 -deadline realtime -cpu-used 5 -crf 63 -b:v 0", ""},
        {"VP9 constrained by the bit rate", 7, 60, 0, 1000, " -vcodec libvpx-vp9 -crf 25",
         " -b:v 1000k"},
        {"FFV1 is lossless: quality does nothing", 5, 1, 1, 0, " -vcodec ffv1", ""},
        {"FFV1 in slices", 5, 100, 6, 0, " -vcodec ffv1 -level 3 -slices 16", ""},
        {"FFV1 fastest", 5, 0, 10, 0, " -vcodec ffv1 -level 3 -slices 24 -slicecrc 0", ""},
        {"ProRes coarsest, no speed", 8, 1, 10, 0,
         " -vcodec prores_ks -qscale:v 64 -profile:v 4 -vendor apl0", ""},
        {"ProRes finest", 8, 100, 1, 0, " -vcodec prores_ks -qscale:v 1 -profile:v 4 -vendor apl0",
         ""},
        {"ProRes in the middle", 8, 50, 0, 0,
         " -vcodec prores_ks -qscale:v 33 -profile:v 4 -vendor apl0", ""},
        {"NVENC just below lossless", 1, 99, 1, 0, " -vcodec h264_nvenc -preset p7 -rc vbr -cq 1",
         ""},
        {"NVENC lossless over the speed's preset", 4, 100, 10, 0,
         " -vcodec hevc_nvenc -preset p1 -preset lossless", ""},
        {"NVENC capped", 1, 50, 5, 3000, " -vcodec h264_nvenc -preset p4 -rc vbr -cq 26",
         " -maxrate 3000k -bufsize 6000k"},
        {"QSV worst, slowest", 9, 1, 1, 0, " -vcodec h264_qsv -preset veryslow -global_quality 51",
         ""},
        {"QSV best, fastest", 10, 100, 10, 0,
         " -vcodec hevc_qsv -preset veryfast -global_quality 1", ""},
        {"QSV capped", 9, 50, 0, 800, " -vcodec h264_qsv -global_quality 26",
         " -maxrate 800k -bufsize 1600k"},
        {"AMF's constant QP", 11, 50, 2, 0,
         " -vcodec h264_amf -quality quality -rc cqp -qp_i 26 -qp_p 26", ""},
        {"AMF under a bit rate: the rate wins", 12, 50, 9, 4000,
         " -vcodec hevc_amf -quality speed -rc vbr_peak", " -b:v 4000k -maxrate 4000k"},
        {"VAAPI's constant QP at its best", 13, 100, 5, 0,
         " -vcodec h264_vaapi -compression_level 4 -rc_mode CQP -qp 1", ""},
        {"VAAPI's quality under a bit rate", 14, 30, 10, 2500,
         " -vcodec hevc_vaapi -compression_level 7 -rc_mode QVBR -qp 36",
         " -b:v 2500k -maxrate 2500k"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new request for each case, so that no setting carries over to the next.
        RecorderRequest request = PictureRequest(c.kind);
        request.quality = c.quality;
        request.speed = c.speed;
        request.videoBitrateKbps = c.kbps;
        const std::string line = RecorderCommandLine(request);
        EXPECT_EQ(EncodingOf(line), c.encoding) << line;
        EXPECT_EQ(TailOf(line), c.tail) << line;
    }
}

// FFV1's slices need a picture of at least 6 x 6 pixels (FFmpeg's refusal, at the start); a
// smaller one is coded at its default.
TEST(RecorderQualityCommandTest, Ffv1SlicesOnlyAPictureLargeEnoughForThem) {
    struct Case {
        std::int32_t width;
        std::int32_t height;
        const char* encoding;
    };
    // The smallest picture that is sliced, then one too narrow and one too low: either side below
    // 6 is enough to drop all of the speed's options, -slicecrc included.
    const Case cases[] = {
        {6, 6, " -vcodec ffv1 -level 3 -slices 24 -slicecrc 0"},
        {5, 36, " -vcodec ffv1"},
        {64, 5, " -vcodec ffv1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        RecorderRequest request = PictureRequest(TESSIVO_ENCODER_FFV1);
        request.width = c.width;
        request.height = c.height;
        // The fastest speed, which asks for the most slices.
        request.speed = 10;
        EXPECT_EQ(EncodingOf(RecorderCommandLine(request)), c.encoding);
    }
}

// To a live output the kind's low-latency options come after the speed's, and win where they say
// the same thing.
TEST(RecorderQualityCommandTest, TheLiveOptionsComeAfterTheSpeeds) {
    struct Case {
        std::int32_t kind;
        const char* encoding;
    };
    // NVENC's p7 gives way to ll, and VP8's good deadline to realtime, since FFmpeg takes the last
    // of a repeated option. VP8's -cpu-used 0 stays in force, because no live option names it.
    const Case cases[] = {
        {0, " -vcodec libx264 -preset placebo -tune zerolatency"},
        {1, " -vcodec h264_nvenc -preset p7 -preset ll -zerolatency 1 -delay 0 -bf 0"},
        {6, " -vcodec libvpx -deadline good -cpu-used 0 -deadline realtime -lag-in-frames 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        RecorderRequest request = PictureRequest(c.kind);
        // The address alone makes the output live; nothing else in the request says so.
        request.outputPath = "rtmp://host/app/key";
        request.speed = 1;
        const std::string line = RecorderCommandLine(request);
        // The neighbours on both sides are part of the search, so nothing may stand before,
        // between or after the expected options.
        EXPECT_NE(line.find(std::string(" -pix_fmt yuv420p") + c.encoding + " -force_key_frames"),
                  std::string::npos)
            << line;
    }
}

// The host's pairs come last, each name with its dash and, unless it has one, the video's
// specifier, and each name and value one argument.
TEST(RecorderQualityCommandTest, TheHostsOptionsComeLastOneArgumentEach) {
    RecorderRequest request = PictureRequest(0);
    request.speed = 1;
    request.videoBitrateKbps = 900;
    // Names and values alternate in one flat list. The four pairs cover a bare name, a name
    // complete with dash and specifier, one with only its dash, and an empty value, which must
    // stay as an argument of its own or the next option would be taken for it.
    request.encoderOptions = {
        "preset", "ultrafast", "-x264-params:v", "keyint=5:bframes=0", "-tune", "film grain",
        "crf",    ""};
    const std::string line = RecorderCommandLine(request);
    // The host's preset does not remove the speed's; both stay on the line.
    EXPECT_EQ(EncodingOf(line), " -vcodec libx264 -preset placebo") << line;
    // The quotes keep "film grain" one argument and the empty value visible.
    EXPECT_EQ(TailOf(line),
              R"( -b:v 900k "-preset:v" "ultrafast" "-x264-params:v" "keyint=5:bframes=0")"
              R"( "-tune:v" "film grain" "-crf:v" "")")
        << line;
}

// What FFmpeg is started with: the host's preset after the speed's, which FFmpeg takes last.
TEST(RecorderQualityCommandTest, AHostOptionReachesTheProgramAsTheHostGaveIt) {
    test::SetStandinMode("read");
    const std::string exe = test::StandinPath();
    test::ScratchDir scratch;
    const std::string output = scratch.File("out.mkv");
    TessivoRecorderSettings settings =
        test::WithRate(test::RecorderSettings(exe.c_str(), output.c_str(), 8, 4), 30, 1);
    // The settings take only a pointer, without a count, so the null marks the end of the list.
    const char* const options[] = {"preset", "ultrafast", "-level:v", "3.1", nullptr};
    settings.speed = 1;
    // On the H.264 scale 51 * 80 / 99 = 41.2, hence the -crf 41 looked for below.
    settings.quality = 20;
    settings.encoderOptions = options;
    void* recorder = Tessivo_StartRecorder(&settings);
    ASSERT_NE(recorder, nullptr);
    EXPECT_EQ(Tessivo_StopRecorder(recorder), 1);
    EXPECT_EQ(Tessivo_WaitForExit(recorder, -1), 1);
    Tessivo_CleanRecorder(recorder);
    const auto report = test::AwaitReport(output);
    ASSERT_TRUE(report);
    const std::vector<std::string>& arguments = report->arguments;
    // The index at which the arguments hold this run unbroken and in order, or their number when
    // they do not.
    const auto at = [&](const std::vector<std::string>& run) {
        return std::search(arguments.begin(), arguments.end(), run.begin(), run.end()) -
               arguments.begin();
    };
    // Signed, as the difference of two iterators is.
    const auto end = static_cast<std::ptrdiff_t>(arguments.size());
    const auto speeds = at({"-preset", "placebo", "-crf", "41"});
    const auto hosts = at({"-preset:v", "ultrafast", "-level:v", "3.1"});
    // Both runs must be found before their order means anything: a missing host's run would give
    // the end, which lies after the speed's and would pass the comparison below.
    ASSERT_LT(speeds, end);
    ASSERT_LT(hosts, end);
    EXPECT_LT(speeds, hosts);
    // The host's value arrives once, not repeated elsewhere among the arguments.
    EXPECT_EQ(std::count(arguments.begin(), arguments.end(), "ultrafast"), 1);
}

}  // namespace
}  // namespace tessivo
