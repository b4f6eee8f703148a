// POSIX implementation of the folder and file verbs of platform.h that the recorder's replay
// uses: mkdtemp, readdir, open and stat.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace tessivo::platform {
namespace {

std::string TemporaryFolderOfSystem() {
    const char* folder = getenv("TMPDIR");
    // An empty TMPDIR is treated like an unset one; otherwise the new folder's path would start at
    // the root.
    return folder != nullptr && folder[0] != '\0' ? folder : "/tmp";
}

}  // namespace

// mkdtemp makes the folder with mode 0700.
bool CreatePrivateFolder(std::string_view prefix, std::string& folder) {
    try {
        std::string name = TemporaryFolderOfSystem() + "/" + std::string(prefix) + "XXXXXX";
        // mkdtemp replaces the six trailing X characters in place, so afterwards `name` holds the
        // real path. `folder` is assigned only once the folder exists.
        if (mkdtemp(name.data()) == nullptr) return false;
        folder = std::move(name);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool RemoveFolderAndFiles(const std::string& folder) {
    DIR* listing = opendir(folder.c_str());
    if (listing == nullptr) return false;
    try {
        while (const dirent* entry = readdir(listing)) {
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            // Failures are ignored here: whatever could not be unlinked, such as a subfolder,
            // makes the final rmdir fail, and that result is what the caller gets.
            unlink((folder + "/" + entry->d_name).c_str());
        }
    } catch (const std::bad_alloc&) {
    }
    // Also reached when building a path ran out of memory, so the listing is closed on that way
    // out too.
    closedir(listing);
    return rmdir(folder.c_str()) == 0;
}

bool CreateFileForWriting(const std::string& path, Handle& file) {
    int fd = -1;
    do {
        // The owner-only mode applies just when the file is created; an existing file is emptied
        // but keeps its permissions.
        fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, S_IRUSR | S_IWUSR);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    file = Handle(fd);
    return true;
}

bool SizeOfNamedFile(const std::string& path, std::uint64_t& size) {
    struct stat info {};
    // Anything but a regular file is refused, and `size` is then left unchanged.
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    size = static_cast<std::uint64_t>(info.st_size);
    return true;
}

}  // namespace tessivo::platform
