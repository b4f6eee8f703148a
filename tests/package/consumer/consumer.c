/* Built against an installed Tessivo, by find_package and by pkg-config, with the package's
 * version in PACKAGE_VERSION_*. It links, loads the library, and takes a session through its
 * whole life with an FFmpeg that cannot start. */
#include <stdio.h>
#include <tessivo/tessivo.h>

static int failures = 0;

static void Expect(int condition, const char* what) {
    if (!condition) {
        fprintf(stderr, "consumer: %s\n", what);
        ++failures;
    }
}

int main(void) {
    Expect(TESSIVO_VERSION_MAJOR == PACKAGE_VERSION_MAJOR &&
               TESSIVO_VERSION_MINOR == PACKAGE_VERSION_MINOR &&
               TESSIVO_VERSION_PATCH == PACKAGE_VERSION_PATCH,
           "the header's version differs from the package's");
    static unsigned char frame[4 * 4 * 4];
    void* session = Tessivo_StartScreenshot(4, 4, 0, 0, 0, 0, "shot.jpg", "");
    Expect(session != NULL, "no session");
    Expect(Tessivo_CaptureScreenshot(session, frame) == 0, "a write without FFmpeg was taken");
    Expect(Tessivo_StopScreenshot(NULL) == 0, "a null session was stopped");
    Tessivo_CleanScreenshot(session);
    if (failures == 0)
        printf("consumer: Tessivo %d.%d.%d works\n", TESSIVO_VERSION_MAJOR, TESSIVO_VERSION_MINOR,
               TESSIVO_VERSION_PATCH);
    return failures == 0 ? 0 : 1;
}
