// FFmpeg's own messages: what the child wrote on its standard error.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "engine/encoder_job.h"

namespace tessivo {

// The last `count` bytes of FFmpeg's messages, or all of them when there are fewer. Throws
// std::bad_alloc.
std::string LastMessageBytes(const EncoderJob& job, std::size_t count);

// Copies the job's message preface, then the last part of FFmpeg's messages that fits, into
// `buffer`: at most `capacity - 1` bytes, FFmpeg's part starting at the beginning of a line where
// it holds one, then a NUL. Returns the number of bytes copied before the NUL; with a capacity of
// 0 nothing is written at all. `lead`, when given, comes first of all: the library's line on how
// the run failed.
std::size_t CopyRecentMessages(const EncoderJob& job, char* buffer, std::size_t capacity,
                               std::string_view lead = {});

}  // namespace tessivo
