// Windows implementation of platform.h's environment and program files:
// GetEnvironmentVariableW, GetModuleFileNameW and GetFileAttributesW.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "platform/win32_text.h"

namespace tessivo::platform {
namespace {

// A path of up to 32767 wide characters, the longest Windows has.
constexpr DWORD kLongestPath = 32768;

bool ReadWideEnvironment(const wchar_t* name, std::wstring& value) {
    value.assign(kLongestPath, L'\0');
    // A length of 0 is returned both for an unset variable and for an empty one, and only the last
    // error tells them apart. It is cleared first so that an older ERROR_ENVVAR_NOT_FOUND cannot
    // make an empty variable look unset.
    SetLastError(ERROR_SUCCESS);
    const DWORD length = GetEnvironmentVariableW(name, value.data(), kLongestPath);
    if (length == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return false;
    // When the buffer is too small the call returns the size it needs instead of the length
    // written, so from 32768 upward the buffer holds no usable value.
    if (length >= kLongestPath) return false;
    value.resize(length);
    return true;
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

}  // namespace

bool ReadEnvironment(const char* name, std::string& value) {
    std::wstring wideName;
    std::wstring wideValue;
    // False therefore also covers a name or value that could not be converted, not just a variable
    // that is not set.
    return Widen(name, wideName) && ReadWideEnvironment(wideName.c_str(), wideValue) &&
           Narrow(wideValue, value);
}

bool LibraryFilePath(std::string& path) {
    // The handle is borrowed: with the UNCHANGED_REFCOUNT flag no reference is taken, so it must
    // not be passed to FreeLibrary.
    HMODULE module = nullptr;
    // Any function of the library tells which module it is: Tessivo.dll, or the program that
    // links its objects.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&LibraryFilePath), &module)) {
        return false;
    }
    std::wstring wide(kLongestPath, L'\0');
    const DWORD length = GetModuleFileNameW(module, wide.data(), kLongestPath);
    // A path that does not fit is cut off and reported with the full buffer size, so a length
    // equal to the capacity counts as failure.
    if (length == 0 || length >= kLongestPath) return false;
    wide.resize(length);
    return Narrow(wide, path);
}

std::string ProgramFileName(std::string_view name) {
    std::string file(name);
    file += ".exe";
    return file;
}

// Entries may stand in double quotes, which the system's own search strips.
std::vector<std::string> SearchPathFolders() {
    std::vector<std::string> folders;
    std::string list;
    if (!ReadEnvironment("PATH", list)) return folders;
    for (std::size_t start = 0; start <= list.size();) {
        std::size_t end = list.find(';', start);
        if (end == std::string::npos) end = list.size();
        std::string folder = list.substr(start, end - start);
        // The size test keeps a lone quote from serving as both the opening and the closing one,
        // which would make `size() - 2` wrap around. An entry of "C:\Tools" in quotes has 10
        // characters, and the 8 from index 1 are kept.
        if (folder.size() >= 2 && folder.front() == '"' && folder.back() == '"') {
            folder = folder.substr(1, folder.size() - 2);
        }
        // This test comes after the quotes are stripped, so an entry of just two quotes is dropped
        // as well.
        if (!folder.empty()) folders.push_back(std::move(folder));
        start = end + 1;
    }
    return folders;
}

std::string JoinPath(std::string_view folder, std::string_view name) {
    std::string path(folder);
    // Either separator counts as present, so "C:/Tools/" gets no backslash added.
    if (!path.empty() && !IsSeparator(path.back())) path += '\\';
    path += name;
    return path;
}

std::string FolderOf(std::string_view path) {
    const std::size_t separator = path.find_last_of("\\/");
    if (separator == std::string_view::npos) return {};
    return std::string(path.substr(0, separator));
}

bool IsProgramFile(const std::string& path) {
    std::wstring wide;
    if (path.empty() || !Widen(path, wide)) return false;
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    // Failure is reported as a special attribute value, which is ruled out before the folder bit
    // is read. Neither the extension nor execute rights are examined.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace tessivo::platform
