// Feeding, stopping and freeing the streaming, screenshot, audio and relay sessions, with the
// stand-in encoder as FFmpeg: what reaches the child's standard input, byte for byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sessions/pipe_session.h"
#include "sessions/video_capture_session.h"
#include "support/starters.h"
#include "support/session_access.h"
#include "support/test_support.h"
#include "tessivo/tessivo.h"

namespace tessivo {
namespace {

using Bytes = std::vector<unsigned char>;

// Repeatable bytes from a linear congruential generator whose unsigned arithmetic wraps at 32
// bits. The same size and seed give the same bytes, so a failure can be reproduced. With seed 0
// the state starts at 1, becomes 1015568748 in the first step, and the first byte is 60.
Bytes Pattern(std::size_t size, unsigned seed) {
    Bytes bytes(size);
    std::uint32_t state = seed * 2654435761u + 1;
    for (unsigned char& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        // The top byte is taken because the low bits of such a generator repeat after very few
        // steps.
        byte = static_cast<unsigned char>(state >> 24);
    }
    return bytes;
}

// Binary mode keeps CR and LF as they are on any platform. An empty vector writes nothing but
// still creates the file, and the stream is flushed and closed on return, before a session opens
// the path.
void WriteFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// Carries the hash from part to part, so the result equals that of all parts joined, without
// building the joined buffer. An empty part leaves it unchanged. Taking pointers lets a caller
// list one buffer several times, as the frame test does.
std::uint64_t HashOf(const std::vector<const Bytes*>& parts) {
    std::uint64_t hash = test::Fnv1a(nullptr, 0);
    for (const Bytes* part : parts) hash = test::Fnv1a(part->data(), part->size(), hash);
    return hash;
}

class FeedingSessionTest : public ::testing::Test {
protected:
    // A test that needs another mode sets it again before it starts its session.
    void SetUp() override { test::SetStandinMode("read"); }

    // Ends the child's input, frees the session, then waits for the report at the output path, so
    // the name must be the one the session was started with. Session fields such as the write
    // counters have to be read before this call. The result is empty if no report came, which
    // callers check first.
    std::optional<test::StandinReport> StopAndReport(void* session, void (*clean)(void*),
                                                     const std::string& name) {
        EXPECT_EQ(Tessivo_StopLiveStreaming(session), 1);
        clean(session);
        return test::AwaitReport(scratch_.File(name));
    }

    // The temporary strings live until the call returns, which is as long as their pointers are
    // used here.
    void* StartRelay(const std::string& name) {
        return Tessivo_StartLiveStreaming(scratch_.File(name).c_str(), test::StandinPath().c_str());
    }

    test::ScratchDir scratch_;
};

// Every video starter takes frames; one write name each, as they are one operation.
TEST_F(FeedingSessionTest, EveryVideoStarterTakesFramesWhole) {
    // Indexed by a running counter modulo the table size, so consecutive video starters are paired
    // with different functions and more than four starters wrap round to the first.
    std::uint8_t (*const writes[])(void*, const void*) = {
        Tessivo_CaptureVodFrame, Tessivo_CaptureLiveFrame, Tessivo_StreamVodFrame,
        Tessivo_CaptureScreenshot};
    // One frame of 4 by 2 pixels at four bytes each, 32 bytes, matching the width and height set
    // below.
    const Bytes frame = Pattern(4 * 2 * 4, 1);
    std::size_t next = 0;
    for (const test::Starter& row : test::FeedingStarters()) {
        if (row.family != test::Family::Video) continue;
        SCOPED_TRACE(row.name);
        // Both strings are named variables because the arguments keep only raw pointers to them. A
        // temporary would be gone before the starter runs.
        const std::string output = scratch_.File(row.name);
        const std::string exe = test::StandinPath();
        test::StartArgs args;
        args.output = output.c_str();
        args.executable = exe.c_str();
        args.width = 4;
        args.height = 2;
        void* session = row.start(args);
        EXPECT_EQ(writes[next++ % std::size(writes)](session, frame.data()), 1);
        // The buffer holds a single frame and the count is 2, so the same 32 bytes are sent twice.
        // With the write before it that makes 3 frames and 96 bytes at the child.
        EXPECT_EQ(Tessivo_CaptureVodFrames(session, frame.data(), 2), 1);
        EXPECT_EQ(test::VideoOf(session).framesWritten, 3);
        auto report = StopAndReport(session, row.clean, row.name);
        ASSERT_TRUE(report);
        EXPECT_EQ(report->bytes(), 3 * frame.size());
        EXPECT_EQ(report->Value("fnv1a"), test::HashText(HashOf({&frame, &frame, &frame})));
    }
}

TEST_F(FeedingSessionTest, AudioChunksArriveWholeAndCountOnlyWhileRunning) {
    void* session = Tessivo_StartAudioCapture(
        44100, scratch_.File("audio").c_str(), test::StandinPath().c_str());
    std::vector<Bytes> chunks;
    std::vector<const Bytes*> sent;
    // All chunks are made before any address is taken below, because growing the vector moves its
    // elements and would leave earlier pointers dangling.
    for (unsigned i = 0; i < 10; ++i) chunks.push_back(Pattern(TESSIVO_AUDIO_CHUNK_BYTES, i));
    for (const Bytes& chunk : chunks) {
        ASSERT_EQ(Tessivo_CaptureAudioFrame(session, chunk.data()), 1);
        sent.push_back(&chunk);
    }
    EXPECT_EQ(test::PipeOf(session).writesCompleted, 10);
    ASSERT_EQ(Tessivo_StopAudioCapture(session), 1);
    // After the stop a chunk is refused, and the counter must stay at 10 and not count the
    // attempt.
    EXPECT_EQ(Tessivo_CaptureAudioFrame(session, chunks[0].data()), 0);
    EXPECT_EQ(test::PipeOf(session).writesCompleted, 10);
    Tessivo_CleanAudioCapture(session);

    auto report = test::AwaitReport(scratch_.File("audio"));
    ASSERT_TRUE(report);
    // The literal 8192 also pins the value of TESSIVO_AUDIO_CHUNK_BYTES: ten chunks make 81920
    // bytes.
    EXPECT_EQ(report->bytes(), 10u * 8192u);
    EXPECT_EQ(report->Value("fnv1a"), test::HashText(HashOf(sent)));
}

TEST_F(FeedingSessionTest, RelayCarriesTheSentFilesExactlyAndInOrder) {
    // Text-mode reading would turn CR LF into LF and stop at byte 26.
    const Bytes awkward = {'F', 'L', 'V', '\r', '\n', 26, 0, '\r', '\n', '\n', 26, 255, '\r'};
    const Bytes empty;
    const Bytes large = Pattern((5u << 20) / 2 + 17, 7);  // several chunks, the last one partial
    WriteFile(scratch_.File("awkward.flv"), awkward);
    WriteFile(scratch_.File("empty.flv"), empty);
    WriteFile(scratch_.File("large.flv"), large);

    void* session = StartRelay("relay");
    EXPECT_EQ(Tessivo_SendLiveVideo(session, scratch_.File("awkward.flv").c_str()), 1);
    // An empty file counts as a completed send although it adds no bytes, so the counter reaches
    // 2.
    EXPECT_EQ(Tessivo_SendLiveVideo(session, scratch_.File("empty.flv").c_str()), 1);
    EXPECT_EQ(test::PipeOf(session).writesCompleted, 2);
    // A missing file, a folder and an empty path are each refused without touching the counter,
    // and the relay must go on working afterwards. The total and hash at the end show that none of
    // them put bytes in the stream.
    EXPECT_EQ(Tessivo_SendLiveVideo(session, scratch_.File("missing.flv").c_str()), 0);
    EXPECT_EQ(Tessivo_SendLiveVideo(session, scratch_.path().string().c_str()), 0);  // a folder
    EXPECT_EQ(Tessivo_SendLiveVideo(session, ""), 0);
    EXPECT_EQ(test::PipeOf(session).writesCompleted, 2);
    EXPECT_EQ(Tessivo_SendLiveVideo(session, scratch_.File("large.flv").c_str()), 1);
    EXPECT_EQ(Tessivo_SendLiveVideo(session, scratch_.File("awkward.flv").c_str()), 1);
    EXPECT_EQ(test::PipeOf(session).writesCompleted, 4);

    auto report = StopAndReport(session, Tessivo_CleanLiveStreaming, "relay");
    ASSERT_TRUE(report);
    // The refused sends add nothing: 2 * 13 + 2621457 = 2621483 bytes.
    EXPECT_EQ(report->bytes(), 2 * awkward.size() + large.size());
    EXPECT_EQ(report->Value("fnv1a"), test::HashText(HashOf({&awkward, &empty, &large, &awkward})));
}

TEST_F(FeedingSessionTest, RelaySendsAFileTheHostMayReadButNotWrite) {
    // A running program cannot be opened for writing, not even by root.
    std::error_code error;
    // The overload with an error code does not throw, so a system without /proc skips the test
    // instead of failing it.
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) GTEST_SKIP() << "this system does not name the running program's file";
    const std::string contents = test::ReadWholeFile(self.string());
    // Opened to append, so that if the open did succeed it would not cut the running program's
    // file to nothing.
    ASSERT_FALSE(std::ofstream(self, std::ios::binary | std::ios::app)) << "the file is writable";

    void* session = StartRelay("readonly");
    EXPECT_EQ(Tessivo_SendLiveVideo(session, self.string().c_str()), 1);
    EXPECT_EQ(test::PipeOf(session).writesCompleted, 1);
    auto report = StopAndReport(session, Tessivo_CleanLiveStreaming, "readonly");
    ASSERT_TRUE(report);
    EXPECT_EQ(report->bytes(), contents.size());
    EXPECT_EQ(report->Value("fnv1a"),
              test::HashText(test::Fnv1a(contents.data(), contents.size())));
}

TEST_F(FeedingSessionTest, RelaySendToAChildThatExitedReportsFalse) {
    // Replaces the mode from SetUp and has to come before the relay starts.
    test::SetStandinMode("exit");
    WriteFile(scratch_.File("large.flv"), Pattern(4u << 20, 3));
    void* session = StartRelay("gone");
    // Both waits are needed before the send. Until the child is gone its end of the pipe may still
    // be open, and part of the data could be accepted.
    ASSERT_TRUE(test::AwaitReport(scratch_.File("gone")));
    ASSERT_TRUE(test::AwaitChildrenExited());
    EXPECT_EQ(Tessivo_SendLiveVideo(session, scratch_.File("large.flv").c_str()), 0);
    EXPECT_EQ(test::PipeOf(session).writesCompleted, 0);
    // Stopping reports 1 even though the child has exited, unlike a session whose child never
    // started, where the next test expects 0.
    EXPECT_EQ(Tessivo_StopLiveStreaming(session), 1);
    Tessivo_CleanLiveStreaming(session);
}

TEST_F(FeedingSessionTest, PipeSessionsWhoseFfmpegNeverStartedRefuseEverything) {
    WriteFile(scratch_.File("some.flv"), Pattern(100, 1));
    WriteFile(scratch_.File("empty.flv"), {});
    const Bytes chunk(TESSIVO_AUDIO_CHUNK_BYTES);
    struct Case {
        const char* name;
        void* session;
    };
    // The sessions cover an empty output, an empty program and a program that cannot be found.
    // Each starter still returns a session, so each must be cleaned.
    const Case cases[] = {
        {"audio without output", Tessivo_StartAudioCapture(48000, "", test::StandinPath().c_str())},
        {"audio without program", Tessivo_StartAudioCapture(48000, "out.wav", "")},
        {"audio with a missing program",
         Tessivo_StartAudioCapture(48000, "out.wav", "/nonexistent/ffmpeg")},
        {"relay without program", Tessivo_StartLiveStreaming("rtmp://x/y", "")},
        {"relay with a missing program",
         Tessivo_StartLiveStreaming("rtmp://x/y", "no-such-ffmpeg-on-path")},
    };
    for (const Case& c : cases) {
        void* session = c.session;
        ASSERT_NE(session, nullptr) << c.name;
        // Both feeding functions are tried on both kinds of session, and all must refuse.
        EXPECT_EQ(Tessivo_CaptureAudioFrame(session, chunk.data()), 0) << c.name;
        EXPECT_EQ(Tessivo_SendLiveVideo(session, scratch_.File("some.flv").c_str()), 0) << c.name;
        // There is nothing to write from an empty file, yet the send must still fail. On a running
        // relay the same file is accepted and counted.
        EXPECT_EQ(Tessivo_SendLiveVideo(session, scratch_.File("empty.flv").c_str()), 0) << c.name;
        EXPECT_EQ(test::PipeOf(session).writesCompleted, 0) << c.name;
        EXPECT_EQ(Tessivo_StopAudioCapture(session), 0) << c.name;
        Tessivo_CleanAudioCapture(session);
    }
}

}  // namespace
}  // namespace tessivo
