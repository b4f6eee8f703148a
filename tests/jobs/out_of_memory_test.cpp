// Starters under memory exhaustion: whichever allocation fails, no exception reaches the host,
// the result is a session or null, and nothing is left allocated after the clean.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/failing_allocator.h"
#include "support/test_support.h"
#include "tessivo/tessivo.h"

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
    void* session = nullptr;
    tessivo::test::ForEachFailingAllocation(
        [&] { session = GetParam().start(exe.c_str(), output.c_str()); },
        [&](const tessivo::test::AllocationFailure& failure) {
            Tessivo_CleanMuxingProcess(session);
            if (!failure.reached) {
                EXPECT_NE(session, nullptr) << "no allocation failed";
            }
        });
}

INSTANTIATE_TEST_SUITE_P(Starters, OutOfMemoryTest, ::testing::ValuesIn(kStarters),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
