/* Prints where the C compiler puts each field of the recorder's two structs, one
 * "struct.field=offset" line each, then "struct.sizeof=<size>": the layouts that the C# structs
 * must match. */
#include <stddef.h>
#include <stdio.h>

#include "tessivo/tessivo.h"

/* The # operator turns both arguments into text, so a line carries the field's exact C spelling,
   and the adjacent literals join into one format string. For structSize in the settings it begins
   "TessivoRecorderSettings.structSize=". offsetof yields a size_t, which may be wider than the
   unsigned that %u reads, hence the cast. */
#define PRINT_OFFSET(type, field) printf(#type "." #field "=%u\n", (unsigned)offsetof(type, field))
/* The size needs its own line because sizeof counts padding after the last field, which no offset
   reveals. */
#define PRINT_SIZE(type) printf(#type ".sizeof=%u\n", (unsigned)sizeof(type))

/* C cannot list a struct's fields, so each is named by hand: a renamed or removed field stops the
   build, while a new one prints nothing until it gets a line here. */
static void PrintSettings(void) {
    PRINT_OFFSET(TessivoRecorderSettings, structSize);
    /* The paths are pointers, so the offsets after them depend on the target's pointer size; the
       output holds only for the architecture this program is built for. */
    PRINT_OFFSET(TessivoRecorderSettings, executablePath);
    PRINT_OFFSET(TessivoRecorderSettings, outputPath);
    PRINT_OFFSET(TessivoRecorderSettings, outputFormat);
    PRINT_OFFSET(TessivoRecorderSettings, encoderKind);
    PRINT_OFFSET(TessivoRecorderSettings, width);
    PRINT_OFFSET(TessivoRecorderSettings, height);
    PRINT_OFFSET(TessivoRecorderSettings, frameRateNum);
    PRINT_OFFSET(TessivoRecorderSettings, frameRateDen);
    PRINT_OFFSET(TessivoRecorderSettings, videoBitrateKbps);
    PRINT_OFFSET(TessivoRecorderSettings, flipVertical);
    PRINT_OFFSET(TessivoRecorderSettings, flipHorizontal);
    PRINT_OFFSET(TessivoRecorderSettings, audioSampleRate);
    PRINT_OFFSET(TessivoRecorderSettings, audioChannels);
    PRINT_OFFSET(TessivoRecorderSettings, audioBitrateKbps);
    PRINT_OFFSET(TessivoRecorderSettings, queueFrames);
    PRINT_OFFSET(TessivoRecorderSettings, dropWhenFull);
    PRINT_OFFSET(TessivoRecorderSettings, keyframeIntervalMs);
    PRINT_OFFSET(TessivoRecorderSettings, plainOutput);
    PRINT_OFFSET(TessivoRecorderSettings, keepAlpha);
    PRINT_OFFSET(TessivoRecorderSettings, fallbackEncoderKind);
    PRINT_OFFSET(TessivoRecorderSettings, audioTracks);
    PRINT_OFFSET(TessivoRecorderSettings, alsoStreamTo);
    PRINT_OFFSET(TessivoRecorderSettings, replaySeconds);
    PRINT_OFFSET(TessivoRecorderSettings, pixelFormat);
    PRINT_OFFSET(TessivoRecorderSettings, rowBytes);
    PRINT_OFFSET(TessivoRecorderSettings, quality);
    PRINT_OFFSET(TessivoRecorderSettings, speed);
    PRINT_OFFSET(TessivoRecorderSettings, encoderOptions);
    PRINT_OFFSET(TessivoRecorderSettings, indexFirst);
    PRINT_OFFSET(TessivoRecorderSettings, splitSeconds);
    PRINT_OFFSET(TessivoRecorderSettings, splitBytes);
    PRINT_SIZE(TessivoRecorderSettings);
}

/* Both structs have a structSize field; the struct name in front of each line keeps the two apart. */
static void PrintStats(void) {
    PRINT_OFFSET(TessivoRecorderStats, structSize);
    PRINT_OFFSET(TessivoRecorderStats, videoFramesAccepted);
    PRINT_OFFSET(TessivoRecorderStats, videoFramesDropped);
    PRINT_OFFSET(TessivoRecorderStats, audioSampleFramesAccepted);
    PRINT_OFFSET(TessivoRecorderStats, queuedFrames);
    PRINT_OFFSET(TessivoRecorderStats, maxQueuedFrames);
    PRINT_OFFSET(TessivoRecorderStats, blockedMicroseconds);
    PRINT_OFFSET(TessivoRecorderStats, encodedFrames);
    PRINT_OFFSET(TessivoRecorderStats, encoderSpeedPermille);
    PRINT_OFFSET(TessivoRecorderStats, encoderKindInUse);
    PRINT_OFFSET(TessivoRecorderStats, outputBytes);
    PRINT_OFFSET(TessivoRecorderStats, partIndex);
    PRINT_SIZE(TessivoRecorderStats);
}

/* Each struct's lines come out together, closed by its size, settings before stats. */
int main(void) {
    PrintSettings();
    PrintStats();
    return 0;
}
