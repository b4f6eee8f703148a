// Memory exhaustion on demand. A test program linked with failing_allocator.cpp has its global
// operator new and delete replaced: a chosen allocation on the calling thread throws
// std::bad_alloc, and the blocks alive are counted, so that a test can fail each allocation of a
// scenario in turn and see that nothing escapes and nothing stays allocated.
#pragma once

#include <functional>

namespace tessivo::test {

struct AllocationFailure {
    long index = 0;        // which allocation of the run was made to fail, counting from 0
    bool reached = false;  // whether the run made that many allocations
};

// For n = 0, 1, ...: runs `armed` with the n-th allocation on this thread failing, then
// `disarmed(failure)` with allocations working again, and expects every block allocated from the
// start of `armed` to be freed by the end of `disarmed`. Ends after the first run that did not
// reach its failing allocation, which is therefore a run without any failure. A first run without
// failure (index -1) comes before all, so that what the library builds once and keeps (its list
// of children to reap) is not taken for a leak of a later run.
void ForEachFailingAllocation(const std::function<void()>& armed,
                              const std::function<void(const AllocationFailure&)>& disarmed);

// Runs `body` with the first allocation it tries on this thread failing; reports whether it tried.
bool TriesToAllocate(const std::function<void()>& body);

}  // namespace tessivo::test
