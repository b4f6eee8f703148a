// FFmpeg's own messages: what the child wrote on its standard error.
#pragma once

#include <cstddef>

#include "engine/encoder_job.h"

namespace tessivo {

// Copies the last part of the job's messages into `buffer`: at most `capacity - 1` bytes,
// starting at the beginning of a line where the part holds one, then a NUL. Returns the number
// of bytes copied before the NUL; with a capacity of 0 nothing is written at all.
std::size_t CopyRecentMessages(const EncoderJob& job, char* buffer, std::size_t capacity);

}  // namespace tessivo
