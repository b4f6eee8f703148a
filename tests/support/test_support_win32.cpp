#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
// After windows.h:
#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "support/test_support.h"
#include "support/test_support_platform.h"

namespace tessivo::test {
namespace {

std::wstring Wide(const std::string& utf8) { return PathOf(utf8).wstring(); }

std::string Utf8(const std::wstring& wide) { return Utf8Of(std::filesystem::path(wide)); }

std::filesystem::path ThisProgram() {
    std::wstring name(MAX_PATH, L'\0');
    for (;;) {
        DWORD length = GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
        if (length < name.size()) return name.substr(0, length);
        name.resize(name.size() * 2);
    }
}

// Wine hands out the lowest free handle value first, so every handle of a test process lies
// far below this bound.
int CountHandlesByProbing() {
    constexpr ULONG_PTR kLastProbedValue = 1 << 16;
    int count = 0;
    for (ULONG_PTR value = 4; value <= kLastProbedValue; value += 4) {
        DWORD flags = 0;
        count += GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags) != 0;
    }
    return count;
}

}  // namespace

// The test programs are built side by side. A build path is the build machine's, which a program
// run under Wine could not open as it is.
std::string BuiltProgramPath(const std::string& buildPath) {
    return Utf8Of(ThisProgram().parent_path() / PathOf(buildPath).filename());
}

std::string StandinPath() { return BuiltProgramPath(TESSIVO_STANDIN_PATH); }

// The process environment, which CreateProcessW hands to children, not the C runtime's copy.
void SetEnvironment(const std::string& name, const std::string& value) {
    SetEnvironmentVariableW(Wide(name).c_str(), Wide(value).c_str());
}

void UnsetEnvironment(const std::string& name) {
    SetEnvironmentVariableW(Wide(name).c_str(), nullptr);
}

std::string GetEnvironment(const std::string& name) {
    const std::wstring wideName = Wide(name);
    DWORD size = GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
    if (size == 0) return "";
    std::wstring value(size, L'\0');
    value.resize(GetEnvironmentVariableW(wideName.c_str(), value.data(), size));
    return Utf8(value);
}

std::filesystem::path MakeScratchFolder() {
    static std::atomic<unsigned> made{0};
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    const std::string prefix = "tessivo-test-" + std::to_string(GetCurrentProcessId()) + "-";
    for (;;) {
        std::filesystem::path folder = base / (prefix + std::to_string(made++));
        if (std::filesystem::create_directory(folder)) return folder;
    }
}

std::size_t LongestCommandLine() { return 32767; }

// The C runtime's heap and stream locks are critical sections, each of which may make its semaphore
// once.
int HandlesMadeOnContention() { return 2; }

std::int64_t PipeBufferBytes(std::intptr_t writeEnd) {
    DWORD outBytes = 0;
    DWORD inBytes = 0;
    if (!GetNamedPipeInfo(reinterpret_cast<HANDLE>(writeEnd), nullptr, &outBytes, &inBytes,
                          nullptr)) {
        return -1;
    }
    return std::max(outBytes, inBytes);
}

bool IsDescriptorOpen(std::intptr_t native) {
    DWORD flags = 0;
    return GetHandleInformation(reinterpret_cast<HANDLE>(native), &flags) != 0;
}

// Wine answers GetProcessHandleCount with 0, which no live Windows process has, and its wine
// server fails when asked for the system's handle list while processes come and go; there the
// process's own handle values are probed instead.
int CountOpenDescriptors() {
    DWORD count = 0;
    if (GetProcessHandleCount(GetCurrentProcess(), &count) && count > 0) {
        return static_cast<int>(count);
    }
    return CountHandlesByProbing();
}

bool BrokenPipeSignalPending() { return false; }

// Exited processes leave the snapshot: a Windows child needs no reaping.
namespace {

std::uint64_t CreationTimeOf(HANDLE process) {
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
    return (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

// A snapshot names a process's parent by its id only, and ids are soon given again (under Wine
// at once): a process that names our id but was created before us is another's orphan.
bool CreatedAfterThisProcess(DWORD processId) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
    if (process == nullptr) return false;
    const bool after = CreationTimeOf(process) >= CreationTimeOf(GetCurrentProcess());
    CloseHandle(process);
    return after;
}

}  // namespace

const bool kChildrenCanBeAsked = false;

std::vector<ChildState> ChildrenOfThisProcess() {
    std::vector<ChildState> children;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return children;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more;
         more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ParentProcessID == GetCurrentProcessId() &&
            CreatedAfterThisProcess(entry.th32ProcessID)) {
            children.push_back(ChildState{entry.th32ProcessID, 'R'});
        }
    }
    CloseHandle(snapshot);
    return children;
}

void KillChild(std::int64_t pid) {
    HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr) return;
    TerminateProcess(process, 1);
    CloseHandle(process);
}

FILE* OpenCommandPipe(const std::string& command) { return _wpopen(Wide(command).c_str(), L"rb"); }

void CloseCommandPipe(FILE* pipe) { _pclose(pipe); }

LoadedLibrary::LoadedLibrary(const std::string& path)
    : handle_(LoadLibraryW(PathOf(path).wstring().c_str())) {}

LoadedLibrary::~LoadedLibrary() {
    if (handle_ != nullptr) FreeLibrary(static_cast<HMODULE>(handle_));
}

void* LoadedLibrary::Symbol(const char* name) const {
    if (handle_ == nullptr) return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}

}  // namespace tessivo::test
