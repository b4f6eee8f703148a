// The pass that makes the standard file of a recording written in fragments: every stream copied
// as it is, with the index before the media, into a temporary file beside the output.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tessivo {

struct StandardFileRequest {
    std::string_view executablePath;
    std::string_view fragmentedPath;  // the recording as FFmpeg wrote it
    std::string_view temporaryPath;   // where the standard file goes, before it replaces it
    std::string_view outputFormat;    // empty: from the temporary file's name
    std::int32_t frameRateNum = 0;    // the picture's constant rate; 0: none, or no picture
    std::int32_t frameRateDen = 0;
};

// FFmpeg copying the fragmented file into the temporary one; empty when a path is empty. Throws
// std::bad_alloc.
std::string StandardFileCommandLine(const StandardFileRequest& request);

// The temporary file of `outputPath`'s pass: in the same folder, so that it replaces the output
// by a rename, with the same extension, so that FFmpeg picks the same container from its name.
// One name per output, so that a temporary left by a host that died during its pass is found
// and replaced by the next recording of that output. Throws std::bad_alloc.
std::string StandardFileTemporaryPath(std::string_view outputPath);

}  // namespace tessivo
