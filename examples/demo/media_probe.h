// What ffprobe reads in a written file: its streams and its duration.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace demo {

struct StreamInfo {
    std::string type;   // "video", "audio", ...
    std::string codec;  // "h264", "aac", "mjpeg", ...
    int width = 0;
    int height = 0;
};

struct MediaInfo {
    std::string formatName;  // "mov,mp4,m4a,3gp,3g2,mj2", "wav", "image2", ...
    std::optional<double> durationSeconds;
    std::optional<long long> sizeBytes;
    std::vector<StreamInfo> streams;
};

// Nothing when ffprobe cannot be run or cannot read the file.
std::optional<MediaInfo> ProbeMedia(const std::string& ffprobe, const std::string& path);

// The ffprobe beside the given FFmpeg: in the same folder when the path names a folder and an
// ffprobe is there, otherwise "ffprobe" from PATH.
std::string FfprobeBeside(const std::string& ffmpeg);

}  // namespace demo
