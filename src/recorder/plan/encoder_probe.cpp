/*
 * Encodes a few generated frames with a kind's own options and turns the way FFmpeg ends into an
 * answer. ProbeCommandLine builds the command from the kind's row, RunEncoderProbe runs it to its
 * end and reads the messages of a failed run, and ProbeEncoder puts a cache in front of both. The
 * cache is one map for the process, reached only under its lock, which is not held while FFmpeg
 * runs.
 */
#include "recorder/plan/encoder_probe.h"

#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "engine/command_line_builder.h"
#include "engine/encoder_job.h"
#include "engine/launcher.h"
#include "engine/message_log.h"
#include "recorder/plan/recorder_kinds.h"

namespace tessivo {
namespace {

// NVENC's smallest frame is 145x145 and other hardware encoders have floors of their own: a
// probe at a size a recording may have says more than one at the smallest possible.
constexpr std::string_view kProbeInput =
    " -hide_banner -nostdin -loglevel error -f lavfi -i testsrc2=size=256x256:rate=30"
    " -frames:v 5 -an";
constexpr std::size_t kLongestReason = 4096;

// Messages made of line ends alone trim down to an empty string, which RunEncoderProbe replaces
// with words of its own.
std::string ReasonOf(const EncoderJob& job) {
    std::vector<char> text(kLongestReason);
    const std::size_t length = CopyRecentMessages(job, text.data(), text.size());
    std::string reason(text.data(), length);
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.pop_back();
    return reason;
}

struct ProbeCache {
    std::mutex lock;
    std::map<std::pair<std::string, std::int32_t>, ProbeAnswer> answers;
};

// A local static is built on the first call, and C++ makes threads that arrive together wait for
// that one construction.
ProbeCache& Cache() {
    static ProbeCache cache;
    return cache;
}

}  // namespace

// FFmpeg applies options to the next file on its command line, so the order matters: device
// options stand before the input, and the codec, its settings and the null format between the
// input and the output "-".
std::string ProbeCommandLine(std::string_view executablePath, std::int32_t kind) {
    const RecorderKind& row = RecorderKindOf(kind);
    CommandLineBuilder line(executablePath);
    line.Options(row.deviceOptions);
    line.Options(kProbeInput);
    if (!row.outputPixelFormat.empty()) line.Options(" -pix_fmt ").Options(row.outputPixelFormat);
    line.Options(" -vcodec ").Options(row.videoCodec);
    if (!row.preset.empty()) line.Options(" -preset ").Options(row.preset);
    // The row's -1 means that no -crf is written; 0 is a value like the others and is passed on.
    if (row.crf != -1) line.Options(" -crf ").Options(std::to_string(row.crf));
    line.Options(row.encoderOptions);
    if (!row.uploadFilter.empty()) line.Options(" -vf ").Options(row.uploadFilter);
    line.Options(" -f null");
    return line.FinishWithOutput("-");
}

ProbeAnswer RunEncoderProbe(const std::string& executablePath, std::int32_t kind) {
    EncoderJob job;
    job.executablePath = executablePath;
    job.commandLine = ProbeCommandLine(executablePath, kind);
    if (!RunToCompletion(job)) {
        // With `ran` false ProbeEncoder returns this answer without keeping it.
        return {false, false, "FFmpeg could not be started: " + executablePath};
    }
    if (job.child.exitedWithZero()) return {true, true, {}};
    std::string reason = ReasonOf(job);
    if (reason.empty()) reason = "FFmpeg failed without a message";
    return {true, false, std::move(reason)};
}

ProbeAnswer ProbeEncoder(const std::string& executablePath, std::int32_t kind) {
    ProbeCache& cache = Cache();
    // The key takes the kind from the row found, not the argument, so numbers that lead to one row
    // share one answer.
    const auto key = std::make_pair(executablePath, RecorderKindOf(kind).kind);
    {
        // The lock ends with this block, before the probe, so that a slow encode does not hold up
        // callers whose answer is already known.
        std::lock_guard<std::mutex> hold(cache.lock);
        const auto found = cache.answers.find(key);
        if (found != cache.answers.end()) return found->second;
    }
    // Probes of different kinds or programs run side by side; two of the same may both run, and
    // both find the same.
    ProbeAnswer answer = RunEncoderProbe(executablePath, kind);
    if (!answer.ran) return answer;
    std::lock_guard<std::mutex> hold(cache.lock);
    // Where another thread has stored the same key meanwhile, emplace leaves that entry as it is,
    // and this call still returns its own answer.
    cache.answers.emplace(key, answer);
    return answer;
}

}  // namespace tessivo
