/* A C host: the public header compiles as C, links, and answers through the C ABI. */
#include <stdio.h>
#include <string.h>

#include "tessivo/tessivo.h"

static int failures = 0;

static void Check(int condition, const char* what) {
    if (!condition) {
        fprintf(stderr, "c_host: %s\n", what);
        ++failures;
    }
}

int main(void) {
    unsigned char frame[2 * 2 * 4];
    char messages[64] = "untouched";
    void* session;
    memset(frame, 0x7f, sizeof frame);

    /* No executable: the session exists, but FFmpeg never started. */
    session = Tessivo_StartVodCapture(TESSIVO_ENCODER_H264, 2, 2, 0, 30, 0, 0, 0, 0, "out.mp4", "");
    Check(session != NULL, "a starter returns a session even when nothing starts");
    Check(Tessivo_CaptureVodFrame(session, frame) == 0, "a write into nothing reports 0");
    Check(Tessivo_CaptureVodFrames(session, frame, 0) == 1, "a count of 0 reports 1");
    Check(Tessivo_StopVodCapture(session) == 0, "stopping what never started reports 0");
    Check(Tessivo_WaitForExit(session, 0) == 0, "what never started never exited with 0");
    Check(Tessivo_FinishSession(session, 0) == TESSIVO_FINISH_NONE,
          "finishing what never started says so");
    Check(Tessivo_GetMessages(session, messages, (int32_t)sizeof messages) == 0 && messages[0] == 0,
          "what never started said nothing");
    Tessivo_CleanVodCapture(session);

    Check(Tessivo_StreamVodFrame(NULL, frame) == 0, "a null session reports 0");
    Check(Tessivo_StopLiveStreaming(NULL) == 0, "stopping a null session reports 0");
    Tessivo_CleanScreenshot(NULL);
    Check(Tessivo_WaitForExit(NULL, -1) == 0, "waiting on a null session reports 0 at once");
    Check(Tessivo_FinishSession(NULL, -1) == TESSIVO_FINISH_NONE,
          "finishing a null session reports NONE at once");

    /* A one-shot job with no executable returns at once, with a session to free. */
    session = Tessivo_StartExtractProcess(0, 2, 2, "still.png", "in.mp4", "");
    Check(session != NULL, "a one-shot starter returns a session even when nothing starts");
    Tessivo_CleanLiveStreamProcess_Deprecated(session);
    Tessivo_CleanMuxingProcess(NULL);
    return failures == 0 ? 0 : 1;
}
