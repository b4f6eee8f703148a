/*
 * Starts a program with CreateProcessW from a command line quoted word by word, and keeps its
 * process handle until the destructor. That open handle also keeps the process id from being given
 * to another process in the meantime. A process_ of 0 means there is nothing to wait for or kill,
 * even if started_ is true. Orphans are found by scanning snapshots of the running processes for
 * the parent's id and comparing creation times.
 */
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
// After windows.h:
#include <tlhelp32.h>

#include <chrono>
#include <thread>

#include "support/child_program.h"
#include "support/test_support.h"

namespace tessivo::test {
namespace {

std::wstring Wide(const std::string& utf8) { return PathOf(utf8).wstring(); }

// One argument as the C runtime's command-line rules read it back: backslashes are doubled only
// before a quote, and a quote is escaped.
std::wstring QuotedArgument(const std::wstring& argument) {
    // An empty argument needs its quotes, or it would vanish from the command line.
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        return argument;
    }
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // The character after a run of backslashes decides how many are written: before a quote, 1
        // becomes 3, two that read back as one and one that escapes the quote; before a letter, 1
        // stays 1.
        quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    // The closing quote comes next, so a trailing run is doubled: a single backslash at the end
    // would escape that quote and join the argument to the next.
    quoted.append(backslashes * 2, L'\\');
    return quoted + L"\"";
}

HANDLE OpenInheritable(const std::string& path, bool forWriting) {
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    const std::wstring name = path.empty() ? L"NUL" : Wide(path);
    // Sharing is wide open so that a test can read or delete the file while the program still has
    // it open. A named output is created or emptied, while NUL is opened as an existing device.
    return CreateFileW(name.c_str(), forWriting ? GENERIC_WRITE : GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inheritable,
                       forWriting && !path.empty() ? CREATE_ALWAYS : OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

std::uint64_t CreationTimeOf(HANDLE process) {
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
    // Both halves form one number, so that two times compare directly. The 0 of a failed query,
    // taken as the parent's time, rules out no candidate.
    return (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

// Process ids are soon given again: a process that names `parent` but was created before it is
// another's.
bool IsLiveChildOf(DWORD processId, std::uint64_t parentCreatedAt) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
    if (process == nullptr) return false;
    DWORD code = 0;
    // A process object outlives its process while a handle to it is open, so being able to open it
    // does not prove that it runs; the exit code does.
    const bool live = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE &&
                      CreationTimeOf(process) >= parentCreatedAt;
    CloseHandle(process);
    return live;
}

bool HasLiveChildren(std::int64_t parentId, std::uint64_t parentCreatedAt) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    // Without a snapshot nothing is known; true makes the caller go on polling instead of
    // reporting that the orphans are gone.
    if (snapshot == INVALID_HANDLE_VALUE) return true;
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless the size is filled in first.
    entry.dwSize = sizeof entry;
    bool found = false;
    for (BOOL more = Process32FirstW(snapshot, &entry); more && !found;
         more = Process32NextW(snapshot, &entry)) {
        found = entry.th32ParentProcessID == static_cast<DWORD>(parentId) &&
                IsLiveChildOf(entry.th32ProcessID, parentCreatedAt);
    }
    CloseHandle(snapshot);
    return found;
}

}  // namespace

// Under Wine a Linux program can be started too; Wine then hands back no process handle, so such
// a program can be neither waited for nor killed.
ChildProgram::ChildProgram(const std::vector<std::string>& arguments, const std::string& outputPath,
                           const std::string& errorPath) {
    std::wstring commandLine;
    for (const std::string& argument : arguments) {
        if (!commandLine.empty()) commandLine += L' ';
        commandLine += QuotedArgument(Wide(argument));
    }
    HANDLE input = OpenInheritable("", false);
    HANDLE output = OpenInheritable(outputPath, true);
    HANDLE error = OpenInheritable(errorPath, true);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = output;
    startup.hStdError = error;
    PROCESS_INFORMATION info{};
    // CreateProcessW may write into the command line, so it gets the string's own buffer.
    // Inheritance has to be on for the child to receive the three standard handles.
    started_ = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                              nullptr, nullptr, &startup, &info) != 0;
    // The child holds its own copies; these are closed whether or not it started, so that the test
    // does not keep the files open.
    for (HANDLE handle : {input, output, error}) {
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
    if (!started_) return;
    if (info.hThread != nullptr) CloseHandle(info.hThread);
    process_ = reinterpret_cast<std::intptr_t>(info.hProcess);
    id_ = info.dwProcessId;
    if (info.hProcess != nullptr) createdAt_ = CreationTimeOf(info.hProcess);
}

ChildProgram::~ChildProgram() {
    if (process_ == 0) return;
    HANDLE process = reinterpret_cast<HANDLE>(process_);
    if (!exited_) {
        TerminateProcess(process, 1);
        // TerminateProcess only begins the end; the wait makes sure the process is gone before the
        // destructor returns.
        WaitForSingleObject(process, INFINITE);
    }
    CloseHandle(process);
}

bool ChildProgram::AwaitExit(int seconds) {
    if (process_ == 0) return false;
    HANDLE process = reinterpret_cast<HANDLE>(process_);
    if (!exited_) {
        // A timeout leaves exited_ false, so a later call can wait again.
        if (WaitForSingleObject(process, static_cast<DWORD>(seconds) * 1000) != WAIT_OBJECT_0) {
            return false;
        }
        DWORD code = 0;
        GetExitCodeProcess(process, &code);
        exited_ = true;
        exitCode_ = static_cast<int>(code);
    }
    return true;
}

void ChildProgram::Kill() {
    // The 1 becomes the program's exit code, which AwaitExit then stores.
    if (process_ != 0 && !exited_) TerminateProcess(reinterpret_cast<HANDLE>(process_), 1);
}

// A Windows child keeps its parent's id as its parent, also once the parent has gone.
bool ChildProgram::AwaitOrphansExited(int seconds) {
    if (process_ == 0) return false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // Matches direct children only: a grandchild carries the id of its own parent, not this one.
    while (HasLiveChildren(id_, createdAt_)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace tessivo::test
