// Starters under memory exhaustion: whichever allocation fails, no exception reaches the host,
// the result is a session or null, and nothing is left allocated after the clean.
#include <gtest/gtest.h>

#include <string>

#include "support/failing_allocator.h"
#include "support/starters.h"
#include "support/test_support.h"
#include "tessivo/tessivo.h"

namespace {

class OutOfMemoryTest : public ::testing::TestWithParam<tessivo::test::Starter> {};

TEST_P(OutOfMemoryTest, EveryFailedAllocationYieldsNullOrASessionAndLeaksNothing) {
    tessivo::test::SetStandinMode("exit");
    tessivo::test::ScratchDir scratch;
    // Long enough that no string of the run fits in a short-string buffer.
    const std::string output = scratch.File("an output name longer than any small string.out");
    const std::string exe = tessivo::test::StandinPath();
    void* session = nullptr;
    tessivo::test::ForEachFailingAllocation(
        [&] {
            tessivo::test::StartArgs args;
            args.output = output.c_str();
            args.executable = exe.c_str();
            session = GetParam().start(args);
        },
        [&](const tessivo::test::AllocationFailure& failure) {
            Tessivo_CleanMuxingProcess(session);
            if (!failure.reached) {
                EXPECT_NE(session, nullptr) << "no allocation failed";
            }
        });
}

INSTANTIATE_TEST_SUITE_P(Starters, OutOfMemoryTest,
                         ::testing::ValuesIn(tessivo::test::OneShotStarters()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
