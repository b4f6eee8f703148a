#include "recorder/after/after_exit.h"

#include <new>
#include <thread>

#include "engine/deadline.h"
#include "engine/launcher.h"
#include "recorder/after/standard_file_pass.h"
#include "recorder/boxes/in_place_finish.h"
#include "recorder/chapters/matroska_chapters.h"
#include "recorder/parts/part_names.h"

namespace tessivo {
namespace {

bool StartPass(AfterExit& finishing) noexcept {
    try {
        finishing.pass.commandLine = StandardFileCommandLine(
            {finishing.executablePath, finishing.outputPath, finishing.temporaryPath,
             finishing.outputFormat, finishing.frameRateNum, finishing.frameRateDen});
    } catch (const std::bad_alloc&) {
        return false;
    }
    return !finishing.pass.commandLine.empty() && LaunchWithoutInput(finishing.pass);
}

// How long a rename that another program's open handle refuses is tried again.
constexpr std::chrono::seconds kRenameRetries{5};
constexpr std::chrono::milliseconds kRenamePause{10};

bool GivesUpRenaming(AfterExit& finishing) {
    const auto now = std::chrono::steady_clock::now();
    if (!finishing.renameRefusedSince) finishing.renameRefusedSince = now;
    return now - *finishing.renameRefusedSince >= kRenameRetries;
}

// The pass has ended: its file replaces the output, or goes. False while a refused rename is
// still to be tried again, once the deadline has passed.
bool EndPass(AfterExit& finishing, const Deadline& deadline) noexcept {
    const bool made = finishing.pass.child.exitedWithZero();
    while (made && !platform::RenameOver(finishing.temporaryPath, finishing.outputPath)) {
        // A pass that left no file has nothing another program could be holding open.
        if (!platform::NameExists(finishing.temporaryPath) || GivesUpRenaming(finishing)) {
            platform::RemoveFile(finishing.temporaryPath);
            break;
        }
        if (deadline.passed()) return false;
        std::this_thread::sleep_for(kRenamePause);
    }
    if (!made) platform::RemoveFile(finishing.temporaryPath);
    ReleaseJob(finishing.pass);
    finishing.passState = PassState::None;
    return true;
}

// The work on the output itself, once FFmpeg has exited with code 0 and left it: each step leaves
// a file that plays, finished or as FFmpeg wrote it.
void FinishWhereItLies(AfterExit& finishing) noexcept {
    std::vector<ChapterMark> chapters;
    try {
        if (finishing.chapters) chapters = finishing.chapters->All();
    } catch (const std::bad_alloc&) {
    }
    if (finishing.parts) {
        finishing.parts->FinishLastPart();
        finishing.parts.reset();
    }
    // indexFirst's copy keeps the chapters of the file it copies: its fragments are finished
    // with them first.
    const bool chaptersBeforeCopy = finishing.passState == PassState::ToMake && !chapters.empty();
    if (finishing.finishInPlace || chaptersBeforeCopy) {
        FinishFragmentsInPlace(finishing.expectedFile, chapters);
        finishing.finishInPlace = false;
    }
    if (finishing.matroskaChapters) {
        if (!chapters.empty()) WriteMatroskaChapters(finishing.expectedFile, chapters);
        finishing.matroskaChapters = false;
    }
}

}  // namespace

AfterExit PlanAfterExit(const RecorderRequest& request) {
    AfterExit finishing;
    if (LeavesOutputFile(request)) finishing.expectedFile = request.outputPath;
    // A recording cut into parts has written something once its first part is there.
    if (WritesParts(request)) finishing.expectedFile = PartPath(request.outputPath, 1);
    if (!WritesFragmentsToFinish(request)) return finishing;
    if (!request.indexFirst) {
        finishing.finishInPlace = true;
        return finishing;
    }
    finishing.passState = PassState::ToMake;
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

bool PassIsPending(const AfterExit& afterExit) { return afterExit.passState != PassState::None; }

bool OutputFileMissing(const AfterExit& afterExit) {
    if (afterExit.fileLeft) return !*afterExit.fileLeft;
    return !afterExit.expectedFile.empty() && !platform::NameExists(afterExit.expectedFile);
}

bool OutputWorkIsPending(const AfterExit& finishing) {
    return PassIsPending(finishing) || finishing.finishInPlace || finishing.matroskaChapters ||
           finishing.parts != nullptr;
}

bool HasWorkAfterExit(const AfterExit& finishing) {
    return OutputWorkIsPending(finishing) || !finishing.replayFolder.empty();
}

void RemoveReplayFolder(AfterExit& finishing) noexcept {
    if (finishing.replayFolder.empty()) return;
    platform::RemoveFolderAndFiles(finishing.replayFolder);
    finishing.replayFolder.clear();
}

void RemoveLeftoverOfEarlierPass(const AfterExit& finishing) noexcept {
    if (PassIsPending(finishing)) platform::RemoveFile(finishing.temporaryPath);
}

OutputState AdvanceAfterExit(platform::Process& recording, AfterExit& finishing,
                             std::int32_t timeoutMs) noexcept {
    const Deadline deadline = Deadline::After(timeoutMs);
    if (!recording.isStarted()) {
        finishing.passState = PassState::None;
        return OutputState::Failed;
    }
    if (!recording.WaitForExit(deadline.RemainingMs())) return OutputState::Pending;
    // The parts are all there once the writer has read FFmpeg's output to its end.
    if (finishing.parts && !finishing.parts->AwaitEnd(deadline.RemainingMs())) {
        return OutputState::Pending;
    }
    if (recording.exitedWithZero() && !finishing.fileLeft) {
        finishing.fileLeft = !OutputFileMissing(finishing);
    }
    // A recording cut short keeps what its fragments hold.
    if (!recording.exitedWithZero() || OutputFileMissing(finishing)) {
        finishing.passState = PassState::None;
        finishing.finishInPlace = finishing.matroskaChapters = false;
        finishing.parts.reset();
        return OutputState::Failed;
    }
    FinishWhereItLies(finishing);
    if (finishing.passState == PassState::None) return OutputState::Complete;
    if (finishing.passState == PassState::ToMake) {
        if (!StartPass(finishing)) {
            ReleaseJob(finishing.pass);
            finishing.passState = PassState::None;
            return OutputState::Complete;
        }
        finishing.passState = PassState::Running;
    }
    if (!finishing.pass.child.WaitForExit(deadline.RemainingMs())) {
        return OutputState::Pending;
    }
    return EndPass(finishing, deadline) ? OutputState::Complete : OutputState::Pending;
}

}  // namespace tessivo
