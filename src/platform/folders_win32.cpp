// Windows implementation of the folder and file verbs of platform.h that the recorder's replay
// uses: CreateDirectoryW, FindFirstFileW, CreateFileW and GetFileAttributesExW.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <cwchar>
#include <new>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "platform/win32_text.h"

namespace tessivo::platform {
namespace {

bool WidePath(const std::string& path, std::wstring& wide) {
    return Widen(path, wide) && !wide.empty();
}

// The attempts at a free name before the folder is given up.
constexpr int kNameAttempts = 100;

}  // namespace

// A folder in the user's temporary folder inherits its access, which only the user and the
// system have. The name comes from the clock and the process: a taken one is tried again.
bool CreatePrivateFolder(std::string_view prefix, std::string& folder) {
    try {
        wchar_t temporary[MAX_PATH + 1];
        const DWORD length = GetTempPathW(MAX_PATH + 1, temporary);
        if (length == 0 || length > MAX_PATH) return false;
        std::wstring widePrefix;
        if (!Widen(prefix, widePrefix)) return false;
        ULONGLONG seed = GetTickCount64() ^ (ULONGLONG{GetCurrentProcessId()} << 32);
        for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
            seed = seed * 6364136223846793005ull + 1442695040888963407ull;
            wchar_t suffix[17];
            swprintf(suffix, 17, L"%016llx", seed);
            const std::wstring name = std::wstring(temporary) + widePrefix + suffix;
            if (CreateDirectoryW(name.c_str(), nullptr)) return Narrow(name, folder);
            if (GetLastError() != ERROR_ALREADY_EXISTS) return false;
        }
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool RemoveFolderAndFiles(const std::string& folder) {
    try {
        std::wstring wideFolder;
        if (!WidePath(folder, wideFolder)) return false;
        WIN32_FIND_DATAW found{};
        HANDLE search = FindFirstFileW((wideFolder + L"\\*").c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
                    DeleteFileW((wideFolder + L"\\" + found.cFileName).c_str());
                }
            } while (FindNextFileW(search, &found));
            FindClose(search);
        }
        return RemoveDirectoryW(wideFolder.c_str()) != 0;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool CreateFileForWriting(const std::string& path, Handle& file) {
    std::wstring widePath;
    try {
        if (!WidePath(path, widePath)) return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
    HANDLE native = CreateFileW(widePath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (native == INVALID_HANDLE_VALUE) return false;
    file = Handle(reinterpret_cast<std::intptr_t>(native));
    return true;
}

bool SizeOfNamedFile(const std::string& path, std::uint64_t& size) {
    std::wstring widePath;
    try {
        if (!WidePath(path, widePath)) return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
    WIN32_FILE_ATTRIBUTE_DATA attributes{};
    if (!GetFileAttributesExW(widePath.c_str(), GetFileExInfoStandard, &attributes) ||
        (attributes.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return false;
    }
    size = (std::uint64_t{attributes.nFileSizeHigh} << 32) | attributes.nFileSizeLow;
    return true;
}

}  // namespace tessivo::platform
