#include "recorder/output_finishing.h"

#include <new>
#include <thread>

#include "engine/deadline.h"
#include "engine/launcher.h"
#include "jobs/standard_file_job.h"

namespace tessivo {
namespace {

bool StartPass(OutputFinishing& finishing) noexcept {
    try {
        finishing.pass.commandLine = StandardFileCommandLine(
            {finishing.executablePath, finishing.outputPath, finishing.temporaryPath,
             finishing.outputFormat, finishing.frameRateNum, finishing.frameRateDen});
    } catch (const std::bad_alloc&) {
        return false;
    }
    // An empty command line counts as a pass that could not be started.
    return !finishing.pass.commandLine.empty() && LaunchWithoutInput(finishing.pass);
}

// How long a rename that another program's open handle refuses is tried again.
constexpr std::chrono::seconds kRenameRetries{5};
constexpr std::chrono::milliseconds kRenamePause{10};

bool GivesUpRenaming(OutputFinishing& finishing) {
    const auto now = std::chrono::steady_clock::now();
    // Set on the first refusal only, so the five seconds run on across calls: refused at 0 s and
    // again at 3 s, the rename is still retried; refused at 5 s, it is given up.
    if (!finishing.renameRefusedSince) finishing.renameRefusedSince = now;
    return now - *finishing.renameRefusedSince >= kRenameRetries;
}

// The pass has ended: its file replaces the output, or goes. False while a refused rename is
// still to be tried again, once the deadline has passed.
bool EndPass(OutputFinishing& finishing, const Deadline& deadline) noexcept {
    const bool made = finishing.pass.child.exitedWithZero();
    while (made && !platform::RenameOver(finishing.temporaryPath, finishing.outputPath)) {
        if (GivesUpRenaming(finishing)) {
            platform::RemoveFile(finishing.temporaryPath);
            break;
        }
        // Checked after the attempt, so a call with timeout 0 still tries the rename once. The
        // pass is not released here: its child stays started and exited, which brings the next
        // call straight back to this loop.
        if (deadline.passed()) return false;
        std::this_thread::sleep_for(kRenamePause);
    }
    if (!made) platform::RemoveFile(finishing.temporaryPath);
    ReleaseJob(finishing.pass);
    finishing.pending = false;
    return true;
}

}  // namespace

OutputFinishing PlanFinishing(const RecorderRequest& request) {
    OutputFinishing finishing;
    if (OutputIsFile(request.outputPath)) finishing.expectedFile = request.outputPath;
    if (!WritesFragmentsToFinish(request)) return finishing;
    finishing.pending = true;
    finishing.executablePath = request.executablePath;
    finishing.outputPath = request.outputPath;
    finishing.outputFormat = request.outputFormat;
    finishing.temporaryPath = StandardFileTemporaryPath(request.outputPath);
    if (HasVideo(request) && HasOutputRate(request)) {
        finishing.frameRateNum = request.frameRateNum;
        finishing.frameRateDen = request.frameRateDen;
    }
    return finishing;
}

bool OutputFileMissing(const OutputFinishing& finishing) {
    return finishing.fileLeft.has_value() && !*finishing.fileLeft;
}

bool HasWorkAfterExit(const OutputFinishing& finishing) {
    return finishing.pending || !finishing.replayFolder.empty();
}

void RemoveReplayFolder(OutputFinishing& finishing) noexcept {
    if (finishing.replayFolder.empty()) return;
    platform::RemoveFolderAndFiles(finishing.replayFolder);
    finishing.replayFolder.clear();
}

void RemoveLeftoverOfEarlierPass(const OutputFinishing& finishing) noexcept {
    if (finishing.pending) platform::RemoveFile(finishing.temporaryPath);
}

FinishingState AdvanceFinishing(platform::Process& recording, OutputFinishing& finishing,
                                std::int32_t timeoutMs) noexcept {
    const Deadline deadline = Deadline::After(timeoutMs);
    if (!recording.isStarted()) {
        finishing.pending = false;
        return FinishingState::Failed;
    }
    if (!recording.WaitForExit(deadline.RemainingMs())) return FinishingState::Unfinished;
    if (recording.exitedWithZero() && !finishing.fileLeft) {
        finishing.fileLeft =
            finishing.expectedFile.empty() || platform::NameExists(finishing.expectedFile);
    }
    // A recording cut short keeps what its fragments hold.
    if (!recording.exitedWithZero() || OutputFileMissing(finishing)) {
        finishing.pending = false;
        return FinishingState::Failed;
    }
    if (!finishing.pending) return FinishingState::Complete;
    if (!finishing.pass.child.isStarted() && !StartPass(finishing)) {
        ReleaseJob(finishing.pass);
        finishing.pending = false;
        return FinishingState::Complete;
    }
    if (!finishing.pass.child.WaitForExit(deadline.RemainingMs())) {
        return FinishingState::Unfinished;
    }
    return EndPass(finishing, deadline) ? FinishingState::Complete : FinishingState::Unfinished;
}

}  // namespace tessivo
