// The soak: thousands of short sessions of every kind in a loop, with the stand-in as FFmpeg,
// through the shared library as a host calls it. After a warm-up it takes the process's open
// descriptors, zombie children, resident memory and heap in use; at the end it takes them again
// and fails when any has grown (memory beyond a tolerance for the allocator's own keeping).
//
//   tessivo_soak [--iterations N] [--warm-up N]
//
// A quarter of the feeding sessions wait for their child to exit before the clean, a quarter
// finish through the stop ladder, and half are freed while it still runs, so that the wait, the
// ladder and the library's later reaping all go round. After
// each round of the starters comes a recorder with picture and sound: without a queue, with one
// that waits, or with one that drops, so that the queue's buffers and its thread go round too.
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "support/recorder_settings.h"
#include "support/starters.h"
#include "support/test_support.h"
#include "tessivo/tessivo.h"

namespace {

using tessivo::test::Family;
using tessivo::test::ScratchDir;
using tessivo::test::Starter;

constexpr std::int32_t kWidth = 64;
constexpr std::int32_t kHeight = 36;
constexpr std::size_t kFrameBytes = std::size_t{kWidth} * kHeight * 4;
// Resident memory moves by whole pages and with the allocator's caches; heap in use does not.
constexpr long kRssToleranceBytes = 1 << 20;
constexpr long kHeapToleranceBytes = 4 << 10;
// A bound against a hang only: the stand-in exits as soon as its input ends.
constexpr std::int32_t kLongestFinishMs = 60'000;

// How a session ends: stopped and waited for, through the stop ladder, or freed still running.
enum class Ending { Wait, Finish, Free };

// Half of the rounds free their sessions still running; the others wait or finish, in turn.
Ending EndingOf(long round) {
    if (round % 2 == 1) return Ending::Free;
    return round % 4 == 0 ? Ending::Wait : Ending::Finish;
}

struct Options {
    long iterations = 3000;
    long warmUp = 300;
};

struct Sample {
    int descriptors = 0;
    int zombies = 0;
    long rssBytes = 0;
    long heapBytes = 0;
};

long ResidentBytes() {
    long pages = 0, resident = 0;
    std::ifstream("/proc/self/statm") >> pages >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

// Once every child has exited and the library's next call has reaped what it gave up.
Sample TakeSample() {
    tessivo::test::AwaitChildrenExited();
    Tessivo_CleanMuxingProcess(Tessivo_StartMuxingProcess(0, 0, "", "", "", "", 0));
    return {tessivo::test::CountOpenDescriptors(), tessivo::test::CountZombieChildren(),
            ResidentBytes(), static_cast<long>(mallinfo2().uordblks)};
}

// One short session of a row of the starters' table: start, feed twice, stop, clean. Reports
// whether every call that should have succeeded did.
class Soak {
public:
    Soak() : frame_(kFrameBytes, 7), chunk_(TESSIVO_AUDIO_CHUNK_BYTES, 3) {
        relayFile_ = scratch_.File("piece.flv");
        std::ofstream(tessivo::test::PathOf(relayFile_), std::ios::binary) << "FLV piece";
    }

    bool Run(const Starter& row, Ending ending) const {
        const std::string output = scratch_.File(row.name);
        tessivo::test::StartArgs args;
        args.output = output.c_str();
        args.executable = executable_.c_str();
        void* session = row.start(args);
        if (row.family == Family::OneShot) {
            const bool ran = Tessivo_WaitForExit(session, 0) == 1;
            row.clean(session);
            return ran;
        }
        const bool fed = Feed(row.family, session) && Feed(row.family, session);
        const bool stopped = End(session, ending);
        char messages[256];
        Tessivo_GetMessages(session, messages, sizeof messages);
        row.clean(session);
        return fed && stopped;
    }

    bool RunRecorder(long round, Ending ending) const {
        const std::string output = scratch_.File("recording.mkv");
        TessivoRecorderSettings settings = tessivo::test::WithSound(
            tessivo::test::RecorderSettings(executable_.c_str(), output.c_str(), kWidth, kHeight),
            48000, 2);
        settings.queueFrames = round % 3 == 0 ? 0 : 2;
        settings.dropWhenFull = round % 3 == 2 ? 1 : 0;
        void* recorder = Tessivo_StartRecorder(&settings);
        TessivoRecorderStats stats{};
        stats.structSize = sizeof stats;
        bool fed = recorder != nullptr;
        for (int i = 0; fed && i < 3; ++i) {
            fed = Tessivo_RecordVideoFrame(recorder, frame_.data(), i * 40000) == 1 &&
                  Tessivo_RecordAudio(recorder, sound_.data(), 480, -1) == 1;
        }
        const bool stopped = End(recorder, ending);
        const bool counted = Tessivo_GetRecorderStats(recorder, &stats) == 1;
        Tessivo_CleanRecorder(recorder);
        return fed && stopped && counted;
    }

private:
    static bool End(void* session, Ending ending) {
        if (ending == Ending::Finish) {
            return Tessivo_FinishSession(session, kLongestFinishMs) == TESSIVO_FINISH_COMPLETE;
        }
        const bool stopped = Tessivo_StopVodCapture(session) == 1;
        return ending == Ending::Free || (Tessivo_WaitForExit(session, -1) == 1 && stopped);
    }

    bool Feed(Family family, void* session) const {
        switch (family) {
            case Family::Video:
                return Tessivo_CaptureVodFrame(session, frame_.data()) == 1 &&
                       Tessivo_CaptureVodFrames(session, frame_.data(), 2) == 1;
            case Family::Audio: return Tessivo_CaptureAudioFrame(session, chunk_.data()) == 1;
            case Family::Relay: return Tessivo_SendLiveVideo(session, relayFile_.c_str()) == 1;
            case Family::OneShot: break;
        }
        return false;
    }

    ScratchDir scratch_;
    std::string executable_ = tessivo::test::StandinPath();
    std::vector<unsigned char> frame_;
    std::vector<unsigned char> chunk_;
    std::vector<float> sound_ = std::vector<float>(2 * 480, 0.25f);
    std::string relayFile_;
};

bool ParseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i + 1 < argc; i += 2) {
        long value = std::atol(argv[i + 1]);
        if (std::strcmp(argv[i], "--iterations") == 0) {
            options.iterations = value;
        } else if (std::strcmp(argv[i], "--warm-up") == 0) {
            options.warmUp = value;
        } else {
            return false;
        }
    }
    return argc % 2 == 1 && options.warmUp > 0 && options.iterations > options.warmUp;
}

int Compare(const Sample& warm, const Sample& end) {
    for (const auto& [when, sample] :
         {std::pair{"after warm-up:", warm}, {"at the end:   ", end}}) {
        std::printf("%s %d descriptors, %d zombies, %ld KiB resident, %ld bytes of heap in use\n",
                    when, sample.descriptors, sample.zombies, sample.rssBytes >> 10,
                    sample.heapBytes);
    }
    int failures = 0;
    auto fail = [&failures](const char* what) {
        std::printf("FAILED: %s\n", what);
        ++failures;
    };
    if (end.descriptors != warm.descriptors) fail("descriptors changed");
    if (end.zombies != 0) fail("zombies remain");
    if (end.rssBytes - warm.rssBytes > kRssToleranceBytes) fail("resident memory grew");
    if (end.heapBytes - warm.heapBytes > kHeapToleranceBytes) fail("heap in use grew");
    return failures;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr, "usage: %s [--iterations N] [--warm-up N], N > warm-up > 0\n",
                     argv[0]);
        return 2;
    }
    tessivo::test::SetStandinMode("discard");
    const Soak soak;
    const std::size_t kinds = std::size(tessivo::test::kStarters);
    const auto started = std::chrono::steady_clock::now();
    long refused = 0;
    Sample warm;
    for (long i = 0; i < options.iterations; ++i) {
        if (i == options.warmUp) warm = TakeSample();
        const Starter& row = tessivo::test::kStarters[i % kinds];
        const long round = long(i / kinds);
        const Ending ending = EndingOf(round);
        refused += !soak.Run(row, ending);
        if (i % kinds == kinds - 1) refused += !soak.RunRecorder(round, ending);
    }
    const Sample end = TakeSample();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("%ld sessions of %zu kinds and %ld recorders in %.1f s, %ld refused a call\n",
                options.iterations, kinds, options.iterations / long(kinds), seconds, refused);
    int failures = Compare(warm, end);
    if (refused != 0) {
        std::printf("FAILED: a session refused a call\n");
        ++failures;
    }
    return failures == 0 ? 0 : 1;
}
