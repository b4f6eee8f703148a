// A folder the user may not write into is refused at the start, whoever runs the tests: as root,
// the check runs in a child that has given up root for nobody, since root writes anywhere.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/recorder_settings.h"
#include "support/test_support.h"
#include "tessivo/tessivo.h"

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TESSIVO_THREAD_SANITIZED_BUILD 1
#endif
#endif

namespace tessivo {
namespace {

constexpr uid_t kNobody = 65534;

// The check's code as a user who may not write into `folder`; -1 when no such user could be had.
int CheckAsUserWithoutWriting(const std::string& output) {
    const pid_t child = fork();
    if (child == 0) {
        if (geteuid() == 0 && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) _exit(255);
        TessivoRecorderSettings settings =
            test::RecorderSettings("/bin/sh", output.c_str(), 64, 48);
        char reason[512];
        const std::int32_t code = Tessivo_CheckRecorderSettings(&settings, reason, sizeof reason);
        const std::string words = reason;
        const bool namesWhy = words.find("Permission denied") != std::string::npos &&
                              words.find("outputPath") != std::string::npos;
        _exit(namesWhy ? code : 100 + code);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status) == 255 ? -1 : WEXITSTATUS(status);
}

TEST(RecorderRefusalPosixTest, AFolderTheUserMayNotWriteIntoIsRefused) {
#ifdef TESSIVO_THREAD_SANITIZED_BUILD
    GTEST_SKIP() << "a child forked from the test's threads is outside what TSan follows";
#endif
    std::string folder = (std::filesystem::temp_directory_path() / "tessivo-read-only-XXXXXX");
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
    const int code = CheckAsUserWithoutWriting(folder + "/take.mp4");
    chmod(folder.c_str(), 0700);
    std::filesystem::remove_all(folder);
    if (code == -1) GTEST_SKIP() << "no user without the right to write could be had";
    EXPECT_EQ(code, TESSIVO_REFUSAL_OUTPUT) << "above 100: the reason left out why";
}

}  // namespace
}  // namespace tessivo
