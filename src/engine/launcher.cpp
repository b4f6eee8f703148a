#include "engine/launcher.h"

#include <utility>

#include "platform/platform.h"

namespace tessivo {
namespace {

bool SpawnChild(EncoderJob& job, const platform::Handle* standardInput) {
    // Without a message log FFmpeg still runs, writing its messages to the null device.
    platform::CreateMessageLog(job.messageLog);
    const platform::Handle* standardError = job.messageLog.isOpen() ? &job.messageLog : nullptr;
    if (job.child.Spawn({job.commandLine, standardInput, standardError})) return true;
    job.messageLog.Close();
    return false;
}

}  // namespace

bool LaunchWithInputPipe(EncoderJob& job) {
    platform::Pipe pipe;
    if (!platform::CreateInputPipe(pipe) || !SpawnChild(job, &pipe.readEnd)) return false;
    // Our read end closes with `pipe`: the child's copy is then the only one, so that its death
    // turns our writes into errors instead of leaving them blocked on a pipe we keep readable.
    job.pipeWriteEnd = std::move(pipe.writeEnd);
    return true;
}

bool RunToCompletion(EncoderJob& job) {
    return SpawnChild(job, nullptr) && job.child.WaitForExit(-1);
}

bool WriteToPipe(EncoderJob& job, const void* bytes, std::uint32_t count) {
    return platform::WriteAll(job.pipeWriteEnd, bytes, count);
}

bool CloseWriteEnd(EncoderJob& job) { return job.pipeWriteEnd.Close(); }

bool WaitForExit(EncoderJob& job, std::int32_t timeoutMs) {
    return job.child.WaitForExit(timeoutMs) && job.child.exitedWithZero();
}

void ReleaseJob(EncoderJob& job) noexcept {
    CloseWriteEnd(job);
    job = EncoderJob{};
}

}  // namespace tessivo
