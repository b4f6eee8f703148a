/* Prints where the C compiler puts each field of TessivoRecorderSettings, one "name=offset" line
 * each, then "sizeof=<size>": the layout that the C# struct must match. */
#include <stddef.h>
#include <stdio.h>

#include "tessivo/tessivo.h"

#define PRINT_OFFSET(field) \
    printf(#field "=%u\n", (unsigned)offsetof(TessivoRecorderSettings, field))

int main(void) {
    PRINT_OFFSET(structSize);
    PRINT_OFFSET(executablePath);
    PRINT_OFFSET(outputPath);
    PRINT_OFFSET(outputFormat);
    PRINT_OFFSET(encoderKind);
    PRINT_OFFSET(width);
    PRINT_OFFSET(height);
    PRINT_OFFSET(frameRateNum);
    PRINT_OFFSET(frameRateDen);
    PRINT_OFFSET(videoBitrateKbps);
    PRINT_OFFSET(flipVertical);
    PRINT_OFFSET(flipHorizontal);
    PRINT_OFFSET(audioSampleRate);
    PRINT_OFFSET(audioChannels);
    PRINT_OFFSET(audioBitrateKbps);
    PRINT_OFFSET(queueFrames);
    PRINT_OFFSET(dropWhenFull);
    printf("sizeof=%u\n", (unsigned)sizeof(TessivoRecorderSettings));
    return 0;
}
