#include "engine/file_feed.h"

#include <cstdint>
#include <memory>
#include <new>

#include "engine/launcher.h"
#include "platform/platform.h"

namespace tessivo {
namespace {

// As large as the pipe: one read and one write move a pipe's worth of the file.
constexpr std::uint32_t kChunkBytes = 1u << 20;

}  // namespace

bool WriteFileToPipe(EncoderJob& job, const std::string& path) {
    platform::Handle file;
    if (!platform::OpenFileForReading(path, file)) return false;
    std::unique_ptr<char[]> chunk(new (std::nothrow) char[kChunkBytes]);
    if (!chunk) return false;
    std::uint32_t got = 0;
    do {
        if (!platform::ReadFromFile(file, chunk.get(), kChunkBytes, got)) return false;
        // The last, empty, write still checks that the job takes input, which is all an empty
        // file's send can report.
        if (!WriteToPipe(job, chunk.get(), got)) return false;
    } while (got > 0);
    return true;
}

}  // namespace tessivo
