// Windows implementation of platform.h: CreatePipe, CreateProcessW with an explicit list of the
// handles the child inherits, WaitForSingleObject, TerminateProcess, WriteFile, CreateFileW and
// ReadFile.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cwchar>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "platform/argument_quoting.h"
#include "platform/platform.h"
#include "platform/system_refusal_win32.h"
#include "platform/win32_text.h"

namespace tessivo::platform {
namespace {

constexpr DWORD kPipeBytes = static_cast<DWORD>(kInputPipeBytes);
// A write larger than the pipe's room waits whole until the reader has taken it; in pieces of a
// quarter of the pipe the reader reads one while the next goes in. Under Wine that gave 5 to 30 %
// more frames per second into FFmpeg than whole frames (docs/PERFORMANCE.md). It also keeps every
// count within WriteFile's DWORD.
constexpr std::uint64_t kWritePieceBytes = kInputPipeBytes / 4;
// CreateProcessW takes at most 32767 characters, the terminating one included. Windows refuses a
// longer line, but Wine cuts it short, which could hand FFmpeg another output path than the host's.
constexpr std::size_t kLongestCommandLine = 32767;
// The exit code of a child ended by TerminateProcess; any code but 0 reads as a failure.
constexpr UINT kEndedByForceCode = 1;

HANDLE NativeOf(const Handle& handle) { return reinterpret_cast<HANDLE>(handle.native()); }
Handle HandleOf(HANDLE native) { return Handle(reinterpret_cast<std::intptr_t>(native)); }

// The child's standard output and error, and its input when it has no pipe. Inheritable, as
// every handle in a child's inherit list must be.
HANDLE OpenNullDevice() {
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    return CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       &inheritable, OPEN_EXISTING, 0, nullptr);
}

// Names the handles a child inherits. Without it, CreateProcessW would hand the child every
// inheritable handle of the host, the pipes of other running jobs among them, and a child that
// holds another job's read end keeps that job's writes blocked after its own FFmpeg has gone.
class InheritList {
public:
    // Allocates before any handle is opened, so that running out of memory leaks none.
    InheritList() {
        SIZE_T bytes = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &bytes);
        storage_.resize(bytes);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
        if (InitializeProcThreadAttributeList(list, 1, 0, &bytes)) list_ = list;
    }
    ~InheritList() {
        if (list_ != nullptr) DeleteProcThreadAttributeList(list_);
    }
    InheritList(const InheritList&) = delete;
    InheritList& operator=(const InheritList&) = delete;

    // The list refers to `handles`, which must outlive the process creation.
    bool Limit(HANDLE* handles, std::size_t count) {
        return list_ != nullptr &&
               UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                                         count * sizeof(HANDLE), nullptr, nullptr) != 0;
    }
    LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

private:
    std::vector<unsigned char> storage_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

// The pipe's read end is inheritable only while its own child is being created, so that a
// process the host starts by other means at any other moment cannot take it along.
class InheritableWhileSpawning {
public:
    explicit InheritableWhileSpawning(HANDLE handle)
        : handle_(handle),
          made_(SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT) != 0) {}
    ~InheritableWhileSpawning() {
        if (made_) SetHandleInformation(handle_, HANDLE_FLAG_INHERIT, 0);
    }
    InheritableWhileSpawning(const InheritableWhileSpawning&) = delete;
    InheritableWhileSpawning& operator=(const InheritableWhileSpawning&) = delete;
    bool made() const { return made_; }

private:
    HANDLE handle_;
    bool made_;
};

// The handles a child gets as its standard streams, each once in its inherit list.
struct ChildStreams {
    HANDLE input;
    HANDLE output;
    HANDLE error;
};

bool SpawnWithStreams(std::wstring& commandLine, const ChildStreams& streams, InheritList& inherit,
                      PROCESS_INFORMATION& info) {
    HANDLE handles[3] = {streams.output};
    std::size_t count = 1;
    for (HANDLE handle : {streams.input, streams.error}) {
        if (std::find(handles, handles + count, handle) == handles + count)
            handles[count++] = handle;
    }
    if (!inherit.Limit(handles, count)) return false;
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = streams.input;
    startup.StartupInfo.hStdOutput = streams.output;
    startup.StartupInfo.hStdError = streams.error;
    startup.lpAttributeList = inherit.get();
    return CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE,
                          CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                          &startup.StartupInfo, &info) != 0;
}

// CreateProcessW would read an empty program name as the start of the arguments.
bool NamesAProgram(std::string_view commandLine) {
    const std::vector<std::string> arguments = SplitCommandLine(commandLine);
    return !arguments.empty() && !arguments.front().empty();
}

bool SpawnFromLine(const SpawnRequest& request, HANDLE& process) {
    if (!NamesAProgram(request.commandLine)) return false;
    std::wstring commandLine;
    if (!Widen(request.commandLine, commandLine)) return false;
    if (commandLine.size() >= kLongestCommandLine) return false;
    InheritList inherit;
    HANDLE nullDevice = OpenNullDevice();
    if (nullDevice == INVALID_HANDLE_VALUE) return false;
    auto streamOf = [nullDevice](const Handle* handle) {
        return handle != nullptr ? NativeOf(*handle) : nullDevice;
    };
    const ChildStreams streams{streamOf(request.standardInput), streamOf(request.standardOutput),
                               streamOf(request.standardError)};
    PROCESS_INFORMATION info{};
    bool started = false;
    {
        InheritableWhileSpawning inheritableInput(streams.input);
        InheritableWhileSpawning inheritableOutput(streams.output);
        InheritableWhileSpawning inheritableError(streams.error);
        started = inheritableInput.made() && inheritableOutput.made() && inheritableError.made() &&
                  SpawnWithStreams(commandLine, streams, inherit, info);
    }
    ::CloseHandle(nullDevice);
    if (!started) return false;
    ::CloseHandle(info.hThread);
    process = info.hProcess;
    return true;
}

// The attempts at a free name for a temporary file before it is given up.
constexpr int kTemporaryNameAttempts = 100;

// A new file of a name of the library's own in the user's temporary folder, made with `access` and
// `flags`, or INVALID_HANDLE_VALUE. Names come from the process, a count and the clock: a taken
// one is tried again. GetTempFileNameW is not used: under Wine, beside other programs making
// temporary files, it was seen looking at one name for ever.
HANDLE CreateTemporaryFile(DWORD access, DWORD flags) {
    wchar_t folder[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
    if (length == 0 || length > MAX_PATH) return INVALID_HANDLE_VALUE;
    static std::atomic<unsigned> count{0};
    for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
        wchar_t name[MAX_PATH + 64];
        swprintf(name, MAX_PATH + 64, L"%lstessivo-%lx-%x-%llx.tmp", folder,
                 static_cast<unsigned long>(GetCurrentProcessId()), count.fetch_add(1),
                 static_cast<unsigned long long>(GetTickCount64()));
        const HANDLE file =
            CreateFileW(name, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        nullptr, CREATE_NEW, flags, nullptr);
        if (file != INVALID_HANDLE_VALUE) return file;
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
    }
    return INVALID_HANDLE_VALUE;
}

}  // namespace

bool CreateInputPipe(Pipe& pipe, SystemRefusal* why) {
    // Neither end is inheritable: SpawnProcess lends the read end to its one child.
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, nullptr, kPipeBytes)) {
        if (why != nullptr) *why = RefusalOfError(GetLastError());
        return false;
    }
    pipe.readEnd = HandleOf(readEnd);
    pipe.writeEnd = HandleOf(writeEnd);
    return true;
}

bool CreateOutputPipe(Pipe& pipe, SystemRefusal* why) {
    // As the input pipe: SpawnProcess lends the write end to its one child.
    return CreateInputPipe(pipe, why);
}

bool ReadFromPipe(const Handle& pipeReadEnd, void* buffer, std::uint32_t capacity,
                  std::uint32_t& bytesRead) {
    bytesRead = 0;
    if (!pipeReadEnd.isOpen()) return false;
    DWORD got = 0;
    // A writer's empty write reads as an empty read: only the broken pipe is the end.
    while (ReadFile(NativeOf(pipeReadEnd), buffer, capacity, &got, nullptr)) {
        if (got > 0) {
            bytesRead = got;
            return true;
        }
    }
    // The writer's end closed: the end of the pipe, as an empty read is for a file.
    return GetLastError() == ERROR_BROKEN_PIPE;
}

bool Handle::Close() noexcept {
    if (!isOpen_) return false;
    isOpen_ = false;
    return ::CloseHandle(reinterpret_cast<HANDLE>(native_)) != 0;
}

bool Process::Spawn(const SpawnRequest& request, SystemRefusal* why) {
    if (isStarted_) return false;
    HANDLE process = nullptr;
    try {
        if (!SpawnFromLine(request, process)) {
            // A line the library refused itself leaves no error of the system's.
            const DWORD error = GetLastError();
            if (why != nullptr) *why = RefusalOfError(error != 0 ? error : ERROR_FILE_NOT_FOUND);
            return false;
        }
    } catch (const std::bad_alloc&) {
        if (why != nullptr) *why = SystemRefusal{true, "out of memory"};
        return false;
    }
    native_ = reinterpret_cast<std::intptr_t>(process);
    isStarted_ = true;
    return true;
}

bool Process::WaitForExit(std::int32_t timeoutMs) {
    if (!isStarted_) return false;
    if (hasExited_) return true;
    HANDLE process = reinterpret_cast<HANDLE>(native_);
    const DWORD wait = timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs);
    if (WaitForSingleObject(process, wait) != WAIT_OBJECT_0) return false;
    DWORD exitCode = 1;
    hasExited_ = true;
    const bool known = GetExitCodeProcess(process, &exitCode) != 0;
    exitedWithZero_ = known && exitCode == 0;
    ending_ = known ? static_cast<std::int32_t>(exitCode & 0x7fffffff) : kEndingUnknown;
    return true;
}

// A console control event reaches only processes attached to the sender's console, and the
// child runs in a hidden console of its own (CREATE_NO_WINDOW): CTRL_C and CTRL_BREAK sent from
// the host reach nothing (under Wine the call fails with ERROR_INVALID_ACCESS), and under Wine
// even a CTRL_C sent from inside the child's console, after AttachConsole, left FFmpeg 4.1
// running. Attaching would also take the host off its own console for the moment. So there is
// nothing to ask with.
bool Process::Ask() { return false; }

bool Process::End() {
    if (!isStarted_ || WaitForExit(0)) return false;
    return TerminateProcess(reinterpret_cast<HANDLE>(native_), kEndedByForceCode) != 0;
}

// A Windows child needs no reaping: once its last handle is closed, nothing of it is left.
void Process::Release() noexcept {
    if (!isStarted_) return;
    ::CloseHandle(reinterpret_cast<HANDLE>(native_));
    isStarted_ = hasExited_ = exitedWithZero_ = false;
}

bool WriteAll(const Handle& handle, const void* bytes, std::uint64_t count) {
    if (!handle.isOpen()) return false;
    const char* next = static_cast<const char*>(bytes);
    std::uint64_t left = count;
    while (left > 0) {
        const auto piece = static_cast<DWORD>(std::min<std::uint64_t>(left, kWritePieceBytes));
        DWORD written = 0;
        // Once no process holds the read end any more, this fails (ERROR_NO_DATA or
        // ERROR_BROKEN_PIPE), also a write blocked on a full pipe: the library keeps no copy of
        // the read end, and the child's is the only one.
        if (!WriteFile(NativeOf(handle), next, piece, &written, nullptr) || written == 0) {
            return false;
        }
        next += written;
        left -= written;
    }
    return true;
}

// Windows pipes copy every write: nothing is lent, and the memory is free again at once.
PagesSent SendPages(const Handle& pipeWriteEnd, const void* bytes, std::uint64_t count) {
    PagesSent sent;
    sent.whole = WriteAll(pipeWriteEnd, bytes, count);
    return sent;
}

bool CanLendPages() { return false; }

// PeekNamedPipe would tell, but only on the read end, which the library does not keep; and with
// nothing lent there is nothing to ask.
bool UnreadPipeBytes(const Handle&, std::uint64_t&) { return false; }

bool PageMemory::Map(std::uint64_t bytes) {
    if (bytes_ != nullptr || bytes == 0 || bytes > SIZE_MAX) return false;
    void* pages =
        VirtualAlloc(nullptr, static_cast<SIZE_T>(bytes), MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (pages == nullptr) return false;
    bytes_ = static_cast<std::uint8_t*>(pages);
    size_ = bytes;
    return true;
}

void PageMemory::Unmap() noexcept {
    if (bytes_ != nullptr) VirtualFree(bytes_, 0, MEM_RELEASE);
    bytes_ = nullptr;
    size_ = 0;
}

bool OpenFileForReading(const std::string& path, Handle& file) {
    std::wstring widePath;
    try {
        if (!Widen(path, widePath) || widePath.empty()) return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
    HANDLE native = CreateFileW(widePath.c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (native == INVALID_HANDLE_VALUE) return false;
    file = HandleOf(native);
    return true;
}

bool ReadFromFile(const Handle& file, void* buffer, std::uint32_t capacity,
                  std::uint32_t& bytesRead) {
    bytesRead = 0;
    if (!file.isOpen()) return false;
    DWORD got = 0;
    if (!ReadFile(NativeOf(file), buffer, capacity, &got, nullptr)) return false;
    bytesRead = got;
    return true;
}

bool CreateMessageLog(Handle& log) {
    // Appending without FILE_WRITE_DATA makes every write land at the end, whatever position a
    // reader's offset reads have left the shared file object at.
    const HANDLE native = CreateTemporaryFile(GENERIC_READ | FILE_APPEND_DATA,
                                              FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE);
    if (native == INVALID_HANDLE_VALUE) return false;
    log = HandleOf(native);
    return true;
}

bool SizeOfFile(const Handle& file, std::uint64_t& size) {
    LARGE_INTEGER bytes{};
    if (!file.isOpen() || !GetFileSizeEx(NativeOf(file), &bytes)) return false;
    size = static_cast<std::uint64_t>(bytes.QuadPart);
    return true;
}

bool ReadFileAt(const Handle& file, std::uint64_t offset, void* buffer, std::uint32_t capacity,
                std::uint32_t& bytesRead) {
    bytesRead = 0;
    if (!file.isOpen()) return false;
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    if (!ReadFile(NativeOf(file), buffer, capacity, &got, &at)) {
        return GetLastError() == ERROR_HANDLE_EOF;
    }
    bytesRead = got;
    return true;
}

bool OpenFileForUpdating(const std::string& path, Handle& file) {
    std::wstring widePath;
    try {
        if (!Widen(path, widePath) || widePath.empty()) return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
    HANDLE native = CreateFileW(widePath.c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (native == INVALID_HANDLE_VALUE) return false;
    file = HandleOf(native);
    return true;
}

bool WriteFileAt(const Handle& file, std::uint64_t offset, const void* bytes, std::uint32_t count) {
    if (!file.isOpen()) return false;
    const auto* next = static_cast<const std::uint8_t*>(bytes);
    std::uint32_t left = count;
    while (left > 0) {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD wrote = 0;
        if (!WriteFile(NativeOf(file), next, left, &wrote, &at) || wrote == 0) return false;
        next += wrote;
        offset += wrote;
        left -= wrote;
    }
    return true;
}

bool CutFile(const Handle& file, std::uint64_t size) {
    if (!file.isOpen()) return false;
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    return SetFileInformationByHandle(NativeOf(file), FileEndOfFileInfo, &end, sizeof end) != 0;
}

// MoveFileExW replaces `to` in one step of the file system; WRITE_THROUGH returns once the
// rename itself is on the disk.
bool RenameOver(const std::string& from, const std::string& to) {
    std::wstring wideFrom;
    std::wstring wideTo;
    try {
        if (!Widen(from, wideFrom) || !Widen(to, wideTo) || wideFrom.empty() || wideTo.empty()) {
            return false;
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    return MoveFileExW(wideFrom.c_str(), wideTo.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool RemoveFile(const std::string& path) {
    std::wstring widePath;
    try {
        if (!Widen(path, widePath) || widePath.empty()) return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
    return DeleteFileW(widePath.c_str()) != 0;
}

// SetThreadDescription is missing from the Windows versions and Wine releases the library still
// starts on; a thread without a name works the same.
void NameThisThread(const char*) noexcept {}

}  // namespace tessivo::platform
