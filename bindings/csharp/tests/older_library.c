/*
 * A stand-in for a Tessivo library older than the bindings need, for their version tests. Built
 * with TESSIVO_OLDER_VERSION it answers Tessivo_GetVersion with that packed version; without it,
 * it has no Tessivo_GetVersion at all, as no library before 0.2.0 had, only older exports.
 */
#include <stdint.h>

#if defined(TESSIVO_OLDER_VERSION)
uint32_t Tessivo_GetVersion(void);
uint32_t Tessivo_GetVersion(void) { return TESSIVO_OLDER_VERSION; }
#else
uint8_t Tessivo_FindFFmpeg(char* path, int32_t capacity);
uint8_t Tessivo_FindFFmpeg(char* path, int32_t capacity) {
    if (path != 0 && capacity > 0) path[0] = '\0';
    return 0;
}
#endif
