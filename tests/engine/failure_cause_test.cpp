// The line a failed run's messages open with: FFmpeg's cause, found among its closing lines.
#include "engine/failure_cause.h"

#include <gtest/gtest.h>

#include <string>

namespace tessivo {
namespace {

// Every case hands its whole text to CauseLine and compares the result exactly, without a line
// end. In the first one the last three messages are passed over as closing lines, which leaves the
// muxer's own complaint. "[webm @ 0x56450b53aa40] Only VP8" must come back as "[webm] Only VP8":
// the component's name stays and its address, which tells a reader nothing, goes.
TEST(FailureCauseTest, TheCauseIsTheLastLineBeforeFfmpegsClosingOnes) {
    struct Case {
        const char* name;
        const char* messages;
        // An exact match. Empty means that the messages hold no cause, as when there is no text or
        // progress alone.
        const char* cause;
    };
    // The line ends differ on purpose. The nvenc line ends in \r\n and its cause must carry no \r,
    // while progress ends in a bare \r, so the "No such file" line has to be split from the
    // "frame=" text before it.
    const Case cases[] = {
        {"a muxer that refuses the codec",
         "[libx264 @ 0x5645] profile High, level 1.0\n"
         "[webm @ 0x56450b53aa40] Only VP8 or VP9 or AV1 video and Vorbis or Opus audio and "
         "WebVTT subtitles are supported for WebM.\n"
         "Could not write header for output file #0 (incorrect codec parameters ?): Invalid "
         "argument\n"
         "Error initializing output stream 0:0 -- \n"
         "Conversion failed!\n",
         "[webm] Only VP8 or VP9 or AV1 video and Vorbis or Opus audio and WebVTT subtitles are "
         "supported for WebM."},
        {"an encoder without its device",
         "Press [q] to stop, [?] for help\n"
         "[h264_nvenc @ 0x558f87650b00] Cannot load libcuda.so.1\r\n"
         "Error initializing output stream 0:0 -- Error while opening encoder for output stream "
         "#0:0 - maybe incorrect parameters such as bit_rate, rate, width or height\n"
         "Conversion failed!\n",
         "[h264_nvenc] Cannot load libcuda.so.1"},
        {"an output that cannot be opened, after progress",
         "  Stream #0:0: Video: rawvideo, rgba, 64x48\n"
         "frame=   10 fps=0.0 q=0.0 size=       0kB time=00:00:00.33 bitrate=   0.0kbits/s\r"
         "file:/x/out.mp4: No such file or directory\n",
         "file:/x/out.mp4: No such file or directory"},
        {"only closing lines: the first of them that FFmpeg printed last",
         "Could not write header for output file #0: Invalid argument\nConversion failed!\n",
         "Could not write header for output file #0: Invalid argument"},
        {"an option FFmpeg does not know",
         "Unrecognized option 'no_such_option:v'.\n"
         "Error splitting the argument list: Option not found\n",
         "Unrecognized option 'no_such_option:v'."},
        {"an encoder that refuses its option, the input's queue noted after",
         "[libx264 @ 0x55e1] Error setting preset/tune no_such_preset/(null).\n"
         "[nut @ 0x55e2] Thread message queue blocking; consider raising the thread_queue_size "
         "option (current value: 8)\n"
         "Error initializing output stream 0:0 -- Error while opening encoder for output stream "
         "#0:0\n"
         "Conversion failed!\n",
         "[libx264] Error setting preset/tune no_such_preset/(null)."},
        {"nothing said", "", ""},
        {"progress alone", "frame=    1 fps=0.0\rframe=    2 fps=0.0\r", ""},
    };
    // EXPECT rather than ASSERT, so that one wrong case does not hide those after it; the trace
    // puts the case's name into the failure.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CauseLine(c.messages), c.cause);
    }
}

}  // namespace
}  // namespace tessivo
