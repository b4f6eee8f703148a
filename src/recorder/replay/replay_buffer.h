// The recorder's instant replay. FFmpeg's segment muxer, one more output of the recording's tee,
// writes the recording as short MPEG-TS files into a private folder of the library's own, each
// starting at a keyframe, reusing a fixed number of file names in turn, and lists the finished
// ones with their times. A save copies the files that hold the last seconds, and the part of the
// file being written that is whole, into one transport stream (which joins byte for byte), and a
// one-shot FFmpeg copies that into the host's file.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessivo {

inline constexpr std::int32_t kLongestReplaySeconds = 86'400;
inline constexpr std::int32_t kMostReplayFiles = 1'000'000;

struct ReplayBuffer {
    std::string folder;
    std::string executablePath;
    std::int32_t seconds = 0;
    std::int32_t segmentFiles = 0;
    // One save at a time: each writes the same file in the folder.
    std::mutex saving;
};

// The file names FFmpeg reuses in turn: enough for twice the seconds in segments of one keyframe
// interval (a keyframe the encoder adds on its own may cut one short), the one being written, the
// one written next, and a margin. 64-bit: a long replay at short intervals may not fit the limit.
std::int64_t ReplaySegmentFiles(std::int32_t seconds, std::int32_t keyframeIntervalMs);

// FFmpeg's names in the folder: the segments' pattern ('%' of the folder doubled), and the list.
std::string ReplaySegmentPattern(std::string_view folder);
std::string ReplayListPath(std::string_view folder);

// One finished file as the segment muxer lists it ("replay7.ts,12.040000,13.040000"): its number
// and the recording's times of its start (its first keyframe) and end, in seconds.
struct KeptSegment {
    std::int32_t index = 0;
    double start = 0;
    double end = 0;
};

// The list's entries, oldest first; a line of another form is skipped.
std::vector<KeptSegment> ParseReplayList(std::string_view list);

// The file being written, as far as it is whole, in the recording's seconds.
struct OpenSegment {
    double earliest = 0;
    double latest = 0;
};

// What a save copies: finished files (oldest first), then, when `withOpen`, the whole part of
// the one being written.
struct ReplayChoice {
    std::vector<std::int32_t> finished;
    bool withOpen = false;
};

// The files whose span, from the first one's keyframe to the latest time kept, holds `seconds`,
// starting from the latest keyframe that does, or from the oldest file that may be read (never the
// one being written over next). `open` is the file after the newest listed one, when it has whole
// packets of this round of names. Nothing before the first packet is kept.
std::optional<ReplayChoice> ChooseReplaySegments(const std::vector<KeptSegment>& list,
                                                 std::int32_t segmentFiles,
                                                 std::optional<OpenSegment> open,
                                                 std::int32_t seconds);

// The number of the file being written after the list's newest entry.
std::int32_t OpenSegmentIndex(const std::vector<KeptSegment>& list, std::int32_t segmentFiles);

// Writes the kept seconds into `outputPath`: true once FFmpeg has made the file. False before any
// packet is kept, when a kept file cannot be read or the folder written, and when FFmpeg fails.
// Throws std::bad_alloc.
bool SaveReplay(ReplayBuffer& replay, std::string_view outputPath, bool indexBeforeMedia);

}  // namespace tessivo
