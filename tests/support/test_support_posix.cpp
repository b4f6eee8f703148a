/*
 * Gives tests a POSIX view of their own process: its environment, descriptors, pending signals,
 * children and loaded libraries. Descriptors and children are read from /proc at each call, so
 * results are snapshots that can be stale once another thread or process acts. Child listing walks
 * the numeric /proc entries and keeps those whose stat line names this process as parent.
 */
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>

#include "support/test_support.h"
#include "support/test_support_platform.h"

namespace tessivo::test {
namespace {

std::optional<ChildState> ReadStat(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    // A process may exit between the directory listing and this open; it is then skipped.
    if (!std::getline(stat, text)) return std::nullopt;
    // The command name may hold spaces and parentheses; the fields resume after the last ')'.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    char state = 0;
    pid_t parent = 0;
    fields >> state >> parent;
    // Only direct children pass; a grandchild names another parent.
    if (parent != getpid()) return std::nullopt;
    return ChildState{pid, state};
}

}  // namespace

std::string StandinPath() { return TESSIVO_STANDIN_PATH; }

std::string BuiltProgramPath(const std::string& buildPath) { return buildPath; }

void SetEnvironment(const std::string& name, const std::string& value) {
    setenv(name.c_str(), value.c_str(), 1);
}

void UnsetEnvironment(const std::string& name) { unsetenv(name.c_str()); }

std::string GetEnvironment(const std::string& name) {
    const char* value = getenv(name.c_str());
    // An unset variable and an empty one both come back as an empty string.
    return value != nullptr ? value : "";
}

std::filesystem::path MakeScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tessivo-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern then holds the created folder's name.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

std::size_t LongestCommandLine() { return std::numeric_limits<std::size_t>::max(); }

int HandlesMadeOnContention() { return 0; }

int CountOpenDescriptors() {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++count;
    }
    return count - 1;  // the iterator's own descriptor
}

std::int64_t PipeBufferBytes(std::intptr_t writeEnd) {
    return fcntl(static_cast<int>(writeEnd), F_GETPIPE_SZ);
}

bool IsDescriptorOpen(std::intptr_t native) {
    // errno counts only after fcntl fails, and only EBADF means closed.
    return fcntl(static_cast<int>(native), F_GETFD) != -1 || errno != EBADF;
}

bool BrokenPipeSignalPending() {
    sigset_t pending;
    sigpending(&pending);
    // A signal stays pending only while blocked, so an unblocked SIGPIPE never shows here.
    return sigismember(&pending, SIGPIPE) == 1;
}

const bool kChildrenCanBeAsked = true;

std::vector<ChildState> ChildrenOfThisProcess() {
    std::vector<ChildState> children;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        // An exited child stays listed, in state Z, until it is waited for.
        if (auto child = ReadStat(std::stoi(name))) children.push_back(*child);
    }
    return children;
}

// Does not reap the child.
void KillChild(std::int64_t pid) { kill(static_cast<pid_t>(pid), SIGKILL); }

FILE* OpenCommandPipe(const std::string& command) { return popen(command.c_str(), "r"); }

// pclose also waits for the command to end.
void CloseCommandPipe(FILE* pipe) { pclose(pipe); }

LoadedLibrary::LoadedLibrary(const std::string& path)
    : handle_(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {}

LoadedLibrary::~LoadedLibrary() {
    if (handle_ != nullptr) dlclose(handle_);
}

void* LoadedLibrary::Symbol(const char* name) const {
    return handle_ != nullptr ? dlsym(handle_, name) : nullptr;
}

}  // namespace tessivo::test
