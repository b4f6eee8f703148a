// The check at every entry point: a session pointer reaches only the functions of its family,
// and one that is null, freed or of another family is refused the same way, never a crash.
#include "api/session_record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "support/recorder_settings.h"
#include "support/starters.h"
#include "support/test_support.h"
#include "tessivo/tessivo.h"

namespace tessivo {
namespace {

using api::FamilySet;
using api::Families;
using api::SessionFamily;

// What a write takes: a buffer larger than any frame of the starters' table, and a relay file.
struct Inputs {
    std::vector<unsigned char> bytes = std::vector<unsigned char>(1 << 16, 0x5a);
    std::string file;
};

struct Export {
    const char* name;
    FamilySet accepts;
    // Calls the export on the session; functions without a result report 0.
    std::uint8_t (*call)(void* session, const Inputs& in);
};

constexpr FamilySet kVideo = Families(SessionFamily::Video);
constexpr FamilySet kRecorder = Families(SessionFamily::Recorder);
constexpr FamilySet kByteStream = api::kByteStreamFamilies;
constexpr FamilySet kAny = api::kAnyFamily;

// Every export that takes a session.
const Export kExports[] = {
    {"CaptureVodFrame", kVideo,
     [](void* s, const Inputs& in) { return Tessivo_CaptureVodFrame(s, in.bytes.data()); }},
    {"CaptureLiveFrame", kVideo,
     [](void* s, const Inputs& in) { return Tessivo_CaptureLiveFrame(s, in.bytes.data()); }},
    {"StreamVodFrame", kVideo,
     [](void* s, const Inputs& in) { return Tessivo_StreamVodFrame(s, in.bytes.data()); }},
    {"CaptureScreenshot", kVideo,
     [](void* s, const Inputs& in) { return Tessivo_CaptureScreenshot(s, in.bytes.data()); }},
    {"CaptureVodFrames", kVideo,
     [](void* s, const Inputs& in) { return Tessivo_CaptureVodFrames(s, in.bytes.data(), 2); }},
    {"CaptureLiveFrames", kVideo,
     [](void* s, const Inputs& in) { return Tessivo_CaptureLiveFrames(s, in.bytes.data(), 2); }},
    {"StreamVodFrames", kVideo,
     [](void* s, const Inputs& in) { return Tessivo_StreamVodFrames(s, in.bytes.data(), 2); }},
    {"CaptureVodFramesNone", kVideo,
     [](void* s, const Inputs& in) { return Tessivo_CaptureVodFrames(s, in.bytes.data(), 0); }},
    {"CaptureAudioFrame", kByteStream,
     [](void* s, const Inputs& in) { return Tessivo_CaptureAudioFrame(s, in.bytes.data()); }},
    {"SendLiveVideo", kByteStream,
     [](void* s, const Inputs& in) { return Tessivo_SendLiveVideo(s, in.file.c_str()); }},
    {"RecordVideoFrame", kRecorder,
     [](void* s, const Inputs& in) { return Tessivo_RecordVideoFrame(s, in.bytes.data(), 0); }},
    {"RecordAudio", kRecorder,
     [](void* s, const Inputs& in) {
         return Tessivo_RecordAudio(s, reinterpret_cast<const float*>(in.bytes.data()), 16, 0);
     }},
    {"SaveReplay", kRecorder,
     [](void* s, const Inputs& in) { return Tessivo_SaveReplay(s, in.file.c_str()); }},
    {"RecordAudioTrack", kRecorder,
     [](void* s, const Inputs& in) {
         return Tessivo_RecordAudioTrack(s, 0, reinterpret_cast<const float*>(in.bytes.data()), 16,
                                         0);
     }},
    {"GetRecorderStats", kRecorder,
     [](void* s, const Inputs&) {
         TessivoRecorderStats stats{};
         stats.structSize = sizeof stats;
         return Tessivo_GetRecorderStats(s, &stats);
     }},
    {"PauseRecorder", kRecorder,
     [](void* s, const Inputs&) { return Tessivo_PauseRecorder(s, 1); }},
    {"WaitForExit", kAny, [](void* s, const Inputs&) { return Tessivo_WaitForExit(s, 0); }},
    {"GetMessages", kAny,
     [](void* s, const Inputs&) {
         char buffer[64];
         return Tessivo_GetMessages(s, buffer, sizeof buffer);
     }},
    {"FinishSession", kAny,
     [](void* s, const Inputs&) {
         return static_cast<std::uint8_t>(Tessivo_FinishSession(s, 0) != TESSIVO_FINISH_NONE);
     }},
    {"StopVodCapture", kAny, [](void* s, const Inputs&) { return Tessivo_StopVodCapture(s); }},
    {"StopVodStreaming", kAny, [](void* s, const Inputs&) { return Tessivo_StopVodStreaming(s); }},
    {"StopLiveCapture", kAny, [](void* s, const Inputs&) { return Tessivo_StopLiveCapture(s); }},
    {"StopScreenshot", kAny, [](void* s, const Inputs&) { return Tessivo_StopScreenshot(s); }},
    {"StopAudioCapture", kAny, [](void* s, const Inputs&) { return Tessivo_StopAudioCapture(s); }},
    {"StopLiveStreaming", kAny,
     [](void* s, const Inputs&) { return Tessivo_StopLiveStreaming(s); }},
    {"StopRecorder", kAny, [](void* s, const Inputs&) { return Tessivo_StopRecorder(s); }},
};

// Every clean, each of which frees a session of any family.
void (*const kCleans[])(void*) = {
    Tessivo_CleanVodCapture,     Tessivo_CleanVodStreaming,     Tessivo_CleanLiveCapture,
    Tessivo_CleanScreenshot,     Tessivo_CleanAudioCapture,     Tessivo_CleanLiveStreaming,
    Tessivo_CleanMuxingProcess,  Tessivo_CleanSeqEncodeProcess, Tessivo_CleanExtractProcess,
    Tessivo_CleanLiveStreamProcess_Deprecated, Tessivo_CleanRecorder,
};

FamilySet FamilyOf(const test::Starter& row) {
    switch (row.family) {
        case test::Family::Video: return Families(SessionFamily::Video);
        case test::Family::Audio: return Families(SessionFamily::Audio);
        case test::Family::Relay: return Families(SessionFamily::Relay);
        case test::Family::OneShot: return Families(SessionFamily::OneShot);
    }
    return 0;
}

class SessionRecordTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::SetStandinMode("read");
        inputs_.file = scratch_.File("piece.flv");
        std::ofstream(test::PathOf(inputs_.file), std::ios::binary) << "FLV bytes";
    }

    void* Start(const test::Starter& row, const std::string& output) {
        const std::string exe = test::StandinPath();
        test::StartArgs args;
        args.output = output.c_str();
        args.executable = exe.c_str();
        return row.start(args);
    }

    test::ScratchDir scratch_;
    Inputs inputs_;
};

// Before the check, an audio session passed to a frame write read a frame size from past the end
// of its smaller record; now every write of another family is refused and nothing reaches FFmpeg.
TEST_F(SessionRecordTest, EveryWriteRefusesASessionOfAnotherFamilyAndSendsNothing) {
    for (const test::Starter& row : test::kStarters) {
        SCOPED_TRACE(row.name);
        const std::string output = scratch_.File(row.name);
        void* session = Start(row, output);
        ASSERT_NE(session, nullptr);
        for (const Export& entry : kExports) {
            if ((entry.accepts & FamilyOf(row)) != 0) continue;
            EXPECT_EQ(entry.call(session, inputs_), 0) << entry.name;
        }
        // The session is still whole: its own family's operations work.
        EXPECT_EQ(Tessivo_StopVodCapture(session), row.family != test::Family::OneShot ? 1 : 0);
        EXPECT_EQ(Tessivo_WaitForExit(session, -1), 1);
        row.clean(session);
        auto report = test::AwaitReport(output);
        ASSERT_TRUE(report);
        EXPECT_EQ(report->bytes(), 0u);
    }
}

// The other way round: a recorder passed to any other family's write is refused, and its own
// writes still work afterwards.
TEST_F(SessionRecordTest, ARecorderIsRefusedByEveryWriteOfAnotherFamily) {
    const std::string output = scratch_.File("recorder");
    const std::string exe = test::StandinPath();
    const TessivoRecorderSettings settings = test::RecorderSettings(exe.c_str(), output.c_str(), 8, 4);
    void* recorder = Tessivo_StartRecorder(&settings);
    ASSERT_NE(recorder, nullptr);
    for (const Export& entry : kExports) {
        if ((entry.accepts & kRecorder) != 0) continue;
        EXPECT_EQ(entry.call(recorder, inputs_), 0) << entry.name;
    }
    EXPECT_EQ(Tessivo_RecordVideoFrame(recorder, inputs_.bytes.data(), 0), 1);
    EXPECT_EQ(Tessivo_StopVodCapture(recorder), 1);
    EXPECT_EQ(Tessivo_WaitForExit(recorder, -1), 1);
    Tessivo_CleanVodCapture(recorder);
    EXPECT_TRUE(test::AwaitReport(output));
}

// A record whose life has ended keeps its poison while its memory is not used again: the storage
// here stays the test's, so reading it is well defined.
TEST(SessionRecord, NullFreedAndForeignPointersAreRefusedByEveryExport) {
    alignas(api::SessionRecord) unsigned char freed[sizeof(api::SessionRecord)];
    auto* record = new (freed)
        api::SessionRecord(SessionFamily::Video, std::in_place_type<VideoCaptureSession>);
    ASSERT_EQ(api::SessionOf(record, kAny), record);
    record->~SessionRecord();
    alignas(api::SessionRecord) unsigned char zeroed[sizeof(api::SessionRecord)] = {};

    const Inputs inputs;
    for (void* session : {static_cast<void*>(nullptr), static_cast<void*>(freed),
                          static_cast<void*>(zeroed)}) {
        EXPECT_EQ(api::SessionOf(session, kAny), nullptr);
        for (const Export& entry : kExports) {
            EXPECT_EQ(entry.call(session, inputs), 0) << entry.name;
        }
        for (auto clean : kCleans) clean(session);
    }
    std::uint32_t magic = 0;
    std::memcpy(&magic, freed, sizeof magic);
    EXPECT_EQ(magic, api::kFreedSessionMagic);
}

// One row per name: each stop name ends the input of a session of a feeding family, once.
TEST_F(SessionRecordTest, EachStopNameEndsTheInputOfAnyFeedingSessionOnce) {
    const std::vector<test::Starter> feeding = test::FeedingStarters();
    std::size_t next = 0;
    for (const Export& entry : kExports) {
        if (std::string(entry.name).rfind("Stop", 0) != 0) continue;
        const test::Starter& row = feeding[next++ % feeding.size()];
        SCOPED_TRACE(std::string(entry.name) + " on " + row.name);
        const std::string output = scratch_.File(entry.name);
        void* session = Start(row, output);
        EXPECT_EQ(entry.call(session, inputs_), 1);
        EXPECT_EQ(entry.call(session, inputs_), 0) << "a second stop";
        EXPECT_TRUE(test::AwaitReport(output)) << "the input never ended";
        Tessivo_CleanVodCapture(session);
    }
}

// Every clean frees a recorder through its own teardown: cleaned by any name with frames still
// queued behind a full pipe and its input open, a recorder whose encoder reads slowly sends each
// of them before the input ends, as a stop does.
TEST_F(SessionRecordTest, EachCleanNameSendsWhatARecorderHasQueuedBeforeItsInputEnds) {
    const std::string exe = test::StandinPath();
    // Twenty frames of 64 KiB, kept as RGBA: more than the pipe and the queue hold together.
    std::vector<unsigned char> frame(128 * 128 * 4);
    auto record = [&](const std::string& output, void (*end)(void*)) {
        TessivoRecorderSettings settings =
            test::RecorderSettings(exe.c_str(), output.c_str(), 128, 128);
        settings.encoderKind = TESSIVO_ENCODER_FFV1;
        settings.queueFrames = 3;
        void* recorder = Tessivo_StartRecorder(&settings);
        EXPECT_NE(recorder, nullptr);
        for (int i = 0; i < 20; ++i) {
            std::fill(frame.begin(), frame.end(), static_cast<unsigned char>(i));
            EXPECT_EQ(Tessivo_RecordVideoFrame(recorder, frame.data(), i * 40000), 1);
        }
        end(recorder);
        auto report = test::AwaitReport(output);
        EXPECT_TRUE(report);
        return report ? report->bytes() : 0;
    };
    const std::uint64_t stopped = record(scratch_.File("stopped"), [](void* recorder) {
        Tessivo_StopRecorder(recorder);
        Tessivo_CleanRecorder(recorder);
    });
    EXPECT_GT(stopped, 20u * frame.size());
    test::SetStandinMode("slow");
    for (std::size_t i = 0; i < std::size(kCleans); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(record(scratch_.File("clean" + std::to_string(i)), kCleans[i]), stopped);
    }
}

// One row per name: each clean frees a session of any family, ending an input left open.
TEST_F(SessionRecordTest, EachCleanNameFreesASessionOfAnyFamily) {
    std::size_t next = 0;
    for (auto clean : kCleans) {
        const test::Starter& row = test::kStarters[next % std::size(test::kStarters)];
        SCOPED_TRACE(std::to_string(next) + " on " + row.name);
        const std::string output = scratch_.File("clean" + std::to_string(next++));
        void* session = Start(row, output);
        ASSERT_NE(session, nullptr);
        clean(session);
        EXPECT_TRUE(test::AwaitReport(output)) << "the input never ended";
    }
    EXPECT_TRUE(test::AwaitChildrenExited());
}

}  // namespace
}  // namespace tessivo
