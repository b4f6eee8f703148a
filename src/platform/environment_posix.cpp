// POSIX implementation of platform.h's environment and program files: getenv, dladdr, stat and
// access.
#include <dlfcn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace tessivo::platform {

// Unset and empty differ here: an unset variable returns false and leaves `value` as it was, while
// one set to nothing returns true with an empty string.
bool ReadEnvironment(const char* name, std::string& value) {
    const char* found = getenv(name);
    if (found == nullptr) return false;
    value = found;
    return true;
}

bool LibraryFilePath(std::string& path) {
    Dl_info info{};
    // Any function of the library tells which file it was loaded from.
    if (dladdr(reinterpret_cast<void*>(&LibraryFilePath), &info) == 0 ||
        info.dli_fname == nullptr || info.dli_fname[0] == '\0') {
        return false;
    }
    // The loader gives a program's own path as it was started, possibly relative.
    char* resolved = realpath(info.dli_fname, nullptr);
    // realpath fails when the path no longer resolves, for instance a relative one after the
    // working directory has changed.
    if (resolved == nullptr) return false;
    path = resolved;
    free(resolved);
    return true;
}

std::string ProgramFileName(std::string_view name) { return std::string(name); }

std::vector<std::string> SearchPathFolders() {
    std::vector<std::string> folders;
    const char* value = getenv("PATH");
    if (value == nullptr) return folders;
    const std::string_view list(value);
    // The bound is `<=` because `start` steps past each colon. For "/bin::/usr/bin" (14
    // characters) the pieces are 0 to 4, an empty one at 5, which is skipped, and 6 to 14; `start`
    // is then 15 and the loop ends.
    for (std::size_t start = 0; start <= list.size();) {
        std::size_t end = list.find(':', start);
        if (end == std::string_view::npos) end = list.size();
        if (end > start) folders.emplace_back(list.substr(start, end - start));
        start = end + 1;
    }
    return folders;
}

std::string JoinPath(std::string_view folder, std::string_view name) {
    std::string path(folder);
    // An empty folder gets no slash, so the name stays relative instead of moving to the root.
    if (!path.empty() && path.back() != '/') path += '/';
    path += name;
    return path;
}

std::string FolderOf(std::string_view path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string_view::npos) return {};
    // A slash at index 0 is the root itself and is kept: "/ffmpeg" gives "/", "/usr/ffmpeg" gives
    // "/usr".
    return std::string(path.substr(0, slash == 0 ? 1 : slash));
}

bool IsProgramFile(const std::string& path) {
    struct stat info {};
    // A folder can pass the X_OK test too, so the file type is checked first; stat follows
    // symbolic links, so a link to a program counts.
    return !path.empty() && stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           access(path.c_str(), X_OK) == 0;
}

}  // namespace tessivo::platform
