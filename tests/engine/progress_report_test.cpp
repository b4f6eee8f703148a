// FFmpeg's progress report read back: the last whole block counts, whatever came before it or is
// still being written after it.
#include <gtest/gtest.h>

#include <string>

#include "engine/progress_report.h"

namespace tessivo {
namespace {

// The two blocks differ in every figure the tests read, so a value taken from the wrong block
// shows. Keys such as stream_0_0_q are there to be passed over.
constexpr const char* kFirstBlock =
    "frame=12\nfps=0.00\nstream_0_0_q=28.0\ntotal_size=48\nout_time_us=400000\nspeed=0.8x\n"
    "progress=continue\n";
constexpr const char* kSecondBlock =
    "frame=45\nfps=44.1\nbitrate=N/A\ntotal_size=262192\nout_time_us=1500000\nspeed=1.47x\n"
    "progress=continue\n";

// Each row pairs a log text with the three figures expected from it, -1 standing for one not
// known. Nothing is carried over from an earlier block: the last report has no total_size, so its
// size is -1 and not the 262192 before it.
TEST(ProgressReportTest, TheLastWholeBlockGivesTheFigures) {
    struct Case {
        const char* name;
        std::string text;
        std::int64_t frames;
        // Thousandths of real time: 1.47x is 1470 and 12.5x is 12500.
        std::int32_t speedPermille;
        std::int64_t outputBytes;
    };
    const std::string both = std::string(kFirstBlock) + kSecondBlock;
    // Cutting 20 characters off takes the frame and fps lines and the first two letters of
    // stream_0_0_q, so the text opens on a fragment. The second block stays whole and decides.
    const Case cases[] = {
        {"nothing written yet", "", -1, -1, -1},
        {"one report", kFirstBlock, 12, 800, 48},
        {"the later of two", both, 45, 1470, 262192},
        {"a report half written after a whole one", both + "frame=60\nfps=4", 45, 1470, 262192},
        {"the marker line itself half written",
         both + "frame=60\nout_time_us=9\nspeed=2x\nprogress=cont", 45, 1470, 262192},
        {"the window starts inside a block", both.substr(20), 45, 1470, 262192},
        {"the last report", both + "frame=50\nout_time_us=1\nspeed=1.5x\nprogress=end\n", 50,
         1500, -1},
        {"speed padded on the left", "frame=3\nout_time_us=5\nspeed=   1x\nprogress=continue\n",
         3, 1000, -1},
        {"speed not known yet", "frame=0\nspeed=N/A\nprogress=continue\n", 0, -1, -1},
        {"nothing written out yet: 0x is no speed",
         "frame=0\ntotal_size=44\nout_time_us=0\nspeed=   0x\nprogress=continue\n", 0, -1, 44},
        {"sound only: no frame line",
         "size=12kB\nout_time_us=80\nspeed=12.5x\nprogress=continue\n", -1, 12500, -1},
        {"a key that only begins like frame",
         "frames=9\nout_time_us=80\nspeed=1x\nprogress=continue\n", -1, 1000, -1},
        {"a size not known", "total_size=N/A\nprogress=continue\n", -1, -1, -1},
        {"garbage values", "frame=x\nout_time_us=y\nspeed=fast\nprogress=continue\n", -1, -1,
         -1},
        {"no marker at all", "frame=12\nspeed=1x\n", -1, -1, -1},
    };
    for (const Case& c : cases) {
        const EncoderProgress progress = LatestProgressIn(c.text);
        EXPECT_EQ(progress.frames, c.frames) << c.name;
        EXPECT_EQ(progress.speedPermille, c.speedPermille) << c.name;
        EXPECT_EQ(progress.outputBytes, c.outputBytes) << c.name;
    }
}

// This job was never launched. Its figures have to be -1 rather than 0, because frame=0 in a log
// is a real count.
TEST(ProgressReportTest, AJobWithoutAProgressLogKnowsNothing) {
    const EncoderJob job;
    const EncoderProgress progress = LatestProgress(job);
    EXPECT_EQ(progress.frames, -1);
    EXPECT_EQ(progress.speedPermille, -1);
    EXPECT_EQ(progress.outputBytes, -1);
}

}  // namespace
}  // namespace tessivo
