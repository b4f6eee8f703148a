// What a recording's output becomes once its FFmpeg has finished. A recording written in
// fragments (the crash-safe MP4, MOV and M4A) is finished where it lies, or with indexFirst gets
// a stream-copy pass into the standard file, which then replaces it; every other output is final
// as FFmpeg leaves it, but for the chapters a Matroska or WebM file is given.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "engine/encoder_job.h"
#include "platform/platform.h"
#include "recorder/chapters/chapter_marks.h"
#include "recorder/parts/part_writer.h"
#include "recorder/plan/recorder_request.h"

namespace tessivo {

// Where the pass into the standard file stands.
enum class PassState {
    None,     // no pass: the output is final as FFmpeg leaves it, or the pass is over
    ToMake,   // once FFmpeg has exited with code 0
    Running,  // the pass's FFmpeg runs
};

// What a recording's output needs once its FFmpeg has exited.
struct AfterExit {
    // The file FFmpeg must have left for the recording to be complete; empty for a stream
    // address, and for a replay without an output.
    std::string expectedFile;
    // Whether FFmpeg had left it when its exit with code 0 was first seen, which is what counts:
    // the pass and the host may move it afterwards.
    std::optional<bool> fileLeft;
    PassState passState = PassState::None;
    std::string executablePath;
    std::string outputPath;
    std::string outputFormat;
    std::string temporaryPath;
    std::int32_t frameRateNum = 0;  // the picture's output rate; 0: none
    std::int32_t frameRateDen = 0;
    // Once FFmpeg has exited with code 0: the fragments to be finished where they lie (MP4, MOV
    // and M4A without indexFirst), and the chapters of a Matroska or WebM file to be written. Each
    // is false once done.
    bool finishInPlace = false;
    bool matroskaChapters = false;
    // The recording's chapter marks, which the host may add to until its stop; null without a
    // container that carries them.
    std::shared_ptr<const ChapterBook> chapters;
    // The pass's FFmpeg, once started.
    EncoderJob pass;
    // When the first rename of the pass's file over the output was refused, if one was.
    std::optional<std::chrono::steady_clock::time_point> renameRefusedSince;
    // The writer of a recording cut into parts, until FFmpeg's output has ended and the last
    // part is finished; null without parts. The recorder's statistics share it.
    std::shared_ptr<PartWriter> parts;
    // The replay's private folder, removed with its files once the recording's FFmpeg has ended
    // (it writes there until then); empty without a replay.
    std::string replayFolder;
};

enum class OutputState {
    Pending,   // the recording's FFmpeg or the pass still runs
    Complete,  // FFmpeg exited with code 0 and the output is final
    Failed,    // FFmpeg never started, did not exit with code 0, or left no file: the output
               // stays as it is
};

// The finishing that a request's output needs: nothing pending for an output that FFmpeg writes
// in its final form. Throws std::bad_alloc.
AfterExit PlanAfterExit(const RecorderRequest& request);

// Whether the pass is still to be made or running.
bool PassIsPending(const AfterExit& afterExit);

// Whether the output still needs work once FFmpeg has ended: the pass, the finish in place or the
// chapters.
bool OutputWorkIsPending(const AfterExit& finishing);

// Whether anything is left to do once FFmpeg has ended: the pass, or the replay's folder.
bool HasWorkAfterExit(const AfterExit& finishing);

// Removes the replay's folder, when there is one, and forgets it.
void RemoveReplayFolder(AfterExit& finishing) noexcept;

// Removes the temporary file that a host which died during a pass left beside the output.
void RemoveLeftoverOfEarlierPass(const AfterExit& finishing) noexcept;

// Whether FFmpeg left no file where the recording expects one: as AdvanceAfterExit saw it when it
// first found FFmpeg exited with code 0, or before then as the file is now.
bool OutputFileMissing(const AfterExit& afterExit);

// Carries the finishing on for up to `timeoutMs` milliseconds (negative: without a limit, 0: only
// looks): waits for the recording's FFmpeg, then finishes the file in place (which runs to its
// end, whatever the time left), or starts the pass, waits for it and renames its file over the
// output. A later call goes on where an earlier one stopped. A rename that Windows
// refuses while another program has the output open (a player, an indexer, a virus scanner) is
// tried again for a few seconds. A pass that cannot be started, fails or cannot be renamed leaves
// the output as FFmpeg wrote it, complete in its fragments, and its temporary file removed: the
// finishing is then Complete all the same.
OutputState AdvanceAfterExit(platform::Process& recording, AfterExit& finishing,
                             std::int32_t timeoutMs) noexcept;

}  // namespace tessivo
