// The FFmpeg program and its encoders: finding one, and whether it encodes with a kind here.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "api/host_string.h"
#include "engine/ffmpeg_search.h"
#include "recorder/plan/encoder_probe.h"
#include "tessivo/tessivo.h"

namespace tessivo::api {
namespace {

// Copies as much of `text` as fits with its NUL; false when it did not fit whole.
bool CopyOut(const std::string& text, char* buffer, std::int32_t capacity) {
    if (buffer == nullptr || capacity <= 0) return false;
    const std::size_t room = static_cast<std::size_t>(capacity) - 1;
    const std::size_t copied = std::min(text.size(), room);
    std::memcpy(buffer, text.data(), copied);
    buffer[copied] = '\0';
    return copied == text.size();
}

}  // namespace
}  // namespace tessivo::api

using namespace tessivo::api;

extern "C" {

TESSIVO_API std::uint8_t Tessivo_FindFFmpeg(char* path, std::int32_t capacity) {
    try {
        std::string found;
        if (!tessivo::FindFFmpeg(found)) {
            CopyOut({}, path, capacity);
            return 0;
        }
        // A path cut short would name another file: all or nothing.
        if (CopyOut(found, path, capacity)) return 1;
        CopyOut({}, path, capacity);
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
            CopyOut("no FFmpeg program was found: TESSIVO_FFMPEG, beside the library or on the PATH",
                    reason, capacity);
            return 0;
        }
        const tessivo::ProbeAnswer answer = tessivo::ProbeEncoder(program, encoderKind);
        CopyOut(answer.reason, reason, capacity);
        return Result(answer.encodes);
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

}  // extern "C"
