// Starters under memory exhaustion: whichever allocation fails, no exception reaches the host,
// the result is a session or null, and nothing is left allocated after the clean.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>

#include "support/test_support.h"
#include "tessivo/tessivo.h"

namespace {

// -1: allocations never fail. n >= 0: the allocation after n more fails, once.
thread_local long allocationsBeforeFailure = -1;
std::atomic<long> liveAllocations{0};

// Out of line, so that the compiler does not pair the replaced operators' malloc and free with
// new and delete expressions and warn of a mismatch that is none.
[[gnu::noinline]] void* TakeBlock(std::size_t size) { return std::malloc(size == 0 ? 1 : size); }
[[gnu::noinline]] void GiveBack(void* block) { std::free(block); }

bool ShouldFail() {
    if (allocationsBeforeFailure < 0) return false;
    return allocationsBeforeFailure-- == 0;
}

}  // namespace

void* operator new(std::size_t size) {
    if (ShouldFail()) throw std::bad_alloc();
    void* block = TakeBlock(size);
    if (block == nullptr) throw std::bad_alloc();
    ++liveAllocations;
    return block;
}

void operator delete(void* block) noexcept {
    if (block == nullptr) return;
    --liveAllocations;
    GiveBack(block);
}

void operator delete(void* block, std::size_t) noexcept { operator delete(block); }

namespace {

struct Starter {
    const char* name;
    std::function<void*(const char* executable, const char* output)> start;
};

const Starter kStarters[] = {
    {"FlvMuxing",
     [](const char* exe, const char* out) {
         return Tessivo_StartMuxingProcess(0, 0, out, "v.mp4", "a.wav", exe, 1);
     }},
    {"GeneralMuxing",
     [](const char* exe, const char* out) {
         return Tessivo_StartMuxingProcess(0, 100, out, "v.mp4", "a.wav", exe, 0);
     }},
    {"SequenceEncode",
     [](const char* exe, const char* out) {
         return Tessivo_StartSeqEncodeProcess(2, 25, out, "img%03d.png", exe);
     }},
    {"Extract",
     [](const char* exe, const char* out) {
         return Tessivo_StartExtractProcess(1, 64, 36, out, "in.mp4", exe);
     }},
    {"Restream",
     [](const char* exe, const char* out) {
         return Tessivo_StartLiveStreamProcess_Deprecated(out, "in.mp4", exe);
     }},
};

void PrintTo(const Starter& starter, std::ostream* out) { *out << starter.name; }

class OutOfMemoryTest : public ::testing::TestWithParam<Starter> {};

TEST_P(OutOfMemoryTest, EveryFailedAllocationYieldsNullOrASessionAndLeaksNothing) {
    tessivo::test::SetStandinMode("exit");
    tessivo::test::ScratchDir scratch;
    // Long enough that no string of the run fits in a short-string buffer.
    const std::string output = scratch.File("an output name longer than any small string.out");
    const std::string exe = tessivo::test::StandinPath();
    bool failureWasReached = true;
    for (long failAt = 0; failureWasReached; ++failAt) {
        const long liveBefore = liveAllocations;
        allocationsBeforeFailure = failAt;
        void* session = GetParam().start(exe.c_str(), output.c_str());
        failureWasReached = allocationsBeforeFailure < 0;
        allocationsBeforeFailure = -1;
        Tessivo_CleanMuxingProcess(session);
        EXPECT_EQ(liveAllocations, liveBefore) << "allocation " << failAt << " failed";
        if (!failureWasReached) {
            EXPECT_NE(session, nullptr) << "no allocation failed";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Starters, OutOfMemoryTest, ::testing::ValuesIn(kStarters),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
