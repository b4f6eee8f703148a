// Starters under a lowered descriptor limit (RLIMIT_NOFILE), so that the pipe cannot be made, or
// the pipe can but the child's own descriptors cannot: the starter still returns a session, every
// write reports false, stop reports false, clean frees it, and nothing stays open. The limit holds
// only around the starter and is restored before anything else runs.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "faults/fault_support.h"
#include "support/test_support.h"
#include "tessivo/tessivo.h"

namespace tessivo::fault_test {
namespace {

class LoweredDescriptorLimit {
public:
    explicit LoweredDescriptorLimit(rlim_t limit) {
        getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit lowered = saved_;
        lowered.rlim_cur = limit;
        lowered_ = setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    ~LoweredDescriptorLimit() { setrlimit(RLIMIT_NOFILE, &saved_); }
    LoweredDescriptorLimit(const LoweredDescriptorLimit&) = delete;
    LoweredDescriptorLimit& operator=(const LoweredDescriptorLimit&) = delete;
    bool lowered() const { return lowered_; }

private:
    rlimit saved_{};
    bool lowered_ = false;
};

// A limit under which exactly `count` more descriptors can be opened: the lowest free numbers are
// the ones the system hands out next, and the limit stops just after the count-th of them.
rlim_t LimitLeaving(int count) {
    std::vector<int> opened;
    for (int i = 0; i < count + 1; ++i) opened.push_back(open("/dev/null", O_RDONLY | O_CLOEXEC));
    for (int fd : opened) close(fd);
    return static_cast<rlim_t>(opened[count]);
}

// A host may run with its standard input closed, as daemons do, until the object goes.
class ClosedStandardInput {
public:
    ClosedStandardInput() : saved_(fcntl(0, F_DUPFD_CLOEXEC, 3)) { close(0); }
    ~ClosedStandardInput() {
        dup2(saved_, 0);
        close(saved_);
    }
    ClosedStandardInput(const ClosedStandardInput&) = delete;
    ClosedStandardInput& operator=(const ClosedStandardInput&) = delete;

private:
    int saved_;
};

struct LimitCase {
    const char* what;
    bool withoutStandardInput;
    int descriptorsLeft;
};

// No descriptor left: the pipe cannot be made. A host without standard input and two left: the
// pipe is made, on descriptor 0 among others, but cannot be moved above the standard descriptors.
constexpr LimitCase kLimits[] = {{"no pipe", false, 0},
                                 {"no room above the standard descriptors", true, 2}};

// Starts a session with the case's limit and standard input, both restored before it returns.
void* StartUnder(const LimitCase& limit, const FeedingKind& kind, const std::string& output) {
    std::optional<ClosedStandardInput> closed;
    if (limit.withoutStandardInput) closed.emplace();
    LoweredDescriptorLimit lowered(LimitLeaving(limit.descriptorsLeft));
    EXPECT_TRUE(lowered.lowered());
    return kind.start(output.c_str(), test::StandinPath().c_str());
}

class DescriptorLimitTest : public ::testing::TestWithParam<FeedingKind> {};

TEST_P(DescriptorLimitTest, SessionComesBackRefusesEveryWriteAndIsFreed) {
    const FeedingKind& kind = GetParam();
    test::SetStandinMode("read");
    LeakCheck leaks;
    test::ScratchDir scratch;
    FeedInput input(scratch);
    const std::string output = scratch.File("report");
    for (const LimitCase& limit : kLimits) {
        void* session = StartUnder(limit, kind, output);
        ASSERT_NE(session, nullptr) << limit.what;
        EXPECT_EQ(kind.write(session, input), 0) << limit.what;
        EXPECT_EQ(kind.write(session, input), 0) << limit.what;
        EXPECT_EQ(Tessivo_StopScreenshot(session), 0) << limit.what;
        kind.clean(session);
        EXPECT_FALSE(std::filesystem::exists(test::PathOf(output))) << limit.what;
        EXPECT_TRUE(leaks.NothingLeaked()) << limit.what;
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, DescriptorLimitTest, ::testing::ValuesIn(kFeedingKinds),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessivo::fault_test
