// Feeding a whole file into a job's pipe.
#pragma once

#include <string>

#include "engine/encoder_job.h"

namespace tessivo {

// Streams the file's bytes, unchanged and in order, into the pipe in chunks of at most 1 MiB,
// so that memory stays flat whatever the file's size. The file is opened for reading only.
// False when it cannot be opened or read, or a write is refused; nothing is written before the
// first chunk has been read. An empty file is a write of no bytes.
bool WriteFileToPipe(EncoderJob& job, const std::string& path);

}  // namespace tessivo
