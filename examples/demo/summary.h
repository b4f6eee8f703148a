// The closing report: the files written, as ffprobe reads them, and how the feeding went.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "feeding.h"
#include "tessivo/tessivo.h"

namespace demo {

struct WrittenFile {
    std::string path;
    std::string about;  // what the file is, in a few words
};

// One line per file: name, duration, size, streams, and `about`. A file ffprobe cannot read is
// said to be unreadable.
void PrintFiles(std::FILE* to, const std::string& ffprobe, const std::vector<WrittenFile>& files);

// "Video: 150 frames in 2.41 s (62.2 per second), 1.73 s blocked in writes".
void PrintFeedReport(std::FILE* to, const char* what, const char* units, const FeedReport& report);

// "Recorder: 150 frames accepted, 0 dropped, at most 4 queued, 0.02 s blocked; FFmpeg encoded
// 150 frames at 3.1x real time".
void PrintRecorderStats(std::FILE* to, const TessivoRecorderStats& stats);

// "1.9 MB", "961.6 kB", "512 B".
std::string ReadableSize(long long bytes);

}  // namespace demo
