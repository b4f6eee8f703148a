// The FFmpeg program and its encoders: finding one, and whether it encodes with a kind here.
#include <new>
#include <string>

#include "api/host_string.h"
#include "api/text_out.h"
#include "engine/ffmpeg_search.h"
#include "recorder/plan/encoder_probe.h"
#include "tessivo/tessivo.h"

using namespace tessivo::api;

extern "C" {

TESSIVO_API std::uint8_t Tessivo_FindFFmpeg(char* path, std::int32_t capacity) {
    try {
        std::string found;
        if (!tessivo::FindFFmpeg(found)) {
            CopyText({}, path, capacity);
            return 0;
        }
        // A path cut short would name another file: all or nothing.
        if (CopyText(found, path, capacity)) return 1;
        CopyText({}, path, capacity);
        return 0;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

TESSIVO_API std::uint8_t Tessivo_ProbeEncoder(const char* executablePath, std::int32_t encoderKind,
                                              char* reason, std::int32_t capacity) {
    try {
        std::string program(HostString(executablePath));
        if (program.empty() && !tessivo::FindFFmpeg(program)) {
            CopyText(
                "no FFmpeg program was found: TESSIVO_FFMPEG, beside the library or on the PATH",
                reason, capacity);
            return 0;
        }
        const tessivo::ProbeAnswer answer = tessivo::ProbeEncoder(program, encoderKind);
        CopyText(answer.reason, reason, capacity);
        return Result(answer.encodes);
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

}  // extern "C"
