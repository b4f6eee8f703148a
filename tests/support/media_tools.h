// The FFmpeg the library is told to start in the end-to-end tests, and the build machine's own
// ffmpeg and ffprobe, the tools that make the tests' inputs and read back what FFmpeg wrote.
// On Linux they are one program. A Windows build run under Wine hands the library a Windows
// ffmpeg.exe, while the tools stay the Linux programs, which read Unix paths.
#pragma once

#include <string>
#include <vector>

namespace tessivo::test {

// The library's FFmpeg by the name a host would pass: "ffmpeg" on Linux, found on PATH; on
// Windows the full path of ffmpeg.exe.
const char* LibraryFfmpeg();
// The library's FFmpeg by its full path.
const char* LibraryFfmpegPath();

// Runs the library's FFmpeg with `arguments` and returns its standard output.
std::string RunLibraryFfmpeg(const std::vector<std::string>& arguments);

// Runs the tool named by arguments[0], "ffmpeg", "ffprobe", or MKVToolNix's "mkvmerge" or
// "mkvextract", with the other arguments, and returns its standard output once it has exited.
std::string RunTool(const std::vector<std::string>& arguments);

// A path of the tests (UTF-8) as the tools read it.
std::string ToolPath(const std::string& path);

}  // namespace tessivo::test
