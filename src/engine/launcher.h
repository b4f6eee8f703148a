// Starts FFmpeg for a job and carries the library's side of the exchange with it.
#pragma once

#include <cstdint>

#include "engine/deadline.h"
#include "engine/encoder_job.h"

namespace tessivo {

// Creates the pipe, starts the child reading it and returns at once. On failure no handle stays
// open and the job has no write end, so that every write on it is refused; `why`, when given,
// then holds the system's reason.
bool LaunchWithInputPipe(EncoderJob& job, platform::SystemRefusal* why = nullptr);

// LaunchWithInputPipe with a second pipe for the child's standard output, whose read end goes
// into `outputReadEnd` for the caller to read; the job then keeps no progress log. On failure
// neither pipe stays open.
bool LaunchWithInputAndOutputPipes(EncoderJob& job, platform::Handle& outputReadEnd,
                                   platform::SystemRefusal* why = nullptr);

// Starts the child with the null device as its standard input and returns at once.
bool LaunchWithoutInput(EncoderJob& job);

// Starts the child with the null device as its standard input and waits, without a time limit,
// until it has exited. True when a child was started, whatever its exit code.
bool RunToCompletion(EncoderJob& job);

// One blocking write of the whole buffer, of any size, into the job's pipe. False when the job
// has no open write end (never launched with a pipe, or stopped) or its child has stopped
// reading. Another thread may close the write end meanwhile (PipeWriteEnd): a write blocked then
// reports false once the child has ended, and the end closes as it leaves.
bool WriteToPipe(EncoderJob& job, const void* bytes, std::uint64_t count);

// WriteToPipe lending the pipe the pages of the memory where the system can
// (platform::SendPages): the memory must then stay as it is until the child has read it.
platform::PagesSent LendToPipe(EncoderJob& job, const void* bytes, std::uint64_t count);

// The two for a caller that keeps the write end for several writes in a row, such as a packet's
// header and payload: false (nothing sent) for a use that was refused.
bool WriteToPipe(const PipeWriteEnd::Use& end, const void* bytes, std::uint64_t count);
platform::PagesSent LendToPipe(const PipeWriteEnd::Use& end, const void* bytes,
                               std::uint64_t count);

// The bytes in the job's pipe that its child has not read yet (platform::UnreadPipeBytes).
bool UnreadInPipe(EncoderJob& job, std::uint64_t& unread);

// Closes the write end, so that the child reads the end of its input, and refuses every later
// write; a write still in the pipe keeps it open until it leaves. False when there was no open
// write end.
bool CloseWriteEnd(EncoderJob& job);

// Waits up to `timeoutMs` milliseconds (negative: without a limit, 0: only looks) for the job's
// child to exit. True only when it has exited with code 0; never stops it.
bool WaitForExit(EncoderJob& job, std::int32_t timeoutMs);

// How the stop ladder found the job's child ended; the numbers are the public TESSIVO_FINISH_*.
enum class StopOutcome : std::int32_t {
    None = 0,      // no child was started
    Complete = 1,  // it exited by itself with code 0
    Failed = 2,    // it exited by itself with another code, or by a signal not ours
    Stopped = 3,   // it ended after the one ask
    Killed = 4,    // it was ended by force
};

// How long FFmpeg may take after the ask before force. After SIGINT FFmpeg drops the input it has
// not read, drains its encoders' delayed frames and writes the container's ending; a second
// signal would make it skip the ending, so none is sent. Measured with a 1080p libx264 recording
// on two cores it took 0.5 s idle, 4.7 s beside twelve busy loops and 5.1 s with the slow preset
// beside six: the grace is twice the longest.
inline constexpr std::int32_t kStopGraceMs = 10'000;

// The stop ladder: ends the input, waits for the child to exit by itself until `timeoutMs` has
// passed (negative: without a limit), then asks it once to stop and waits up to `graceMs`, then
// ends it by force, which it cannot refuse, and waits for its end. A child that exited earlier
// answers at once, with how it ended then. It may run while another thread's write waits in the
// pipe: that write reports false, and the write end is closed when the ladder returns.
StopOutcome StopLadder(EncoderJob& job, std::int32_t timeoutMs,
                       std::int32_t graceMs = kStopGraceMs);

// The ladder after its first step, for a caller that ends the input in its own way (or could not
// end it by the deadline, which has then passed): waits until the deadline, asks, waits for the
// grace, then force.
StopOutcome AwaitExitOrStop(EncoderJob& job, const Deadline& deadline,
                            std::int32_t graceMs = kStopGraceMs);

// Closes the write end when still open, so that the child reads the end of its input, gives up
// the child and closes the message log, and releases the job's strings. The job is then as new.
void ReleaseJob(EncoderJob& job) noexcept;

}  // namespace tessivo
