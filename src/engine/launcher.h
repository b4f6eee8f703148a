// Starts FFmpeg for a job and carries the library's side of the exchange with it.
#pragma once

#include <cstdint>

#include "engine/encoder_job.h"

namespace tessivo {

// Creates the pipe, starts the child reading it and returns at once. On failure no handle stays
// open and the job has no write end, so that every write on it is refused.
bool LaunchWithInputPipe(EncoderJob& job);

// Starts the child with the null device as its standard input and waits, without a time limit,
// until it has exited. True when a child was started, whatever its exit code.
bool RunToCompletion(EncoderJob& job);

// One blocking write of the whole buffer, of any size, into the job's pipe. False when the job
// has no open write end (never launched with a pipe, or stopped) or its child has stopped
// reading.
bool WriteToPipe(EncoderJob& job, const void* bytes, std::uint64_t count);

// WriteToPipe lending the pipe the pages of the memory where the system can
// (platform::SendPages): the memory must then stay as it is until the child has read it.
platform::PagesSent LendToPipe(EncoderJob& job, const void* bytes, std::uint64_t count);

// The bytes in the job's pipe that its child has not read yet (platform::UnreadPipeBytes).
bool UnreadInPipe(const EncoderJob& job, std::uint64_t& unread);

// Closes the write end, so that the child reads the end of its input. False when there was no
// open write end.
bool CloseWriteEnd(EncoderJob& job);

// Waits up to `timeoutMs` milliseconds (negative: without a limit, 0: only looks) for the job's
// child to exit. True only when it has exited with code 0; never stops it.
bool WaitForExit(EncoderJob& job, std::int32_t timeoutMs);

// Closes the write end when still open, so that the child reads the end of its input, gives up
// the child and closes the message log, and releases the job's strings. The job is then as new.
void ReleaseJob(EncoderJob& job) noexcept;

}  // namespace tessivo
