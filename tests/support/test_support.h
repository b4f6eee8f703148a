// Helpers shared by the test binaries: scratch folders, stand-in reports, the test process's
// own children and descriptors, and running a command to read its output. Paths and text are
// UTF-8 on every platform.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessivo::test {

// Path of the stand-in encoder program built with the tests.
std::string StandinPath();

// Path of a program built with the tests, from its path in the build tree.
std::string BuiltProgramPath(const std::string& buildPath);

// Sets an environment variable for this process and the children it starts from now on; call it
// with no other thread starting children.
void SetEnvironment(const std::string& name, const std::string& value);
std::string GetEnvironment(const std::string& name);
// Removes the variable, for this process and the children it starts from now on.
void UnsetEnvironment(const std::string& name);

// Sets TESSIVO_STANDIN_MODE for children started from now on.
void SetStandinMode(const std::string& mode);

// Puts folders in front of the program search path until the object goes.
class ScopedSearchPath {
public:
    explicit ScopedSearchPath(const std::vector<std::string>& folders);
    ~ScopedSearchPath();
    ScopedSearchPath(const ScopedSearchPath&) = delete;
    ScopedSearchPath& operator=(const ScopedSearchPath&) = delete;

private:
    std::string saved_;
};

// A UTF-8 path as the filesystem library takes it, and back.
std::filesystem::path PathOf(std::string_view utf8);
std::string Utf8Of(const std::filesystem::path& path);

// A fresh folder, removed with everything in it when the object goes.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string File(std::string_view name) const { return Utf8Of(path_ / PathOf(name)); }

private:
    std::filesystem::path path_;
};

// What the stand-in wrote, with its arguments decoded.
struct StandinReport {
    std::map<std::string, std::string> values;
    std::vector<std::string> arguments;
    std::uint64_t bytes() const { return std::stoull(values.at("bytes")); }
    const std::string& Value(const std::string& key) const { return values.at(key); }
};

// Looks at `condition` until it holds or `timeout` has passed; true when it held. For what the
// system finishes a little after the call that caused it (a thread leaving the task list, a file
// renamed by a child): never a fixed sleep, never a single look.
bool WaitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Waits until the report exists (up to `seconds`), then reads it.
std::optional<StandinReport> AwaitReport(const std::string& path, int seconds = 60);

std::uint64_t Fnv1a(const void* bytes, std::size_t count,
                    std::uint64_t hash = 14695981039346656037ull);
std::string HashText(std::uint64_t hash);

// The longest command line, in bytes of plain ASCII, that a child can be started with: Windows
// takes 32767 UTF-16 units, POSIX systems limit only each argument, to far more than tests use.
std::size_t LongestCommandLine();

// Handles the system makes the first time one of its own process-wide locks is contended, and
// keeps: a critical section's wait semaphore on Windows. None on POSIX.
int HandlesMadeOnContention();

// The calling process's open descriptors; on Windows, its open handles.
int CountOpenDescriptors();

// The buffer size of the pipe whose write end is `writeEnd` (a descriptor or a HANDLE).
std::int64_t PipeBufferBytes(std::intptr_t writeEnd);

// Whether the descriptor (or HANDLE) is open in this process: once it is not, the system may give
// its number to the next file opened.
bool IsDescriptorOpen(std::intptr_t native);

// Whether a SIGPIPE is pending for the calling thread; never on Windows, which has no such signal.
bool BrokenPipeSignalPending();

// Whether the library can ask a child to stop before it ends it by force: SIGINT on POSIX. On
// Windows the stop ladder goes from its deadline straight to force.
extern const bool kChildrenCanBeAsked;

struct ChildState {
    std::int64_t pid;
    char state;  // as in /proc/<pid>/stat: 'Z' for a zombie; Windows has none
};
std::vector<ChildState> ChildrenOfThisProcess();
// Ends a child at once, as SIGKILL or TerminateProcess do: it gets no chance to clean up.
void KillChild(std::int64_t pid);
int CountZombieChildren();
// Waits until every child of this process has exited (gone, or a zombie awaiting its reaper).
bool AwaitChildrenExited(int seconds = 60);

// Runs a shell command and returns its standard output.
std::string RunCommand(const std::string& command);

// One POSIX shell word that stands for exactly `text`.
std::string ShellQuote(std::string_view text);

std::string ReadWholeFile(const std::string& path);

// Path of the Tessivo shared library this build made.
std::string BuiltLibraryPath();

// A shared library loaded from a path of the test's choosing (a copy of Tessivo's, say), so that
// the library's own file is that copy; unloaded when the object goes.
class LoadedLibrary {
public:
    explicit LoadedLibrary(const std::string& path);
    ~LoadedLibrary();
    LoadedLibrary(const LoadedLibrary&) = delete;
    LoadedLibrary& operator=(const LoadedLibrary&) = delete;

    bool loaded() const { return handle_ != nullptr; }
    // The exported function's address, or null.
    void* Symbol(const char* name) const;

private:
    void* handle_ = nullptr;
};

}  // namespace tessivo::test
