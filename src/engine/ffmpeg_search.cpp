/*
 * Tries three places in turn and stops at the first that holds a program file. Each try writes the
 * result only when it succeeds, so a failed search leaves the caller's string as it was.
 */
#include "engine/ffmpeg_search.h"

#include "platform/platform.h"

namespace tessivo {
namespace {

// A variable that names something other than a program file is no error: the search goes on to the
// next place.
bool FromVariable(std::string& path) {
    std::string named;
    if (!platform::ReadEnvironment(kFFmpegVariable, named) || !platform::IsProgramFile(named)) {
        return false;
    }
    path = std::move(named);
    return true;
}

// A program shipped beside the library, as an application bundles both in one folder.
bool BesideLibrary(const std::string& program, std::string& path) {
    std::string library;
    if (!platform::LibraryFilePath(library)) return false;
    const std::string folder = platform::FolderOf(library);
    if (folder.empty()) return false;
    std::string candidate = platform::JoinPath(folder, program);
    if (!platform::IsProgramFile(candidate)) return false;
    path = std::move(candidate);
    return true;
}

// Folders are tried in the order the platform lists them, so the first match wins.
bool OnSearchPath(const std::string& program, std::string& path) {
    for (const std::string& folder : platform::SearchPathFolders()) {
        std::string candidate = platform::JoinPath(folder, program);
        if (platform::IsProgramFile(candidate)) {
            path = std::move(candidate);
            return true;
        }
    }
    return false;
}

}  // namespace

bool FindFFmpeg(std::string& path) {
    const std::string program = platform::ProgramFileName("ffmpeg");
    // The variable gives a whole path, so it alone does not need the program's name.
    return FromVariable(path) || BesideLibrary(program, path) || OnSearchPath(program, path);
}

}  // namespace tessivo
