// Windows implementation of the checks of platform.h that tell, before a start, why it would
// fail: GetFileAttributesW, CreateFileW and FormatMessageW.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <atomic>
#include <new>
#include <string>

#include "platform/platform.h"
#include "platform/system_refusal_win32.h"
#include "platform/win32_text.h"

namespace tessivo::platform {
namespace {

// Tells before a start whether a program file or an output folder will do, and if not, why. Narrow
// paths go through Widen before a wide Windows call sees them. A failed call's error code becomes
// words in RefusalOfError, while a check's own finding goes through Refusal, which never marks a
// want of resources.
SystemRefusal Refusal(std::string words) { return SystemRefusal{false, std::move(words)}; }

// Only right straight after the failed call, since a later Windows call may replace the thread's
// error code.
SystemRefusal RefusalOfLastError() { return RefusalOfError(GetLastError()); }

// The colon counts too: "C:tool.exe" has no slash but still names a drive.
bool HasFolder(const std::string& path) { return path.find_first_of("/\\:") != std::string::npos; }

std::string ProbeFileName(const std::string& folder) {
    // Atomic, so that two threads checking at once get different names; the process id keeps
    // processes apart.
    static std::atomic<unsigned> counter{0};
    // An empty folder adds no separator, as a leading one would mean the root of the drive.
    std::string name = folder.empty() ? std::string() : folder + "\\";
    name += ".tessivo-write-check-" + std::to_string(GetCurrentProcessId()) + "-" +
            std::to_string(counter.fetch_add(1));
    return name;
}

}  // namespace

SystemRefusal RefusalOfError(std::uint32_t code) {
    wchar_t* words = nullptr;
    // The system allocates the buffer and stores its address in words, hence the cast and the
    // LocalFree below. Inserts are ignored because no arguments are passed for them.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&words), 0, nullptr);
    std::string text;
    if (length == 0 || !Narrow(std::wstring_view(words, length), text)) {
        text = "Windows error " + std::to_string(code);
    }
    if (words != nullptr) LocalFree(words);
    // The system's sentence ends with a line break.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
        text.pop_back();
    }
    const bool resources = code == ERROR_NOT_ENOUGH_MEMORY || code == ERROR_OUTOFMEMORY ||
                           code == ERROR_TOO_MANY_OPEN_FILES || code == ERROR_NO_SYSTEM_RESOURCES;
    return SystemRefusal{resources, std::move(text)};
}

bool CheckProgramFile(const std::string& path, SystemRefusal& why) {
    try {
        if (!HasFolder(path)) return true;
        std::wstring wide;
        if (!Widen(path, wide)) {
            why = Refusal("the path is not text Windows can read");
            return false;
        }
        const DWORD attributes = GetFileAttributesW(wide.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            why = RefusalOfLastError();
            return false;
        }
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            why = Refusal("it is a folder");
            return false;
        }
        // Whether the file can really run is not looked at: any existing file that is not a folder
        // passes.
        return true;
    } catch (const std::bad_alloc&) {
        why = SystemRefusal{true, "out of memory"};
        return false;
    }
}

bool CheckFolderWritable(const std::string& folder, SystemRefusal& why) {
    try {
        std::wstring wide;
        if (!Widen(ProbeFileName(folder), wide)) {
            why = Refusal("the path is not text Windows can read");
            return false;
        }
        // CREATE_NEW fails on a taken name, so no existing file is emptied or deleted. The probe
        // goes when its only handle closes.
        const HANDLE file =
            CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                        FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            why = RefusalOfLastError();
            return false;
        }
        CloseHandle(file);
        return true;
    } catch (const std::bad_alloc&) {
        why = SystemRefusal{true, "out of memory"};
        return false;
    }
}

bool NameExists(const std::string& path) {
    std::wstring wide;
    try {
        if (path.empty() || !Widen(path, wide)) return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
    // Folders count as well; any failure to read the attributes gives false.
    return GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace tessivo::platform
