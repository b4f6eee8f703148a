/*
 * Formats the closing figures of a run as text lines on a stream that the caller passes in. File
 * facts are read through ProbeMedia at the moment of printing, while the feed and recorder lines
 * only turn counters handed in by the caller into readable units. The unnamed helpers build pieces
 * of a line as strings. Nothing is kept between calls, so the printers work in any order.
 */
#include "summary.h"

#include <filesystem>

#include "media_probe.h"

namespace demo {
namespace {

double Seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

// Joins the streams in their given order, with the frame size for video only, as in "h264 1280x720
// + aac". No streams give an empty string.
std::string DescribeStreams(const std::vector<StreamInfo>& streams) {
    std::string text;
    for (const auto& stream : streams) {
        if (!text.empty()) text += " + ";
        text += stream.codec;
        if (stream.type == "video") {
            text += ' ';
            text += std::to_string(stream.width);
            text += 'x';
            text += std::to_string(stream.height);
        }
    }
    return text;
}

// FFmpeg's own figures; -1 where its progress report did not give them.
std::string EncoderFigures(const TessivoRecorderStats& stats) {
    if (stats.encodedFrames < 0) return "FFmpeg reported no frame count";
    char text[96];
    int length = std::snprintf(text, sizeof text, "FFmpeg encoded %lld frames",
                               static_cast<long long>(stats.encodedFrames));
    if (stats.encoderSpeedPermille >= 0) {
        // Continues at the NUL that ended the first part, which has at most 41 characters, so
        // `length` stays inside the buffer. A speed of 3100 prints as 3.1x.
        std::snprintf(text + length, sizeof text - static_cast<std::size_t>(length),
                      " at %.1fx real time", stats.encoderSpeedPermille / 1000.0);
    }
    return text;
}

}  // namespace

// Units are decimal and stop at MB: 961600 gives "961.6 kB", 2500000000 gives "2500.0 MB".
std::string ReadableSize(long long bytes) {
    char text[32];
    if (bytes < 1000) {
        std::snprintf(text, sizeof text, "%lld B", bytes);
    } else if (bytes < 1000 * 1000) {
        std::snprintf(text, sizeof text, "%.1f kB", bytes / 1e3);
    } else {
        std::snprintf(text, sizeof text, "%.1f MB", bytes / 1e6);
    }
    return text;
}

void PrintFiles(std::FILE* to, const std::string& ffprobe, const std::vector<WrittenFile>& files) {
    for (const auto& file : files) {
        const std::string name = std::filesystem::path(file.path).filename().string();
        const auto media = ProbeMedia(ffprobe, file.path);
        if (!media) {
            std::fprintf(to, "  %-14s not readable by %s\n", name.c_str(), ffprobe.c_str());
            continue;
        }
        // Left empty when there is no duration to show; the padded column is still printed, so the
        // later ones line up.
        char duration[32] = "";
        // FFmpeg gives a still image the duration of one frame.
        if (media->durationSeconds && media->formatName != "image2") {
            std::snprintf(duration, sizeof duration, "%.2f s", *media->durationSeconds);
        }
        std::fprintf(to, "  %-14s %9s %9s  %-22s %s\n", name.c_str(), duration,
                     media->sizeBytes ? ReadableSize(*media->sizeBytes).c_str() : "",
                     DescribeStreams(media->streams).c_str(), file.about.c_str());
    }
}

void PrintFeedReport(std::FILE* to, const char* what, const char* units, const FeedReport& report) {
    const double elapsed = Seconds(report.elapsed);
    // An elapsed time of zero reports a rate of 0.0 instead of dividing by it.
    std::fprintf(to, "%s: %d %s in %.2f s (%.1f per second), %.2f s of it blocked in writes\n",
                 what, report.written, units, elapsed, elapsed > 0 ? report.written / elapsed : 0.0,
                 Seconds(report.blocked));
}

void PrintRecorderStats(std::FILE* to, const TessivoRecorderStats& stats) {
    std::fprintf(to,
                 "Recorder: %lld frames accepted, %lld dropped, at most %d queued, %.2f s blocked; "
                 "%s\n",
                 static_cast<long long>(stats.videoFramesAccepted),
                 static_cast<long long>(stats.videoFramesDropped), stats.maxQueuedFrames,
                 stats.blockedMicroseconds / 1e6, EncoderFigures(stats).c_str());
}

}  // namespace demo
