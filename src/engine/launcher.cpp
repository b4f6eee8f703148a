#include "engine/launcher.h"

#include <utility>

#include "platform/platform.h"

namespace tessivo {
namespace {

const platform::Handle* OpenOrNull(const platform::Handle& handle) {
    return handle.isOpen() ? &handle : nullptr;
}

// `standardOutput` null: the progress log, when the job reports progress, else the null device.
bool SpawnChild(EncoderJob& job, const platform::Handle* standardInput,
                platform::SystemRefusal* why = nullptr,
                const platform::Handle* standardOutput = nullptr) {
    // Without a message or progress log FFmpeg still runs, writing to the null device instead.
    platform::CreateMessageLog(job.messageLog);
    if (job.reportsProgress && standardOutput == nullptr) {
        platform::CreateMessageLog(job.progressLog);
    }
    if (standardOutput == nullptr) standardOutput = OpenOrNull(job.progressLog);
    if (job.child.Spawn(
            {job.commandLine, standardInput, standardOutput, OpenOrNull(job.messageLog)}, why)) {
        return true;
    }
    job.messageLog.Close();
    job.progressLog.Close();
    return false;
}

StopOutcome HowTheChildEnded(const EncoderJob& job) {
    switch (job.stoppedBy) {
        case StopRung::Asked:
            return StopOutcome::Stopped;
        case StopRung::Forced:
            return StopOutcome::Killed;
        case StopRung::None:
            break;
    }
    return job.child.exitedWithZero() ? StopOutcome::Complete : StopOutcome::Failed;
}

}  // namespace

bool LaunchWithInputPipe(EncoderJob& job, platform::SystemRefusal* why) {
    platform::Pipe pipe;
    if (!platform::CreateInputPipe(pipe, why) || !SpawnChild(job, &pipe.readEnd, why)) return false;
    // Our read end closes with `pipe`: the child's copy is then the only one, so that its death
    // turns our writes into errors instead of leaving them blocked on a pipe we keep readable.
    job.pipeWriteEnd = PipeWriteEnd(std::move(pipe.writeEnd));
    return true;
}

bool LaunchWithInputAndOutputPipes(EncoderJob& job, platform::Handle& outputReadEnd,
                                   platform::SystemRefusal* why) {
    platform::Pipe input;
    platform::Pipe output;
    if (!platform::CreateInputPipe(input, why) || !platform::CreateOutputPipe(output, why) ||
        !SpawnChild(job, &input.readEnd, why, &output.writeEnd)) {
        return false;
    }
    // Our write end of the output closes with `output`, so that the child's exit ends the reads.
    job.pipeWriteEnd = PipeWriteEnd(std::move(input.writeEnd));
    outputReadEnd = std::move(output.readEnd);
    return true;
}

bool LaunchWithoutInput(EncoderJob& job) { return SpawnChild(job, nullptr); }

bool RunToCompletion(EncoderJob& job) {
    return SpawnChild(job, nullptr) && job.child.WaitForExit(-1);
}

bool WriteToPipe(EncoderJob& job, const void* bytes, std::uint64_t count) {
    return WriteToPipe(PipeWriteEnd::Use(job.pipeWriteEnd), bytes, count);
}

platform::PagesSent LendToPipe(EncoderJob& job, const void* bytes, std::uint64_t count) {
    return LendToPipe(PipeWriteEnd::Use(job.pipeWriteEnd), bytes, count);
}

bool WriteToPipe(const PipeWriteEnd::Use& end, const void* bytes, std::uint64_t count) {
    return end && platform::WriteAll(end.handle(), bytes, count);
}

platform::PagesSent LendToPipe(const PipeWriteEnd::Use& end, const void* bytes,
                               std::uint64_t count) {
    return end ? platform::SendPages(end.handle(), bytes, count) : platform::PagesSent{};
}

bool UnreadInPipe(EncoderJob& job, std::uint64_t& unread) {
    const PipeWriteEnd::Use end(job.pipeWriteEnd);
    return end && platform::UnreadPipeBytes(end.handle(), unread);
}

bool CloseWriteEnd(EncoderJob& job) { return job.pipeWriteEnd.Close(); }

bool WaitForExit(EncoderJob& job, std::int32_t timeoutMs) {
    return job.child.WaitForExit(timeoutMs) && job.child.exitedWithZero();
}

StopOutcome StopLadder(EncoderJob& job, std::int32_t timeoutMs, std::int32_t graceMs) {
    const Deadline deadline = Deadline::After(timeoutMs);
    // A write blocked in the full pipe of a child that stopped reading keeps the end open: the
    // child then reads no end of its input, and the ladder goes on to the ask and force.
    CloseWriteEnd(job);
    const StopOutcome finish = AwaitExitOrStop(job, deadline, graceMs);
    // The child has ended, so that such a write has failed and closed the end as it left.
    job.pipeWriteEnd.AwaitClosed();
    return finish;
}

StopOutcome AwaitExitOrStop(EncoderJob& job, const Deadline& deadline, std::int32_t graceMs) {
    platform::Process& child = job.child;
    if (!child.isStarted()) return StopOutcome::None;
    if (child.WaitForExit(deadline.RemainingMs())) return HowTheChildEnded(job);
    // Where the platform has no ask, force follows the deadline at once.
    if (child.Ask()) {
        job.stoppedBy = StopRung::Asked;
        if (child.WaitForExit(graceMs)) return HowTheChildEnded(job);
    }
    if (child.End()) job.stoppedBy = StopRung::Forced;
    child.WaitForExit(-1);
    return HowTheChildEnded(job);
}

void ReleaseJob(EncoderJob& job) noexcept {
    CloseWriteEnd(job);
    job = EncoderJob{};
}

}  // namespace tessivo
