/*
 * Starts and feeds each kind of session through its row of the starters' table, and checks
 * afterwards that no child or descriptor is left. A LeakCheck is made before the first session,
 * since its constructor takes the baseline count, and NothingLeaked is asked once the sessions are
 * cleaned. FeedInput holds what the writes send, so one loop serves video, audio and relay.
 */
#include "faults/fault_support.h"

#include <fstream>

namespace tessivo::fault_test {
namespace {

// Must not exceed kFrameBytes (1920 * 1080 * 4 = 8294400), because the file is filled from the
// frame buffer.
constexpr std::size_t kRelayFileBytes = 4u << 20;

}  // namespace

FeedInput::FeedInput(const test::ScratchDir& scratch)
    : bytes_(kFrameBytes), file_(scratch.File("feed.flv")) {
    for (std::size_t i = 0; i < bytes_.size(); ++i) bytes_[i] = static_cast<unsigned char>(i % 251);
    std::ofstream out(test::PathOf(file_), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes_.data()), kRelayFileBytes);
}

void* FeedingKind::start(const char* output, const char* executable) const {
    test::StartArgs args;
    args.output = output;
    args.executable = executable;
    args.width = kFrameWidth;
    args.height = kFrameHeight;
    return row.start(args);
}

std::uint8_t FeedingKind::write(void* session, const FeedInput& input) const {
    switch (row.family) {
        case test::Family::Video: return Tessivo_CaptureVodFrame(session, input.bytes());
        case test::Family::Audio: return Tessivo_CaptureAudioFrame(session, input.bytes());
        case test::Family::Relay: return Tessivo_SendLiveVideo(session, input.file());
        case test::Family::OneShot: break;
    }
    return 0;
}

// Fills kFeedingKinds before main runs, so the starters' table must be usable during static
// initialization.
std::vector<FeedingKind> AllFeedingKinds() {
    std::vector<FeedingKind> kinds;
    for (const test::Starter& row : test::FeedingStarters()) kinds.push_back({row});
    return kinds;
}

// A result of kMostWrites means that no write was refused.
int WritesUntilRefused(const FeedingKind& kind, void* session, const FeedInput& input) {
    int accepted = 0;
    while (accepted < kMostWrites && kind.write(session, input) == 1) ++accepted;
    return accepted;
}

// A one-shot job with nothing to start still passes through the launcher, which reaps first.
void ReapReleasedChildren() {
    Tessivo_CleanMuxingProcess(Tessivo_StartMuxingProcess(0, 0, "", "", "", "", 0));
}

// What the system sets up for good at a process's first launch is not a leak of the library's:
// one run of a child comes first.
LeakCheck::LeakCheck() : madeOnce_(test::HandlesMadeOnContention()) {
    // A test may choose its mode before making the check, as the descriptor limit test does;
    // without the restore its own children would run as "exit".
    const std::string mode = test::GetEnvironment("TESSIVO_STANDIN_MODE");
    test::SetStandinMode("exit");
    test::ScratchDir scratch;
    Tessivo_CleanExtractProcess(Tessivo_StartExtractProcess(
        0, 1, 1, scratch.File("warm-up").c_str(), "in", test::StandinPath().c_str()));
    test::SetStandinMode(mode);
    descriptorsBefore_ = test::CountOpenDescriptors();
}

::testing::AssertionResult LeakCheck::NothingLeaked() const {
    if (!test::AwaitChildrenExited(kLongestWaitSeconds))
        return ::testing::AssertionFailure() << "a child still runs";
    // Has to come after the wait and before the counts, or a child that has exited unreaped would
    // count as a zombie.
    ReapReleasedChildren();
    const int zombies = test::CountZombieChildren();
    const int descriptors = test::CountOpenDescriptors();
    // Too few fails as well as too many: with 10 before and madeOnce_ at 2, only 10 to 12 pass.
    const bool descriptorsKept =
        descriptors >= descriptorsBefore_ && descriptors <= descriptorsBefore_ + madeOnce_;
    if (zombies == 0 && descriptorsKept) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << zombies << " zombies; " << descriptors << " descriptors open, " << descriptorsBefore_
           << " before";
}

}  // namespace tessivo::fault_test
