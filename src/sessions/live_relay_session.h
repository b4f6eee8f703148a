// The live relay: FLV files from the host, one whole file per send, re-encoded by FFmpeg with
// low-latency settings and published to a live address at the input's own pace.
#pragma once

#include <string>
#include <string_view>

#include "sessions/pipe_session.h"

namespace tessivo {

// The relay's fixed command line for an executable and an address.
std::string RelayCommandLine(std::string_view executablePath, std::string_view outputPath);

// Whether FFmpeg started shows only in the sends. Throws std::bad_alloc.
void StartLiveRelay(PipeSession& session, std::string_view outputPath,
                    std::string_view executablePath);

// Sends every byte of the file, unchanged, in order. False when the file cannot be opened or
// read, or the relay does not take the bytes; writesCompleted rises only on a whole send.
bool SendFile(PipeSession& session, std::string_view filePath) noexcept;

}  // namespace tessivo
