// The one line that tells why an FFmpeg run failed, for the first line of a session's messages.
#pragma once

#include <string>
#include <string_view>

#include "engine/encoder_job.h"

namespace tessivo {

// Of FFmpeg's messages, the line that names the cause: the last one that is not one of the
// closing lines FFmpeg prints after any failure ("Conversion failed!", "Error initializing output
// stream ...", "Could not write header ...") nor a progress line, with the component's address
// left out ("[webm @ 0x55...] Only VP8 ..." gives "[webm] Only VP8 ..."); the first of the
// closing lines when there is nothing else, and empty when there is none. Throws std::bad_alloc.
std::string CauseLine(std::string_view messages);

// "Tessivo: FFmpeg exited with code 1: <cause>\n" (or "ended by signal 9") for a job whose child
// has been seen to end, by itself, other than with code 0; empty otherwise, and for a child the
// stop ladder asked or forced to end. Throws std::bad_alloc.
std::string FailureLine(const EncoderJob& job);

}  // namespace tessivo
