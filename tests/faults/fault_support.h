// What the fault and load tests share: every feeding starter as one row, with the write that
// feeds it and the input that write takes, and the check that a test left nothing behind.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "support/starters.h"
#include "support/test_support.h"
#include "tessivo/tessivo.h"

namespace tessivo::fault_test {

// A full HD frame: eight times the pipe, so that no frame fits while the child does not read.
inline constexpr std::int32_t kFrameWidth = 1920;
inline constexpr std::int32_t kFrameHeight = 1080;
inline constexpr std::size_t kFrameBytes = std::size_t{kFrameWidth} * kFrameHeight * 4;

// What each kind's write takes: video sessions a whole frame, audio sessions the first
// TESSIVO_AUDIO_CHUNK_BYTES of it, and the relay a file of four times the pipe.
class FeedInput {
public:
    explicit FeedInput(const test::ScratchDir& scratch);
    const void* bytes() const { return bytes_.data(); }
    const char* file() const { return file_.c_str(); }

private:
    std::vector<unsigned char> bytes_;
    std::string file_;
};

// A feeding row of the starters' table with full HD frames, and the write of its family.
struct FeedingKind {
    test::Starter row;
    const char* name = row.name;

    void* start(const char* output, const char* executable) const;
    std::uint8_t write(void* session, const FeedInput& input) const;
    void clean(void* session) const { row.clean(session); }
};

std::vector<FeedingKind> AllFeedingKinds();
inline const std::vector<FeedingKind> kFeedingKinds = AllFeedingKinds();

inline void PrintTo(const FeedingKind& kind, std::ostream* out) { *out << kind.name; }

// How long a test waits at most for a child that has been told to end. Only a bound against a
// hang: a Wine that has just started its server may hold a new process for a minute.
inline constexpr int kLongestWaitSeconds = 240;

// Enough audio chunks to fill the pipe eight times over.
inline constexpr int kMostWrites = 1024;

// Writes until a write reports false, at most kMostWrites times; returns how many reported true.
int WritesUntilRefused(const FeedingKind& kind, void* session, const FeedInput& input);

// The library's next call reaps the children it gave up that have exited since.
void ReapReleasedChildren();

// Holds each of `count` threads until all have arrived. It spins rather than wait on an OS
// object: std::barrier's waits keep handles of the runtime open for good on Windows, which a
// descriptor count would take for a leak.
class StartLine {
public:
    explicit StartLine(int count) : left_(count) {}
    void ArriveAndWait() {
        --left_;
        while (left_ > 0) std::this_thread::yield();
    }

private:
    std::atomic<int> left_;
};

// Counts the test process's descriptors when made. NothingLeaked then waits until every child has
// exited, lets the library reap them, and compares: no zombie, and no descriptor more or less but
// for the few the system may make for good meanwhile (test::HandlesMadeOnContention, none on
// POSIX). Every test that counts runs six sessions or more, so a leak of one per session shows.
class LeakCheck {
public:
    LeakCheck();
    ::testing::AssertionResult NothingLeaked() const;

private:
    int madeOnce_;
    int descriptorsBefore_ = 0;
};

}  // namespace tessivo::fault_test
