// A Matroska or WebM file's chapters as two readers see them: ffprobe (FFmpeg's demuxer) and
// MKVToolNix's mkvextract. Called once the library's children have exited, as ffprobe.h says.
#pragma once

#include <string>
#include <vector>

namespace tessivo::test {

struct ProbedChapter {
    double startSeconds = 0;
    double endSeconds = 0;
    std::string title;
};

// ffprobe -show_chapters; empty for a file without chapters or one it cannot read.
std::vector<ProbedChapter> ProbeChapters(const std::string& path);

struct ExtractedChapter {
    double startSeconds = 0;  // to the millisecond, as mkvextract's simple form gives it
    std::string name;
};

// mkvextract's chapters in its simple form; empty without chapters or MKVToolNix.
std::vector<ExtractedChapter> ExtractChapters(const std::string& path);

// Whether MKVToolNix is installed (an optional package of the build machine's).
bool MkvToolNixPresent();

// Whether mkvmerge identifies the file as a container it knows, without errors.
bool MkvmergeRecognizes(const std::string& path);

}  // namespace tessivo::test
