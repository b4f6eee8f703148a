// Where the library looks for an FFmpeg program when the host names none.
#pragma once

#include <string>

namespace tessivo {

// The environment variable that names the FFmpeg program to use.
inline constexpr const char* kFFmpegVariable = "TESSIVO_FFMPEG";

// The first of: the program TESSIVO_FFMPEG names, ffmpeg (ffmpeg.exe) in the folder of the
// library's own file, ffmpeg on the program search path. False when none of them is a program
// file. Throws std::bad_alloc.
bool FindFFmpeg(std::string& path);

}  // namespace tessivo
