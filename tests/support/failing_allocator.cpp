#include "support/failing_allocator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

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

namespace tessivo::test {

void ForEachFailingAllocation(const std::function<void()>& armed,
                              const std::function<void(const AllocationFailure&)>& disarmed) {
    armed();
    disarmed(AllocationFailure{-1, false});
    AllocationFailure failure;
    for (failure.reached = true; failure.reached; ++failure.index) {
        const long liveBefore = liveAllocations;
        allocationsBeforeFailure = failure.index;
        armed();
        failure.reached = allocationsBeforeFailure < 0;
        allocationsBeforeFailure = -1;
        disarmed(failure);
        EXPECT_EQ(liveAllocations, liveBefore) << "allocation " << failure.index << " failed";
    }
}

bool TriesToAllocate(const std::function<void()>& body) {
    allocationsBeforeFailure = 0;
    body();
    const bool tried = allocationsBeforeFailure < 0;
    allocationsBeforeFailure = -1;
    return tried;
}

}  // namespace tessivo::test
