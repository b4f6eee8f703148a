// Under Wine. Wine starts a Linux program through CreateProcessW, but hands its parent neither a
// process handle nor a pipe it can read: a shell writes the tool's output to a file and then,
// once the tool has exited, a second file that says so.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "support/child_program.h"
#include "support/media_tools.h"
#include "support/test_support.h"

namespace tessivo::test {
namespace {

constexpr int kLongestToolSeconds = 240;

// Wine's own path conversions, exported by its kernel32; each result is on the process heap.
using UnixFileName = char*(CDECL*)(const WCHAR*);
using DosFileName = WCHAR*(CDECL*)(const char*);

template <typename Function>
Function WineFunction(const char* name) {
    FARPROC found = GetProcAddress(GetModuleHandleW(L"kernel32.dll"), name);
    return reinterpret_cast<Function>(reinterpret_cast<void*>(found));
}

std::string DosPath(const std::string& unixPath) {
    auto convert = WineFunction<DosFileName>("wine_get_dos_file_name");
    WCHAR* converted = convert != nullptr ? convert(unixPath.c_str()) : nullptr;
    if (converted == nullptr) return unixPath;
    const std::string path = Utf8Of(std::filesystem::path(converted));
    HeapFree(GetProcessHeap(), 0, converted);
    return path;
}

std::string ToolProgram(const std::string& name) {
    if (name == "mkvmerge") return TESSIVO_TOOL_MKVMERGE;
    if (name == "mkvextract") return TESSIVO_TOOL_MKVEXTRACT;
    return name == "ffprobe" ? TESSIVO_TOOL_FFPROBE : TESSIVO_TOOL_FFMPEG;
}

bool AwaitFile(const std::string& path, int seconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::error_code ignored;
    while (!std::filesystem::exists(PathOf(path), ignored)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace

// Configured as a Unix path or a Windows one.
const char* LibraryFfmpeg() {
    static const std::string path = DosPath(TESSIVO_TEST_FFMPEG);
    return path.c_str();
}

const char* LibraryFfmpegPath() { return LibraryFfmpeg(); }

std::string RunLibraryFfmpeg(const std::vector<std::string>& arguments) {
    ScratchDir scratch;
    const std::string output = scratch.File("output");
    std::vector<std::string> command{LibraryFfmpeg()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    ChildProgram ffmpeg(command, output);
    if (!ffmpeg.AwaitExit(kLongestToolSeconds)) return "";
    return ReadWholeFile(output);
}

std::string RunTool(const std::vector<std::string>& arguments) {
    ScratchDir scratch;
    const std::string output = scratch.File("output");
    const std::string exited = scratch.File("exited");
    const std::string script =
        R"(output=$1; exited=$2; shift 2; "$@" >"$output" 2>/dev/null; echo $? >"$exited")";
    std::vector<std::string> command{
        DosPath(TESSIVO_TOOL_SHELL), "-c", script, "sh", ToolPath(output), ToolPath(exited),
        ToolProgram(arguments.at(0))};
    command.insert(command.end(), arguments.begin() + 1, arguments.end());
    ChildProgram shell(command);
    if (!shell.started() || !AwaitFile(exited, kLongestToolSeconds)) return "";
    return ReadWholeFile(output);
}

std::string ToolPath(const std::string& path) {
    auto convert = WineFunction<UnixFileName>("wine_get_unix_file_name");
    const std::wstring wide = PathOf(path).wstring();
    char* converted = convert != nullptr ? convert(wide.c_str()) : nullptr;
    if (converted == nullptr) return path;
    const std::string unixPath = converted;
    HeapFree(GetProcessHeap(), 0, converted);
    return unixPath;
}

}  // namespace tessivo::test
