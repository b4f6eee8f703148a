#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
// After windows.h:
#include <io.h>
#include <shellapi.h>
#include <stdio.h>

#include <algorithm>

#include "standin/standin_platform.h"

namespace tessivo::standin {
namespace {

std::string Utf8(const wchar_t* wide) {
    int bytes = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (bytes <= 1) return {};
    std::string text(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), bytes, nullptr, nullptr);
    text.pop_back();  // the terminating NUL
    return text;
}

HANDLE StandardHandle(int stream) {
    const DWORD ids[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    return GetStdHandle(ids[stream]);
}

}  // namespace

// The parent's command line read back by the rules every Windows program uses, rather than the
// C runtime's narrow argv, which loses what the ANSI code page cannot hold.
std::vector<std::string> Arguments(int, char**) {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    if (wide == nullptr) return arguments;
    for (int i = 0; i < count; ++i) arguments.push_back(Utf8(wide[i]));
    LocalFree(wide);
    return arguments;
}

std::string OpenDescriptors() {
    std::string list;
    for (int fd = 0; fd < _getmaxstdio(); ++fd) {
        if (_get_osfhandle(fd) == -1) continue;
        list += (list.empty() ? "" : ",") + std::to_string(fd);
    }
    return list;
}

// NUL is a character device that is not a console; there is no other such device a test gives.
const char* StandardStreamKind(int stream) {
    HANDLE handle = StandardHandle(stream);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return "closed";
    DWORD type = GetFileType(handle);
    DWORD consoleMode = 0;
    if (type == FILE_TYPE_PIPE) return "pipe";
    if (type == FILE_TYPE_DISK) return "file";
    if (type == FILE_TYPE_CHAR && !GetConsoleMode(handle, &consoleMode)) return "null";
    return type == FILE_TYPE_UNKNOWN ? "closed" : "other";
}

std::size_t ReadStandardInput(unsigned char* buffer, std::size_t capacity) {
    DWORD got = 0;
    DWORD asked = static_cast<DWORD>(std::min<std::size_t>(capacity, 1u << 30));
    if (!ReadFile(StandardHandle(0), buffer, asked, &got, nullptr)) return 0;
    return got;
}

// Descriptor 0 wraps the standard input handle: closing it closes the handle.
void CloseStandardInput() {
    _close(0);
    SetStdHandle(STD_INPUT_HANDLE, nullptr);
}

void WriteStandardError(const std::string& text) {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), text.data(), static_cast<DWORD>(text.size()),
              &written, nullptr);
}

bool WriteStandardOutput(const unsigned char* bytes, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        DWORD written = 0;
        const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(count - done, 1u << 20));
        if (!WriteFile(StandardHandle(1), bytes + done, piece, &written, nullptr) || written == 0) {
            return false;
        }
        done += written;
    }
    return true;
}

SignalState SignalsAtStart() { return {"none", "none", "none"}; }

void CatchInterrupt(bool) {}

bool Interrupted() { return false; }

}  // namespace tessivo::standin
