// POSIX implementation of the checks of platform.h that tell, before a start, why it would fail:
// stat, access, open and strerror_r.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <new>
#include <string>

#include "platform/platform.h"
#include "platform/system_refusal_posix.h"

namespace tessivo::platform {
namespace {

SystemRefusal Refusal(std::string words) { return SystemRefusal{false, std::move(words)}; }

// A name no other program uses, and no two checks of this process at once.
std::string ProbeFileName(const std::string& folder) {
    static std::atomic<unsigned> counter{0};
    std::string name = folder.empty() ? std::string() : folder + "/";
    name += ".tessivo-write-check-" + std::to_string(getpid()) + "-" +
            std::to_string(counter.fetch_add(1));
    return name;
}

}  // namespace

SystemRefusal RefusalOfError(int code) {
    char buffer[256];
    // The GNU strerror_r returns its words, in the buffer or in a string of its own.
    const char* words = strerror_r(code, buffer, sizeof buffer);
    const bool resources = code == ENOMEM || code == EAGAIN || code == EMFILE || code == ENFILE;
    return SystemRefusal{resources, words != nullptr ? words : "unknown error"};
}

bool CheckProgramFile(const std::string& path, SystemRefusal& why) {
    try {
        if (path.find('/') == std::string::npos) return true;
        struct stat info {};
        if (stat(path.c_str(), &info) != 0) {
            why = RefusalOfError(errno);
            return false;
        }
        if (S_ISDIR(info.st_mode)) {
            why = Refusal("it is a folder");
            return false;
        }
        if (!S_ISREG(info.st_mode)) {
            why = Refusal("it is not a regular file");
            return false;
        }
        if (access(path.c_str(), X_OK) != 0) {
            why = RefusalOfError(errno);
            return false;
        }
        return true;
    } catch (const std::bad_alloc&) {
        why = SystemRefusal{true, "out of memory"};
        return false;
    }
}

bool CheckFolderWritable(const std::string& folder, SystemRefusal& why) {
    try {
        const std::string probe = ProbeFileName(folder);
        int fd = -1;
        do {
            fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) {
            why = RefusalOfError(errno);
            return false;
        }
        close(fd);
        unlink(probe.c_str());
        return true;
    } catch (const std::bad_alloc&) {
        why = SystemRefusal{true, "out of memory"};
        return false;
    }
}

bool NameExists(const std::string& path) {
    struct stat info {};
    return !path.empty() && stat(path.c_str(), &info) == 0;
}

}  // namespace tessivo::platform
