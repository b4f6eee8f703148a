/*
 * Runs a helper program as the child of the launcher and checks what reaches it, what is refused
 * and what is left behind. A test puts a command line into an EncoderJob, launches it, writes to
 * its pipe and closes the write end, which is the end of input for the child. The child then
 * leaves a report at the path that ends its command line, with its arguments, byte count, hash and
 * descriptors, and the test compares this with what it sent. The order matters: a child that reads
 * its input reports only after the write end is closed, and ReleaseJob comes last.
 */
#include "engine/launcher.h"

#include <gtest/gtest.h>

#include <barrier>
#include <numeric>
#include <thread>

#include "platform/argument_quoting.h"
#include "support/test_support.h"

namespace tessivo {
namespace {

using test::AwaitReport;
using test::ScratchDir;

// 8,294,400 bytes, nearly eight times the 1,048,576 the input pipe is expected to hold, so a frame
// cannot be written whole unless the child reads.
constexpr std::uint32_t kFullHdFrameBytes = 1920 * 1080 * 4;

// The program and the output are quoted here, but middle goes in as it stands, so that it can hold
// several arguments. It must begin with a space, and a caller quotes whatever in it needs quoting.
// The output comes last, where the child looks for its report's path.
std::string StandinLine(const std::string& output, const std::string& middle = " -y -i -") {
    return platform::QuoteArgument(test::StandinPath()) + middle + " " + platform::QuoteArgument(output);
}

// Byte i is i * 31 + seed, cut to eight bits: with seed 7 the bytes run 7, 38, 69 and so on, and
// byte 9 is 286 - 256 = 30. As 31 is odd, the values repeat only after 256 bytes, so lost,
// repeated or swapped bytes change the hash in nearly every case. Seeds that differ by less than
// 256 give different data.
std::vector<unsigned char> Pattern(std::size_t size, unsigned seed) {
    std::vector<unsigned char> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(i * 31 + seed);
    return bytes;
}

class LauncherTest : public ::testing::Test {
protected:
    // Some tests choose another mode and do not put it back, so each test starts by setting "read"
    // again.
    void SetUp() override { test::SetStandinMode("read"); }
    ScratchDir scratch_;
};

TEST_F(LauncherTest, ChildGetsExactArgumentsOurBytesAndOnlyThreeDescriptors) {
    // Quotes and backslashes stand in arguments, as no Windows file name can hold them.
    const std::string output = scratch_.File("out ünïcode €");
    EncoderJob job;
    // The two spaces before hflip are meant: they must separate arguments like one space and not
    // yield an empty argument. The last quoted argument ends in a backslash, which must not escape
    // its closing quote.
    job.commandLine = StandinLine(output, " -y -f rawvideo -vf  hflip -i - " +
                                              platform::QuoteArgument(R"(say "hi" \"there\" \\)") + " " +
                                              platform::QuoteArgument("näme with space\\"));
    ASSERT_TRUE(LaunchWithInputPipe(job));
    EXPECT_EQ(test::PipeBufferBytes(job.pipeWriteEnd.native()), 1 << 20);

    // The hash of no bytes is the starting value; each write below carries it on, so the result
    // equals one hash over the whole stream.
    std::uint64_t hash = test::Fnv1a(nullptr, 0);
    std::uint64_t total = 0;
    for (unsigned i = 0; i < 5; ++i) {
        // The sizes run from 8,294,400 through 4,147,201 down to 1,658,884. Adding i makes most of
        // them odd lengths that do not line up with the pipe's buffer, so writes taken in parts
        // are covered too.
        auto bytes = Pattern(kFullHdFrameBytes / (i + 1) + i, i);
        ASSERT_TRUE(WriteToPipe(job, bytes.data(), static_cast<std::uint32_t>(bytes.size())));
        hash = test::Fnv1a(bytes.data(), bytes.size(), hash);
        total += bytes.size();
    }
    // An empty write succeeds even with a null pointer, and the byte count below shows that it
    // adds nothing.
    EXPECT_TRUE(WriteToPipe(job, nullptr, 0));
    ASSERT_TRUE(CloseWriteEnd(job));

    auto report = AwaitReport(output);
    ASSERT_TRUE(report);
    const std::vector<std::string> expected = {test::StandinPath(),
                                               "-y",
                                               "-f",
                                               "rawvideo",
                                               "-vf",
                                               "hflip",
                                               "-i",
                                               "-",
                                               R"(say "hi" \"there\" \\)",
                                               "näme with space\\",
                                               output};
    EXPECT_EQ(report->arguments, expected);
    EXPECT_EQ(report->bytes(), total);
    EXPECT_EQ(report->Value("fnv1a"), test::HashText(hash));
    // Just the standard three: no pipe end or other descriptor of this process may leak into the
    // child.
    EXPECT_EQ(report->Value("fds"), "0,1,2");
    EXPECT_EQ(report->Value("stdin"), "pipe");
    EXPECT_EQ(report->Value("stdout"), "null");
    EXPECT_EQ(report->Value("stderr"), "file");
    ReleaseJob(job);
}

// The output pipe carries every byte the child writes to its standard output, in order, and reads
// as ended once the child has exited; the child still sees only its three descriptors.
TEST_F(LauncherTest, AnOutputPipeCarriesTheChildsStandardOutputToItsEnd) {
    test::SetStandinMode("echo");
    const std::string output = scratch_.File("echoed");
    EncoderJob job;
    job.commandLine = StandinLine(output);
    platform::Handle readEnd;
    ASSERT_TRUE(LaunchWithInputAndOutputPipes(job, readEnd));
    // More than both pipes hold: the reading goes on beside the writing.
    const std::vector<unsigned char> sent = Pattern(3 * kFullHdFrameBytes, 7);
    // The child echoes as it reads, so once its output pipe is full it stops reading. Writing all
    // 24,883,200 bytes before the first read would leave both sides waiting for each other.
    std::thread writer([&] {
        EXPECT_TRUE(WriteToPipe(job, sent.data(), sent.size()));
        // Without this the child would wait for more input, its output would never end and the
        // reading loop would hang.
        CloseWriteEnd(job);
    });
    std::vector<unsigned char> got;
    std::vector<unsigned char> buffer(100'000);
    std::uint32_t read = 0;
    // A successful read of 0 bytes is the end of the output. A failed read leaves the loop as
    // well, and the comparison below then catches missing bytes.
    while (platform::ReadFromPipe(readEnd, buffer.data(), std::uint32_t(buffer.size()), read) &&
           read > 0) {
        got.insert(got.end(), buffer.begin(), buffer.begin() + read);
    }
    // The thread uses job by reference, so it must be done before the job is waited for and
    // released.
    writer.join();
    // Compared as a bool, so that a failure prints two sizes rather than millions of bytes.
    EXPECT_TRUE(got == sent) << got.size() << " bytes of " << sent.size();
    auto report = AwaitReport(output);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->Value("stdout"), "pipe");
    EXPECT_EQ(report->Value("fds"), "0,1,2");
    EXPECT_TRUE(WaitForExit(job, 60'000));
    ReleaseJob(job);
}

// The program is named without its folder. The first folder on the search path does not exist, so
// the search has to go on to the second.
TEST_F(LauncherTest, ProgramIsFoundOnPathWhenItsNameHasNoSlash) {
    const std::string output = scratch_.File("report");
    const std::string folder = std::filesystem::path(test::StandinPath()).parent_path().string();
    const std::string name = std::filesystem::path(test::StandinPath()).filename().string();
    EncoderJob job;
    job.commandLine = platform::QuoteArgument(name) + " " + platform::QuoteArgument(output);
    bool started = false;
    {
        test::ScopedSearchPath path({scratch_.File("nonexistent"), folder});
        started = RunToCompletion(job);
    }
    ASSERT_TRUE(started);
    ASSERT_TRUE(AwaitReport(output, 1));
}

TEST_F(LauncherTest, RunToCompletionWaitsForTheChildAndIgnoresItsExitCode) {
    // The slow child shows that the call waits, and the one that ends with code 3 shows that a
    // started child counts as success whatever it returns. A call that came back early would find
    // no report, since AwaitReport is given no time to wait.
    for (const char* mode : {"sleep=300", "code=3"}) {
        test::SetStandinMode(mode);
        const std::string output = scratch_.File(std::string("done-") + mode);
        EncoderJob job;
        job.commandLine = StandinLine(output);
        ASSERT_TRUE(RunToCompletion(job)) << mode;
        // The report is written just before the child exits, so it is there on return.
        auto report = AwaitReport(output, 0);
        ASSERT_TRUE(report) << mode;
        EXPECT_EQ(report->Value("stdin"), "null");
        EXPECT_EQ(report->Value("stdout"), "null");
        EXPECT_EQ(report->Value("fds"), "0,1,2");
        // This way of running has no input pipe, so there is no write end for the caller to close.
        EXPECT_FALSE(job.pipeWriteEnd.isOpen());
        ReleaseJob(job);
    }
}

TEST_F(LauncherTest, NothingToStartLeavesNoHandleAndEveryWriteFalse) {
    const int descriptorsBefore = test::CountOpenDescriptors();
    // Four ways to have nothing to run: an empty line, an empty program name, a path that does not
    // exist, and a folder, which exists but is no program.
    const std::string lines[] = {"", "\"\" -y -i - \"o\"", "\"/nonexistent/ffmpeg\" -y -i - \"o\"",
                                 platform::QuoteArgument(scratch_.path().string()) + " -i - \"o\""};
    for (const std::string& line : lines) {
        EncoderJob job;
        job.commandLine = line;
        EXPECT_FALSE(LaunchWithInputPipe(job)) << line;
        EXPECT_FALSE(job.pipeWriteEnd.isOpen() || job.child.isStarted() ||
                     job.messageLog.isOpen());
        EXPECT_FALSE(WriteToPipe(job, "x", 1));
        EXPECT_FALSE(CloseWriteEnd(job));
        EXPECT_FALSE(RunToCompletion(job)) << line;
        // Releasing a job that never started must be harmless too; the descriptor count after the
        // loop covers this call as well.
        ReleaseJob(job);
    }
    EXPECT_EQ(test::CountOpenDescriptors(), descriptorsBefore);
}

TEST_F(LauncherTest, WriteNeedsALaunchedJobWithAnOpenWriteEnd) {
    EncoderJob fresh;
    EXPECT_FALSE(WriteToPipe(fresh, "x", 1));
    // A command line alone does not make a job writable; only a launch with a pipe does.
    fresh.commandLine = StandinLine(scratch_.File("never"));
    EXPECT_FALSE(WriteToPipe(fresh, "x", 1)) << "a job never launched with a pipe";

    EncoderJob job;
    job.commandLine = StandinLine(scratch_.File("stopped"));
    ASSERT_TRUE(LaunchWithInputPipe(job));
    ASSERT_TRUE(CloseWriteEnd(job));
    EXPECT_FALSE(job.pipeWriteEnd.isOpen());
    EXPECT_FALSE(WriteToPipe(job, "x", 1));
    // The first close succeeded and the second reports false, as there is nothing left to close.
    EXPECT_FALSE(CloseWriteEnd(job));
    ReleaseJob(job);
}

TEST_F(LauncherTest, EndOfInputReachesAChildWhileALaterChildStillRuns) {
    EncoderJob first, second;
    first.commandLine = StandinLine(scratch_.File("first"));
    second.commandLine = StandinLine(scratch_.File("second"));
    ASSERT_TRUE(LaunchWithInputPipe(first));
    // The second child starts while this process still holds the first pipe's write end. Had it
    // inherited a copy, closing ours would not end the first child's input, and the first report
    // would not come while the second child runs.
    ASSERT_TRUE(LaunchWithInputPipe(second));
    ASSERT_TRUE(WriteToPipe(first, "abc", 3));
    ASSERT_TRUE(CloseWriteEnd(first));
    auto report = AwaitReport(scratch_.File("first"));
    ASSERT_TRUE(report) << "the later child holds no copy of the first pipe";
    EXPECT_EQ(report->bytes(), 3u);
    // The second child's input is still open, so it cannot have reported yet. This proves that the
    // first one ended beside a running child, not after it.
    EXPECT_FALSE(std::filesystem::exists(scratch_.File("second")));
    ASSERT_TRUE(CloseWriteEnd(second));
    ASSERT_TRUE(AwaitReport(scratch_.File("second")));
    ReleaseJob(first);
    ReleaseJob(second);
}

TEST_F(LauncherTest, TwentyJobsLaunchedFromFourThreadsAtOnceEachGetTheirOwnInput) {
    constexpr int kThreads = 4;
    constexpr int kJobsPerThread = 5;
    std::barrier start(kThreads);
    std::vector<std::thread> threads;
    std::vector<std::uint64_t> hashes(kThreads * kJobsPerThread);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::vector<EncoderJob> jobs(kJobsPerThread);
            // All four threads start launching together, so that pipes of one launch are open
            // while another thread starts its child, the moment at which a descriptor could leak
            // across.
            start.arrive_and_wait();
            for (int j = 0; j < kJobsPerThread; ++j) {
                jobs[j].commandLine = StandinLine(scratch_.File(std::to_string(t * 10 + j)));
                // Results are not checked in the threads: a failed launch or write shows up below
                // as a missing report or a wrong byte count.
                LaunchWithInputPipe(jobs[j]);
            }
            for (int j = 0; j < kJobsPerThread; ++j) {
                // Each job has its own size and data, so mixed-up inputs are noticed: thread 3,
                // job 4 sends 100,034 bytes to file "34" and keeps its hash at index 3 * 5 + 4 =
                // 19. The threads write separate elements of hashes, which is why no lock is
                // needed, and they are read only after the joins.
                auto bytes = Pattern(100000 + t * 10 + j, t * 10 + j);
                WriteToPipe(jobs[j], bytes.data(), static_cast<std::uint32_t>(bytes.size()));
                hashes[t * kJobsPerThread + j] = test::Fnv1a(bytes.data(), bytes.size());
                CloseWriteEnd(jobs[j]);
            }
            for (EncoderJob& job : jobs) ReleaseJob(job);
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) {
        for (int j = 0; j < kJobsPerThread; ++j) {
            auto report = AwaitReport(scratch_.File(std::to_string(t * 10 + j)));
            ASSERT_TRUE(report) << t << "/" << j;
            EXPECT_EQ(report->bytes(), 100000u + t * 10 + j);
            EXPECT_EQ(report->Value("fnv1a"), test::HashText(hashes[t * kJobsPerThread + j]));
            EXPECT_EQ(report->Value("fds"), "0,1,2");
        }
    }
}

// The host keeps SIGPIPE's default disposition here: a raised SIGPIPE would end this test binary.
TEST_F(LauncherTest, ChildThatExitsAtOnceTurnsFullHdWritesFalseWithoutHangOrSignal) {
    test::SetStandinMode("exit");
    EncoderJob job;
    job.commandLine = StandinLine(scratch_.File("gone"));
    ASSERT_TRUE(LaunchWithInputPipe(job));
    std::vector<unsigned char> frame(kFullHdFrameBytes, 7);
    int refused = 0;
    // Each refused write adds one. The loop goes on after the first refusal, because later writes
    // to a broken pipe must return false as well, without blocking.
    for (int i = 0; i < 20; ++i) refused += !WriteToPipe(job, frame.data(), kFullHdFrameBytes);
    EXPECT_EQ(refused, 20) << "a frame is larger than the pipe, so none can be taken whole";
    CloseWriteEnd(job);
    ReleaseJob(job);
}

TEST_F(LauncherTest, ChildThatClosesItsInputMakesWritesFalsePromptly) {
    // Unlike a child that has exited, this one lives on with its input closed, so the refusal has
    // to come from the pipe and not from the child's end.
    test::SetStandinMode("close=3000");
    EncoderJob job;
    job.commandLine = StandinLine(scratch_.File("closed"));
    ASSERT_TRUE(LaunchWithInputPipe(job));
    std::vector<unsigned char> frame(kFullHdFrameBytes, 1);
    // It still runs, but nobody can read the pipe any more.
    bool accepted = true;
    // Up to three tries, ended by the first refusal.
    for (int i = 0; i < 3 && accepted; ++i) {
        accepted = WriteToPipe(job, frame.data(), kFullHdFrameBytes);
    }
    EXPECT_FALSE(accepted);
    CloseWriteEnd(job);
    ReleaseJob(job);
}

TEST_F(LauncherTest, SessionLoopLeavesNoDescriptorAndNoZombie) {
    // An ASSERT in here leaves only this lambda, not the test, so the loop goes on after a failed
    // session.
    auto runSession = [&](int i) {
        EncoderJob job;
        job.commandLine = StandinLine(scratch_.File("loop" + std::to_string(i)));
        ASSERT_TRUE(LaunchWithInputPipe(job));
        ASSERT_TRUE(WriteToPipe(job, "frame", 5));
        ASSERT_TRUE(CloseWriteEnd(job));
        ReleaseJob(job);  // usually before the child has exited: it is reaped later
    };
    // What the system sets up for good at a process's first launch is not a leak of ours.
    runSession(0);
    // Counted after the first session, so that lasting setup is included. With 40 sessions to
    // follow, even one descriptor lost in each would stand out.
    const int descriptorsBefore = test::CountOpenDescriptors();
    for (int i = 1; i <= 40; ++i) runSession(i);
    // The children must have exited before the next start, or that start could not reap them and
    // the zombie count would depend on timing.
    ASSERT_TRUE(test::AwaitChildrenExited());
    EncoderJob next;  // the library's next start reaps what has exited
    next.commandLine = StandinLine(scratch_.File("next"));
    ASSERT_TRUE(RunToCompletion(next));
    ReleaseJob(next);
    EXPECT_EQ(test::CountZombieChildren(), 0);
    EXPECT_EQ(test::CountOpenDescriptors(), descriptorsBefore);
}

}  // namespace
}  // namespace tessivo
