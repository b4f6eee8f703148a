#include "engine/launcher.h"

#include <new>
#include <string>
#include <vector>

#include "engine/argument_quoting.h"
#include "platform/platform.h"

namespace tessivo {
namespace {

bool SpawnChild(EncoderJob& job, const platform::Handle* standardInput) {
    // Without a message log FFmpeg still runs, writing its messages to the null device.
    platform::CreateMessageLog(job.messageLog);
    const platform::Handle* standardError = job.messageLog.isSet ? &job.messageLog : nullptr;
    try {
        std::vector<std::string> arguments = SplitCommandLine(job.commandLine);
        platform::SpawnRequest request{job.commandLine, arguments, standardInput, standardError};
        if (platform::SpawnProcess(request, job.child)) return true;
    } catch (const std::bad_alloc&) {
    }
    platform::CloseHandle(job.messageLog);
    return false;
}

bool StartEncoderProcess(EncoderJob& job, const platform::Handle* standardInput, bool wait) {
    if (!SpawnChild(job, standardInput)) return false;
    if (wait) platform::WaitForProcessExit(job.child, -1);
    return true;
}

void ClosePipe(EncoderJob& job) {
    platform::CloseHandle(job.pipeReadEnd);
    platform::CloseHandle(job.pipeWriteEnd);
}

}  // namespace

bool LaunchWithInputPipe(EncoderJob& job) {
    platform::CollectReleasedProcesses();
    platform::Pipe pipe;
    if (!platform::CreateInputPipe(pipe)) return false;
    job.pipeReadEnd = pipe.readEnd;
    job.pipeWriteEnd = pipe.writeEnd;
    if (!StartEncoderProcess(job, &job.pipeReadEnd, false)) {
        ClosePipe(job);
        return false;
    }
    platform::CloseHandle(job.pipeReadEnd);
    job.launchedWithPipe = true;
    return true;
}

bool RunToCompletion(EncoderJob& job) {
    platform::CollectReleasedProcesses();
    return StartEncoderProcess(job, nullptr, true);
}

bool WriteToPipe(EncoderJob& job, const void* bytes, std::uint32_t count) {
    platform::CollectReleasedProcesses();
    if (job.commandLine.empty() || !job.launchedWithPipe || !job.pipeWriteEnd.isSet) return false;
    return platform::WriteAll(job.pipeWriteEnd, bytes, count);
}

bool CloseWriteEnd(EncoderJob& job) {
    platform::CollectReleasedProcesses();
    return platform::CloseHandle(job.pipeWriteEnd);
}

bool WaitForExit(EncoderJob& job, std::int32_t timeoutMs) {
    platform::CollectReleasedProcesses();
    return platform::WaitForProcessExit(job.child, timeoutMs) && job.child.exitedWithZero;
}

void ReleaseJob(EncoderJob& job) {
    platform::CloseHandle(job.pipeReadEnd);
    platform::CloseHandle(job.messageLog);
    platform::ReleaseProcess(job.child);
    platform::CollectReleasedProcesses();
    // Closing the write end is the stop's work, never the release's.
    platform::Handle writeEnd = job.pipeWriteEnd;
    job = EncoderJob{};
    job.pipeWriteEnd = writeEnd;
}

}  // namespace tessivo
