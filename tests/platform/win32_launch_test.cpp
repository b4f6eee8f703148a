// What only Windows can get wrong in a launch: handles the child inherits and the host's string
// encoding.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <gtest/gtest.h>

#include "platform/argument_quoting.h"
#include "engine/launcher.h"
#include "support/test_support.h"

namespace tessivo {
namespace {

std::string StandinLine(const std::string& output) {
    return platform::QuoteArgument(test::StandinPath()) + " -i - " + platform::QuoteArgument(output);
}

class Win32LaunchTest : public ::testing::Test {
protected:
    void SetUp() override { test::SetStandinMode("read"); }
    test::ScratchDir scratch_;
};

// A host that starts processes of its own may hold inheritable handles; a child of the library
// inherits only those the library names.
TEST_F(Win32LaunchTest, AnInheritableHandleOfTheHostDoesNotReachTheChild) {
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    HANDLE hostRead = nullptr;
    HANDLE hostWrite = nullptr;
    ASSERT_TRUE(CreatePipe(&hostRead, &hostWrite, &inheritable, 0));
    EncoderJob job;
    job.commandLine = StandinLine(scratch_.File("report"));
    ASSERT_TRUE(LaunchWithInputPipe(job));

    // With its only write end closed, the host's pipe breaks at once, unless the child has a copy.
    CloseHandle(hostWrite);
    DWORD available = 0;
    EXPECT_FALSE(PeekNamedPipe(hostRead, nullptr, 0, nullptr, &available, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
    CloseHandle(hostRead);

    ASSERT_TRUE(CloseWriteEnd(job));
    EXPECT_TRUE(test::AwaitReport(scratch_.File("report")));
    ReleaseJob(job);
}

std::string Utf8FromAnsi(const std::string& ansi) {
    std::wstring wide(ansi.size(), L'\0');
    wide.resize(MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()),
                                    wide.data(), static_cast<int>(wide.size())));
    return test::Utf8Of(std::filesystem::path(wide));
}

// A host that passes its narrow Windows strings, as a C# host marshalling to ANSI does.
TEST_F(Win32LaunchTest, AHostStringThatIsNotUtf8IsReadInTheAnsiCodePage) {
    const std::string ansiOutput = scratch_.File("caf") + "\xE9";  // no UTF-8 sequence
    const std::string output = Utf8FromAnsi(ansiOutput);
    ASSERT_NE(output, ansiOutput);
    EncoderJob job;
    job.commandLine = StandinLine(ansiOutput);
    ASSERT_TRUE(RunToCompletion(job));
    auto report = test::AwaitReport(output, 0);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->arguments.back(), output);
    ReleaseJob(job);
}

}  // namespace
}  // namespace tessivo
