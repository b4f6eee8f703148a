// A recording with a second output or a replay: the one tee argument FFmpeg gets, read back as
// FFmpeg's tee muxer reads it, for hostile host strings too; which settings a replay refuses; the
// kept transport stream's whole part; the files a save takes; and what a save refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "recorder/plan/recorder_request.h"
#include "recorder/replay/replay_buffer.h"
#include "recorder/replay/transport_stream_tail.h"
#include "support/recorder_settings.h"
#include "support/test_support.h"
#include "tessivo/tessivo.h"

namespace tessivo {
namespace {

// ---- FFmpeg's tee syntax, as libavformat reads it -------------------------------------------

constexpr std::string_view kSpaces = " \n\t\r";

// av_get_token: up to an unescaped character of `end`; '\' takes the next character as it is,
// quotes take everything up to the closing one; unescaped spaces at either end go.
std::string Token(std::string_view& text, std::string_view end) {
    // Leading whitespace goes before the scan, so an address meant to begin with a space survives
    // only if that space is escaped or quoted.
    while (!text.empty() && kSpaces.find(text.front()) != std::string_view::npos) {
        text.remove_prefix(1);
    }
    std::string out;
    std::size_t kept = 0;
    // The terminator stays in the text for the caller to inspect and remove, which is how ReadTee
    // tells a ':' from a ']'.
    while (!text.empty() && end.find(text.front()) == std::string_view::npos) {
        const char c = text.front();
        text.remove_prefix(1);
        // A backslash that is the last character has nothing to escape, so it falls through to the
        // plain branch and is kept as a backslash.
        if (c == '\\' && !text.empty()) {
            out += text.front();
            text.remove_prefix(1);
            kept = out.size();
        } else if (c == '\'') {
            // Inside quotes a backslash has no special meaning and the terminators do not end the
            // token. An unclosed quote runs to the end of the text and leaves the kept length
            // alone, so spaces at its end are still trimmed.
            while (!text.empty() && text.front() != '\'') {
                out += text.front();
                text.remove_prefix(1);
            }
            if (!text.empty()) {
                text.remove_prefix(1);
                kept = out.size();
            }
        } else {
            out += c;
        }
    }
    while (out.size() > kept && kSpaces.find(out.back()) != std::string_view::npos) out.pop_back();
    return out;
}

// One output as the reader understood it. The flag turns false when the bracketed options break
// off before their ']' or hold something without a '=', so a test can tell a clean read from a
// lucky one.
struct TeeOutput {
    std::map<std::string, std::string> options;
    std::string name;
    bool readWhole = true;
};

// The tee's outputs: split at '|', then each one's "[key=value:...]" and its name.
std::vector<TeeOutput> ReadTee(std::string_view tee) {
    std::vector<TeeOutput> outputs;
    while (!tee.empty()) {
        // The first of two rounds of unescaping: this one undoes the escapes that protect '|' and
        // leaves the brackets and option text for the second. A name goes through this round
        // alone, while an option value goes through both and must have been escaped twice.
        const std::string slave = Token(tee, "|");
        if (!tee.empty()) tee.remove_prefix(1);
        TeeOutput output;
        std::string_view rest = slave;
        if (!rest.empty() && rest.front() == '[') {
            rest.remove_prefix(1);
            while (!rest.empty() && rest.front() != ']') {
                const std::size_t equals = rest.find('=');
                // Without a '=' there is no key to read and the loop could not advance, so the
                // options end here and the output is marked as not fully read.
                if (equals == std::string_view::npos) {
                    output.readWhole = false;
                    break;
                }
                const std::string key(rest.substr(0, equals));
                rest.remove_prefix(equals + 1);
                // The second round of unescaping, for the value alone. It stops at ':' when
                // another option follows and at ']' when the options end; the ':' is removed
                // below, while the ']' stays to end the loop. A repeated key keeps its last value.
                output.options[key] = Token(rest, ":]");
                if (!rest.empty() && rest.front() == ':') rest.remove_prefix(1);
            }
            if (rest.empty()) output.readWhole = false;
            if (!rest.empty()) rest.remove_prefix(1);
        }
        // What follows the bracket is taken literally, without another round of unescaping or
        // trimming, so a name compared with this must match to the last space.
        output.name = rest;
        outputs.push_back(output);
    }
    return outputs;
}

// ---- The line the recorder writes -------------------------------------------------------------

class RecorderOutputsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // FFmpeg "failing" keeps the pass into the standard file, another run of the stand-in,
        // from writing its report over the recording's.
        test::SetStandinMode("code=1");
        exe_ = test::StandinPath();
        report_ = scratch_.File("report");
        test::SetEnvironment("TESSIVO_STANDIN_REPORT", report_);
    }
    void TearDown() override { test::UnsetEnvironment("TESSIVO_STANDIN_REPORT"); }

    // The stand-in's arguments for a recorder of these settings.
    std::vector<std::string> Arguments(const TessivoRecorderSettings& settings) {
        void* recorder = Tessivo_StartRecorder(&settings);
        if (recorder == nullptr) {
            char reason[512] = {};
            Tessivo_GetLastRefusal(reason, sizeof reason);
            ADD_FAILURE() << "refused: " << reason;
            return {};
        }
        Tessivo_StopRecorder(recorder);
        Tessivo_WaitForExit(recorder, -1);
        Tessivo_CleanRecorder(recorder);
        const auto report = test::AwaitReport(report_);
        std::filesystem::remove(test::PathOf(report_));
        return report ? report->arguments : std::vector<std::string>{};
    }

    // The settings carry bare pointers into the fixture's executable path and the caller's
    // strings, so those strings must outlive the recorder's start. The size, rate and sound are
    // small fixed values; tests change the other fields on the returned copy.
    TessivoRecorderSettings Settings(const char* output, const char* stream) const {
        TessivoRecorderSettings settings = test::WithSound(
            test::WithRate(test::RecorderSettings(exe_.c_str(), output, 64, 48), 30, 1), 48000, 2);
        settings.alsoStreamTo = stream;
        return settings;
    }

    test::ScratchDir scratch_;
    // Kept as a member because the settings point into it through c_str(); a temporary string
    // would be gone before the recorder starts.
    std::string exe_;
    std::string report_;
};

// The tee argument: the one after "-f tee", which is the last.
std::optional<std::string> TeeArgument(const std::vector<std::string>& arguments) {
    const auto f = std::find(arguments.begin(), arguments.end(), "tee");
    // The end is tested first because the later conditions look at the neighbours of the match.
    // The last condition demands exactly one argument after "tee", so an address that had split
    // into two arguments gives no result at all.
    if (f == arguments.end() || f == arguments.begin() || *(f - 1) != "-f" ||
        f + 2 != arguments.end()) {
        return std::nullopt;
    }
    return *(f + 1);
}

// Whatever a host's address holds, the tee reads exactly the file and the stream, the address as
// the host gave it (anything but rtmp:// as a file), and the options the library gave it: nothing
// added, nothing cut.
TEST_F(RecorderOutputsTest, AHostileAddressStaysOneOutputOfTheTeeAsItIs) {
    const std::string file = scratch_.File("out.mp4");
    const char* const hostile[] = {
        "rtmp://host/app|[f=mp4]stolen.mp4",
        "rtmp://host/app\\|[f=mp4]stolen.mp4",
        "rtmp://host/app'|[f=mp4]stolen.mp4'",
        "rtmp://host/app]:f=mp4[",
        "[f=mp4:movflags=+faststart]stolen.mp4",
        "rtmp://host/app?key=a:b=c",
        "rtmp://host/app/key\\",
        "rtmp://host/app\\\\",
        "rtmp://host/app  ",
        "  spaced.flv  ",
        "rtmp://host/app\n|x",
        "'",
        "|",
#if !defined(_WIN32)
        // A file whose name holds a backslash, a Windows folder's separator, is refused there with
        // its folder.
        "\\'|\\'",
#endif
    };
    for (const char* address : hostile) {
        SCOPED_TRACE(address);
        const std::optional<std::string> tee =
            TeeArgument(Arguments(Settings(file.c_str(), address)));
        ASSERT_TRUE(tee) << "one tee argument, the last";
        const std::vector<TeeOutput> outputs = ReadTee(*tee);
        ASSERT_EQ(outputs.size(), 2u) << *tee;
        const bool stream = std::string_view(address).substr(0, 7) == "rtmp://";
        EXPECT_EQ(outputs[0].name, "file:" + file);
        EXPECT_EQ(outputs[1].name, (stream ? "" : "file:") + std::string(address));
        EXPECT_TRUE(outputs[1].readWhole);
        const std::map<std::string, std::string> expected =
            stream ? std::map<std::string, std::string>{{"f", "flv"},
                                                        {"onfail", "ignore"},
                                                        {"use_fifo", "1"},
                                                        {"rw_timeout", "5000000"},
                                                        {"fifo_options", "drop_pkts_on_overflow=1"}}
                   : std::map<std::string, std::string>{{"f", "flv"}, {"onfail", "ignore"}};
        EXPECT_EQ(outputs[1].options, expected) << *tee;
    }
}

// The file keeps what it gets alone, in the tee's form: its crash-safe container options, a
// given format (escaped like any host string), and a name the tee's syntax would read, as a file;
// and as the recording, a failure of the file ends it. A stream address as the output gets the
// timeout through the fifo. The encode is the live one.
TEST_F(RecorderOutputsTest, EachOutputOfTheTeeKeepsTheOptionsItWouldHaveAlone) {
#if defined(_WIN32)
    const std::string odd = scratch_.File("a|b'c [d]:e f .mp4");  // a backslash ends a folder there
#else
    const std::string odd = scratch_.File("a|b'c [d]:e\\f .mp4");
#endif
    struct Case {
        const char* name;
        std::string output;
        const char* format;
        bool plain;
        std::map<std::string, std::string> options;
    };
    const Case cases[] = {
        {"crash-safe MP4, a name of every special character",
         odd,
         "",
         false,
         {{"movflags", "+empty_moov+delay_moov+default_base_moof"},
          {"frag_duration", "1000000"},
          {"flush_packets", "1"},
          {"onfail", "abort"}}},
        {"Matroska",
         scratch_.File("out.mkv"),
         "",
         false,
         {{"cluster_time_limit", "1000"}, {"flush_packets", "1"}, {"onfail", "abort"}}},
        {"plain output, a format of the tee's syntax",
         scratch_.File("out.mp4"),
         "mp4:x=|y]",
         true,
         {{"f", "mp4:x=|y]"}, {"onfail", "abort"}}},
        {"a stream address",
         "rtmp://host/live/key",
         "",
         false,
         {{"f", "flv"}, {"use_fifo", "1"}, {"rw_timeout", "5000000"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TessivoRecorderSettings settings = Settings(c.output.c_str(), "rtmp://host/live/second");
        settings.outputFormat = c.format;
        settings.plainOutput = c.plain ? 1 : 0;
        const std::vector<std::string> arguments = Arguments(settings);
        const std::optional<std::string> tee = TeeArgument(arguments);
        ASSERT_TRUE(tee);
        const std::vector<TeeOutput> outputs = ReadTee(*tee);
        ASSERT_EQ(outputs.size(), 2u) << *tee;
        const bool stream = c.output.rfind("rtmp://", 0) == 0;
        EXPECT_EQ(outputs[0].name, (stream ? "" : "file:") + c.output);
        EXPECT_EQ(outputs[0].options, c.options) << *tee;
        for (const char* wanted : {"-tune", "zerolatency", "-map", "-flags", "+global_header"}) {
            EXPECT_NE(std::find(arguments.begin(), arguments.end(), wanted), arguments.end())
                << wanted;
        }
        EXPECT_EQ(std::find(arguments.begin(), arguments.end(), "-rw_timeout"), arguments.end())
            << "the tee would refuse it as its own option";
    }
}

// Cut into parts, the output goes to FFmpeg's standard output for the library to cut, alone or in
// the tee: in its container named (a pipe has no extension), in fragments that begin at each
// keyframe, and without FFmpeg's progress report, whose place that was.
TEST_F(RecorderOutputsTest, AnOutputInPartsIsWrittenIntoTheStandardOutputAtEveryKeyframe) {
    const std::map<std::string, std::string> crashSafe{
        {"movflags", "+empty_moov+delay_moov+default_base_moof+frag_keyframe"},
        {"frag_duration", "1000000"},
        {"flush_packets", "1"}};
    for (const auto& [name, muxer] : std::map<std::string, std::string>{
             {"take.mp4", "mp4"}, {"take.mov", "mov"}, {"take.m4a", "ipod"}}) {
        SCOPED_TRACE(name);
        const std::string output = scratch_.File(name);
        TessivoRecorderSettings alone = Settings(output.c_str(), nullptr);
        alone.splitSeconds = 60;
        const std::vector<std::string> arguments = Arguments(alone);
        ASSERT_FALSE(arguments.empty());
        EXPECT_EQ(arguments.back(), "pipe:1");
        EXPECT_EQ(std::find(arguments.begin(), arguments.end(), "-progress"), arguments.end());
        const auto f = std::find(arguments.begin(), arguments.end(), muxer);
        ASSERT_NE(f, arguments.end());
        EXPECT_EQ(*(f - 1), "-f");
        const auto movflags = std::find(arguments.begin(), arguments.end(), "-movflags");
        ASSERT_NE(movflags, arguments.end());
        EXPECT_EQ(*(movflags + 1), crashSafe.at("movflags"));

        TessivoRecorderSettings teed = Settings(output.c_str(), "rtmp://host/live/second");
        teed.splitBytes = std::int64_t{1} << 30;
        const std::optional<std::string> tee = TeeArgument(Arguments(teed));
        ASSERT_TRUE(tee);
        const std::vector<TeeOutput> outputs = ReadTee(*tee);
        ASSERT_EQ(outputs.size(), 2u) << *tee;
        EXPECT_EQ(outputs[0].name, "pipe:1");
        std::map<std::string, std::string> options = crashSafe;
        options["f"] = muxer;
        options["onfail"] = "abort";
        EXPECT_EQ(outputs[0].options, options) << *tee;
    }
}

// Of two sound tracks that an MP4 keeps apart, FLV's one sound stream is the first; each track is
// mapped once.
TEST_F(RecorderOutputsTest, AStreamBesideSeveralTracksGetsTheFirst) {
    const std::string file = scratch_.File("out.mp4");
    TessivoRecorderSettings settings = Settings(file.c_str(), "rtmp://host/live/key");
    settings.audioTracks = 2;
    const std::vector<std::string> arguments = Arguments(settings);
    const std::optional<std::string> tee = TeeArgument(arguments);
    ASSERT_TRUE(tee);
    const std::vector<TeeOutput> outputs = ReadTee(*tee);
    ASSERT_EQ(outputs.size(), 2u);
    // Both outputs share one encode and one set of mapped streams, so the choice of tracks has to
    // be made per output: the file has no selection and the stream has one.
    EXPECT_EQ(outputs[0].options.count("select"), 0u) << "the file takes every stream";
    EXPECT_EQ(outputs[1].options.at("select"), "v,a:0");
    EXPECT_EQ(std::count(arguments.begin(), arguments.end(), "-map"), 2) << "0:v and 0:a";
}

// The replay's segments and list go into the private folder, whose name may hold anything the
// system's temporary folder does: '%' stays a character of the segments' pattern.
TEST_F(RecorderOutputsTest, TheReplayOutputNamesItsFolderWhateverItHolds) {
#if defined(_WIN32)
    // Windows does not allow '|' or ':' in a file name and takes '\' as a separator, so its folder
    // name tests the remaining special characters.
    const std::string temporary = scratch_.File("te%1$s 'mp [x]");
#else
    const std::string temporary = scratch_.File("te%1$s 'mp |[x]:\\");
#endif
    std::filesystem::create_directory(test::PathOf(temporary));
    // The system's temporary folder comes from TMPDIR on POSIX and from TMP on Windows. Both are
    // redirected, so the test needs no branch, and both old values are kept for restoring.
    const std::string savedTmpdir = test::GetEnvironment("TMPDIR");
    const std::string savedTmp = test::GetEnvironment("TMP");
    test::SetEnvironment("TMPDIR", temporary);
    test::SetEnvironment("TMP", temporary);
    TessivoRecorderSettings settings = Settings(nullptr, nullptr);
    settings.replaySeconds = 3;
    settings.keyframeIntervalMs = 1000;
    const std::optional<std::string> tee = TeeArgument(Arguments(settings));
    // Restored before the first ASSERT, because a failed ASSERT leaves the test at once and later
    // tests would inherit a temporary folder that is about to vanish. An empty saved value is
    // treated as a variable that was not set.
    for (auto [name, value] : {std::pair{"TMPDIR", savedTmpdir}, std::pair{"TMP", savedTmp}}) {
        if (value.empty()) {
            test::UnsetEnvironment(name);
        } else {
            test::SetEnvironment(name, value);
        }
    }
    ASSERT_TRUE(tee);
    const std::vector<TeeOutput> outputs = ReadTee(*tee);
    ASSERT_EQ(outputs.size(), 1u) << "the replay alone, without an output: " << *tee;
    const std::map<std::string, std::string>& options = outputs[0].options;
    EXPECT_EQ(options.at("f"), "segment");
    EXPECT_EQ(options.at("segment_time"), "1");
    // The replay of 3 s with a keyframe each 1000 ms spans 3 intervals, and 2 * 3 + 4 gives the 10
    // files that the segments rotate through.
    EXPECT_EQ(options.at("segment_wrap"), "10") << "twice 3 intervals, and 4";
    EXPECT_EQ(options.at("segment_format"), "mpegts");
    const std::string list = options.at("segment_list");
    const std::string folder = test::Utf8Of(test::PathOf(list).parent_path());
    EXPECT_EQ(test::Utf8Of(test::PathOf(folder).parent_path()), temporary);
    std::string pattern;
    // The segment name is a number pattern, so a '%' from the folder has to be doubled: "te%1$s"
    // must arrive as "te%%1$s". The list's path is no pattern and keeps its single '%', which is
    // why the folder is taken from there.
    for (const char c : folder) pattern += c == '%' ? std::string("%%") : std::string(1, c);
    EXPECT_EQ(outputs[0].name, test::Utf8Of(test::PathOf(pattern) / "replay%d.ts"));
    // The messages' temporary files may outlive the clean a moment under Wine; no folder does.
    std::string left;
    for (const auto& entry : std::filesystem::directory_iterator(test::PathOf(temporary))) {
        if (entry.is_directory()) left += test::Utf8Of(entry.path()) + "\n";
    }
    EXPECT_EQ(left, "") << "the clean removes the replay's folder";
}

TEST_F(RecorderOutputsTest, AReplayRefusesWhatItsTransportStreamCannotCarry) {
    struct Case {
        const char* name;
        std::function<void(TessivoRecorderSettings&)> edit;
        bool starts;
    };
    // Each edit starts from a Matroska output with sound and a replay of 2 s, so one change
    // decides the result. A day is 86400 s and is still accepted, one second more is not; the same
    // day at 100 ms per keyframe would need 864000 intervals and is refused.
    const Case cases[] = {
        {"H.264 and AAC", [](auto&) {}, true},
        {"HEVC", [](auto& s) { s.encoderKind = TESSIVO_ENCODER_HEVC; }, true},
        {"sound only", [](auto& s) { s.width = s.height = 0; }, true},
        {"the longest replay", [](auto& s) { s.replaySeconds = 86400; }, true},
        {"a negative replay", [](auto& s) { s.replaySeconds = -1; }, false},
        {"a replay past a day", [](auto& s) { s.replaySeconds = 86401; }, false},
        {"too many keyframe intervals",
         [](auto& s) { s.replaySeconds = 86400, s.keyframeIntervalMs = 100; }, false},
        {"VP8", [](auto& s) { s.encoderKind = TESSIVO_ENCODER_VP8; }, false},
        {"VP9", [](auto& s) { s.encoderKind = TESSIVO_ENCODER_VP9; }, false},
        {"FFV1", [](auto& s) { s.encoderKind = TESSIVO_ENCODER_FFV1; }, false},
        {"ProRes", [](auto& s) { s.encoderKind = TESSIVO_ENCODER_PRORES; }, false},
        {"Opus, for WebM", [](auto& s) { s.outputPath = "out.webm"; }, false},
    };
    const std::string output = scratch_.File("out.mkv");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TessivoRecorderSettings settings = Settings(output.c_str(), nullptr);
        settings.replaySeconds = 2;
        c.edit(settings);
        void* recorder = Tessivo_StartRecorder(&settings);
        EXPECT_EQ(recorder != nullptr, c.starts);
        // Refused settings give a null recorder, which is passed to the clean as well.
        Tessivo_CleanRecorder(recorder);
    }
    // The counterpart to the refusals: the same output with VP9 starts once no replay is asked
    // for, so it was the replay that the codec conflicted with.
    TessivoRecorderSettings settings = Settings(output.c_str(), nullptr);
    settings.encoderKind = TESSIVO_ENCODER_VP9;
    void* recorder = Tessivo_StartRecorder(&settings);
    EXPECT_NE(recorder, nullptr) << "VP9 without a replay";
    Tessivo_CleanRecorder(recorder);
}

// A save with the stand-in, which writes no segment: nothing is kept, whatever the path.
TEST_F(RecorderOutputsTest, ASaveRefusesWithoutAReplayAPathOrAnythingKept) {
    const std::string output = scratch_.File("out.mkv");
    const std::string saved = scratch_.File("saved.mp4");
    TessivoRecorderSettings settings = Settings(output.c_str(), nullptr);
    void* withoutReplay = Tessivo_StartRecorder(&settings);
    EXPECT_EQ(Tessivo_SaveReplay(withoutReplay, saved.c_str()), 0);
    // The same settings object is changed step by step, so the recorders differ in one respect
    // each: no replay, a replay, and a replay whose executable does not exist.
    settings.replaySeconds = 2;
    void* withReplay = Tessivo_StartRecorder(&settings);
    EXPECT_EQ(Tessivo_SaveReplay(withReplay, nullptr), 0);
    EXPECT_EQ(Tessivo_SaveReplay(withReplay, ""), 0);
    EXPECT_EQ(Tessivo_SaveReplay(withReplay, saved.c_str()), 0) << "nothing kept yet";
    settings.executablePath = "/nonexistent/ffmpeg";
    void* neverStarted = Tessivo_StartRecorder(&settings);
    EXPECT_EQ(Tessivo_SaveReplay(neverStarted, saved.c_str()), 0);
    EXPECT_EQ(Tessivo_SaveReplay(nullptr, saved.c_str()), 0);
    for (void* recorder : {withoutReplay, withReplay, neverStarted})
        Tessivo_CleanRecorder(recorder);
    // A refused save must not leave an empty or partial file at the path it was given.
    EXPECT_FALSE(std::filesystem::exists(test::PathOf(saved)));
}

// ---- What a save reads ------------------------------------------------------------------------

// Transport packets of one PES packet of `payload` bytes at `time` (90 kHz) on `pid`, its length
// given or not.
std::vector<std::uint8_t> PesPackets(std::uint16_t pid, std::int64_t time, std::size_t payload,
                                     bool withLength) {
    // The header starts with its length field at zero, meaning not given. The fixed part is 9
    // bytes and the time adds 5.
    std::vector<std::uint8_t> pes = {0, 0, 1, 0xE0, 0, 0, 0x80, 0x80, 5};
    // The length counts what follows its own field: 3 header bytes, 5 bytes of time and the
    // payload. For 1000 bytes that is 1008, stored as 0x03 and 0xF0. The field has 16 bits, so
    // larger packets have to be built without it.
    const std::size_t length = payload + 8;
    if (withLength) {
        pes[4] = static_cast<std::uint8_t>(length >> 8);
        pes[5] = static_cast<std::uint8_t>(length);
    }
    // The 33 bits of the time are spread over five bytes as 3, 15 and 15 bits, each group closed
    // by a marker bit of 1. A time of 9000 becomes 0x21, 0x00, 0x01, 0x46, 0x51.
    pes.push_back(static_cast<std::uint8_t>(0x21 | ((time >> 29) & 0x0E)));
    pes.push_back(static_cast<std::uint8_t>(time >> 22));
    pes.push_back(static_cast<std::uint8_t>(0x01 | ((time >> 14) & 0xFE)));
    pes.push_back(static_cast<std::uint8_t>(time >> 7));
    pes.push_back(static_cast<std::uint8_t>(0x01 | ((time << 1) & 0xFE)));
    pes.resize(pes.size() + payload, 0xAB);
    std::vector<std::uint8_t> packets;
    // A transport packet has 188 bytes, of which 4 are its header, so up to 184 bytes of the PES
    // packet fit into each.
    for (std::size_t at = 0; at < pes.size(); at += 184) {
        const std::size_t piece = std::min<std::size_t>(184, pes.size() - at);
        std::vector<std::uint8_t> packet = {0x47, static_cast<std::uint8_t>((pid >> 8) & 0x1F),
                                            static_cast<std::uint8_t>(pid), 0x10};
        // Marks the transport packet in which a PES packet begins. A reader also needs this mark
        // to see where the previous packet without a length ended.
        if (at == 0) packet[1] |= 0x40;
        if (piece < 184) {
            // The last piece is padded by an adaptation field, as FFmpeg's muxer pads it.
            packet[3] = 0x30;
            // The field's length byte does not count itself. With a payload of 1000, the 1014
            // bytes fill five packets and leave 94, so the length is 89: one flags byte and 88
            // bytes of filling, and 4 + 1 + 89 + 94 makes 188.
            packet.push_back(static_cast<std::uint8_t>(183 - piece));
            // A piece of 183 bytes needs just the length byte, holding zero; a flags byte would
            // make the packet one byte too long.
            if (183 - piece > 0) {
                packet.push_back(0);
                packet.resize(packet.size() + 182 - piece, 0xFF);
            }
        }
        packet.insert(packet.end(), pes.begin() + at, pes.begin() + at + piece);
        packets.insert(packets.end(), packet.begin(), packet.end());
    }
    return packets;
}

// A single transport packet that begins a unit, as a PES packet's first one does, but whose
// content lacks the PES start code. It must count towards the whole bytes without contributing a
// time.
std::vector<std::uint8_t> Table(std::uint16_t pid) {
    std::vector<std::uint8_t> packet(188, 0xFF);
    packet[0] = 0x47;
    packet[1] = static_cast<std::uint8_t>(0x40 | ((pid >> 8) & 0x1F));
    packet[2] = static_cast<std::uint8_t>(pid);
    packet[3] = 0x10;
    packet[4] = 0;  // pointer field, then a section, not a PES packet
    return packet;
}

TEST(TransportStreamTailTest, OnlyWholePesPacketsAreKept) {
    using Bytes = std::vector<std::uint8_t>;
    auto join = [](std::initializer_list<Bytes> parts) {
        Bytes all;
        for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    const Bytes tables = join({Table(0), Table(0x1000)});
    const Bytes first = PesPackets(0x100, 9000, 1000, true);
    const Bytes sound = PesPackets(0x101, 8000, 300, true);
    // At 70000 bytes this is too large for the 16-bit length, so its end is known only once
    // another unit starts on the same pid.
    const Bytes unsized = PesPackets(0x100, 12600, 70000, false);
    const Bytes last = PesPackets(0x100, 16200, 1000, true);
    struct Case {
        const char* name;
        Bytes bytes;
        std::size_t whole;
        std::optional<std::int64_t> earliest;
        std::optional<std::int64_t> latest;
    };
    // The sound comes second but has the lower time, so the earliest time must be a true minimum
    // and not the first one met.
    const Bytes all = join({tables, first, sound, unsized, last});
    // An incomplete last packet takes its time with it: the latest drops from 16200 to 12600. The
    // unsized packet is whole when the last one follows on its pid, but not at the end of the
    // bytes, where more of it could still come. After a lost sync byte, even a complete packet no
    // longer counts.
    const Case cases[] = {
        {"nothing", {}, 0, std::nullopt, std::nullopt},
        {"tables only", tables, tables.size(), std::nullopt, std::nullopt},
        {"every packet whole", all, all.size(), 8000, 16200},
        {"the last one short of a transport packet", Bytes(all.begin(), all.end() - 188),
         all.size() - last.size(), 8000, 12600},
        {"the last one short of a few bytes", Bytes(all.begin(), all.end() - 5),
         all.size() - last.size(), 8000, 12600},
        {"a last one without its length", join({tables, first, sound, unsized}),
         tables.size() + first.size() + sound.size(), 8000, 9000},
        {"a start only", Bytes(first.begin(), first.begin() + 188), 0, std::nullopt, std::nullopt},
        {"a lost sync byte ends the stream", join({first, Bytes(188, 0), last}), first.size(), 9000,
         9000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TransportStreamTail tail = ReadTransportStreamTail(c.bytes);
        EXPECT_EQ(tail.wholeBytes, c.whole);
        EXPECT_EQ(tail.earliestTime, c.earliest);
        EXPECT_EQ(tail.latestTime, c.latest);
    }
    // A time past the 33-bit wrap reads near the recording's time it belongs to.
    EXPECT_DOUBLE_EQ(TransportTimeNear(90'000, 0.5), 1.0);
    // The clock's counter starts again after this many seconds, a little over 26 hours.
    const double wrap = double(kTransportTimeWrap) / kTransportClockHz;
    EXPECT_DOUBLE_EQ(TransportTimeNear(90'000, wrap + 0.5), wrap + 1.0);
    // The reading lies one second before the wrap while the reference lies just after it. The
    // nearest match is the earlier second, so no further wrap may be added.
    EXPECT_DOUBLE_EQ(TransportTimeNear(kTransportTimeWrap - 90'000, wrap + 0.5), wrap - 1.0);
}

TEST(ReplaySegmentsTest, TheListIsReadAsFfmpegWritesIt) {
    // The lines end in CRLF, in LF and in nothing at all. A foreign file name and a start that is
    // no number each cost just their own line, leaving three of the five.
    const std::vector<KeptSegment> list = ParseReplayList(
        "replay8.ts,12.040000,13.040000\r\nreplay9.ts,13.040000,14.040000\n"
        "other.ts,1,2\nreplay1.ts,x,2\nreplay0.ts,14.040000,15.001000");
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].index, 8);
    EXPECT_DOUBLE_EQ(list[0].start, 12.04);
    // The order of the list is kept and not sorted by number, since the numbering starts again
    // after the highest file: 8, 9, 0 is the order in time.
    EXPECT_EQ(list[2].index, 0);
    EXPECT_DOUBLE_EQ(list[2].end, 15.001);
    // The file being written is the one after the last listed, here 0, so 1. With an empty list it
    // is the first file.
    EXPECT_EQ(OpenSegmentIndex(list, 10), 1);
    EXPECT_EQ(OpenSegmentIndex({}, 10), 0);
    EXPECT_EQ(ReplaySegmentFiles(30, 2000), 34);
    // Intervals are rounded up: 1 s at 700 ms needs 2, and 2 * 2 + 4 makes 8 files. The 30 s above
    // are 15 intervals of 2000 ms, hence 34.
    EXPECT_EQ(ReplaySegmentFiles(1, 700), 8);
}

// Segments of one second, 0 to 4 listed (file 5 being written); a replay of 2 s.
TEST(ReplaySegmentsTest, ASaveTakesTheFilesFromTheKeyframeBeforeItsSpan) {
    std::vector<KeptSegment> list;
    for (std::int32_t i = 0; i < 5; ++i) list.push_back({i, double(i), double(i + 1)});
    struct Case {
        const char* name;
        std::vector<KeptSegment> list;
        std::int32_t files;
        std::optional<OpenSegment> open;
        std::int32_t seconds;
        // No value means that there is nothing to save. That differs from a choice with no
        // finished files, where the file being written alone holds the whole span.
        std::optional<ReplayChoice> choice;
    };
    // The span begins at the newest time less the replay's seconds. With 5.5 - 2 = 3.5, file 3
    // holds the keyframe to start from; with 6 - 2 = 4, file 4 begins exactly there and file 3 is
    // left out; with 7.5 - 2 = 5.5, the open file suffices. Without an open file the list's end at
    // 5 s counts, giving 3.
    const Case cases[] = {
        {"nothing kept", {}, 10, std::nullopt, 2, std::nullopt},
        {"the first file being written", {}, 10, OpenSegment{0, 0.5}, 2, ReplayChoice{{}, true}},
        {"the span from the keyframe at 3 s", list, 10, OpenSegment{5, 5.5}, 2,
         ReplayChoice{{3, 4}, true}},
        {"a keyframe exactly 2 s before", list, 10, OpenSegment{5, 6}, 2, ReplayChoice{{4}, true}},
        {"the file being written holds it all", list, 10, OpenSegment{5, 7.5}, 2,
         ReplayChoice{{}, true}},
        {"no file being written: the list's end", list, 10, std::nullopt, 2,
         ReplayChoice{{3, 4}, false}},
        {"a younger recording than the span",
         {list[0]},
         10,
         OpenSegment{1, 1.5},
         2,
         ReplayChoice{{0}, true}},
        // Files 5 and 0 of six are being written and written next: 1 is the oldest to read.
        {"never the file written over next", list, 6, OpenSegment{5, 5.5}, 10,
         ReplayChoice{{1, 2, 3, 4}, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<ReplayChoice> choice =
            ChooseReplaySegments(c.list, c.files, c.open, c.seconds);
        ASSERT_EQ(choice.has_value(), c.choice.has_value());
        // Both are empty here, as the check above has shown, so there is nothing to compare and
        // nothing to dereference.
        if (!choice) continue;
        EXPECT_EQ(choice->finished, c.choice->finished);
        EXPECT_EQ(choice->withOpen, c.choice->withOpen);
    }
}

}  // namespace
}  // namespace tessivo
