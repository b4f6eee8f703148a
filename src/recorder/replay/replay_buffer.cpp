/*
 * Turns the last seconds of a running recording, kept as numbered transport stream files whose
 * names are reused in rounds, into one output file. SaveReplay drives it under the buffer's lock:
 * it reads the list of finished files, works out from the newest entry which file is being
 * written, reads that one into memory and picks the files that reach back far enough. The picked
 * bytes are joined in a temporary file, which a separate run of the replay's executable turns into
 * the output. Writing goes on meanwhile, so the choice stops before names about to be reused.
 */
#include "recorder/replay/replay_buffer.h"

#include <charconv>
#include <cstdlib>
#include <span>

#include "engine/encoder_job.h"
#include "engine/launcher.h"
#include "platform/platform.h"
#include "recorder/replay/replay_file_job.h"
#include "recorder/replay/transport_stream_tail.h"

namespace tessivo {
namespace {

// The pattern given out for writing and the parsing of listed names both build on these two, so
// they must change together.
constexpr std::string_view kSegmentPrefix = "replay";
constexpr std::string_view kSegmentExtension = ".ts";
constexpr std::string_view kListName = "replay.csv";
constexpr std::string_view kKeptName = "saving.ts";
constexpr std::uint32_t kCopyPieceBytes = 1 << 20;
// The list prints its times to the microsecond: a keyframe that far from the span's start counts
// as at it.
constexpr double kListPrecisionSeconds = 1e-5;

std::string SegmentName(std::int32_t index) {
    return std::string(kSegmentPrefix) + std::to_string(index) + std::string(kSegmentExtension);
}

std::optional<std::int32_t> IndexOfName(std::string_view name) {
    // At least one character must stand between prefix and extension, so "replay.ts" is refused
    // and the lengths below cannot underflow.
    if (name.size() <= kSegmentPrefix.size() + kSegmentExtension.size() ||
        name.substr(0, kSegmentPrefix.size()) != kSegmentPrefix ||
        name.substr(name.size() - kSegmentExtension.size()) != kSegmentExtension) {
        return std::nullopt;
    }
    const std::string_view digits = name.substr(
        kSegmentPrefix.size(), name.size() - kSegmentPrefix.size() - kSegmentExtension.size());
    std::int32_t index = -1;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
    // The whole middle must be a number that fits: "replay12.ts" gives 12, "replay1a.ts" nothing.
    // from_chars accepts a minus sign, hence the check for a negative index.
    if (error != std::errc{} || end != digits.data() + digits.size() || index < 0) {
        return std::nullopt;
    }
    return index;
}

std::optional<double> SecondsOf(std::string_view text) {
    // The list is FFmpeg's "%f": digits, a point, digits. strtod needs its own string.
    const std::string copy(text);
    char* end = nullptr;
    const double value = std::strtod(copy.c_str(), &end);
    // strtod stops at the first character it cannot use, so stopping early means trailing text.
    // Empty text would otherwise pass as 0.
    if (copy.empty() || end != copy.c_str() + copy.size()) return std::nullopt;
    return value;
}

std::optional<KeptSegment> EntryOf(std::string_view line) {
    const std::size_t first = line.find(',');
    // Without a first comma the second is npos too, so one check covers both.
    // "replay3.ts,6.000000,8.000000" becomes index 3 from 6 to 8; a fourth field would end up in
    // the end time and make SecondsOf refuse it.
    const std::size_t second = first == std::string_view::npos ? first : line.find(',', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    const std::optional<std::int32_t> index = IndexOfName(line.substr(0, first));
    const std::optional<double> start = SecondsOf(line.substr(first + 1, second - first - 1));
    const std::optional<double> end = SecondsOf(line.substr(second + 1));
    if (!index || !start || !end) return std::nullopt;
    return KeptSegment{*index, *start, *end};
}

// The whole file, or nothing for a file that is not there.
std::vector<std::uint8_t> ReadAll(const std::string& path) {
    std::vector<std::uint8_t> bytes;
    platform::Handle file;
    if (!platform::OpenFileForReading(path, file)) return bytes;
    std::uint32_t got = 0;
    do {
        const std::size_t size = bytes.size();
        bytes.resize(size + kCopyPieceBytes);
        // A failed read ends the loop like the end of the file, and what came before it is
        // returned. AppendFile, in contrast, fails as a whole.
        if (!platform::ReadFromFile(file, bytes.data() + size, kCopyPieceBytes, got)) got = 0;
        bytes.resize(size + got);
    } while (got > 0);
    return bytes;
}

bool AppendFile(const platform::Handle& out, const std::string& path) {
    platform::Handle file;
    if (!platform::OpenFileForReading(path, file)) return false;
    std::vector<std::uint8_t> piece(kCopyPieceBytes);
    std::uint32_t got = 0;
    do {
        if (!platform::ReadFromFile(file, piece.data(), kCopyPieceBytes, got)) return false;
        if (got > 0 && !platform::WriteAll(out, piece.data(), got)) return false;
    } while (got > 0);
    return true;
}

// The file being written, when it continues the list: a file of the previous round of names
// holds times long before the newest entry's start. Its times are read near the newest entry's.
std::optional<OpenSegment> OpenSegmentOf(const TransportStreamTail& tail,
                                         const std::vector<KeptSegment>& list) {
    if (!tail.earliestTime || !tail.latestTime) return std::nullopt;
    // Transport stream times are 33-bit counts at 90 kHz and start over after about 26.5 hours, so
    // they need a nearby time to be placed on the list's scale.
    const double near = list.empty() ? 0 : list.back().end;
    const OpenSegment open{TransportTimeNear(*tail.earliestTime, near),
                           TransportTimeNear(*tail.latestTime, near)};
    // With a newest entry from 40 to 42, a file beginning at 8 is refused and one at 42 passes.
    // Comparing with the start, not the end, tolerates times slightly below 42.
    if (!list.empty() && open.earliest < list.back().start) return std::nullopt;
    return open;
}

bool WriteKept(const std::string& keptPath, const std::string& folder, const ReplayChoice& choice,
               std::span<const std::uint8_t> openBytes) {
    platform::Handle out;
    if (!platform::CreateFileForWriting(keptPath, out)) return false;
    // The files go in oldest first and the open one last, as transport streams can be joined byte
    // after byte.
    for (const std::int32_t index : choice.finished) {
        if (!AppendFile(out, platform::JoinPath(folder, SegmentName(index)))) return false;
    }
    return !choice.withOpen || platform::WriteAll(out, openBytes.data(), openBytes.size());
}

bool CopyIntoFile(const ReplayBuffer& replay, const std::string& keptPath,
                  std::string_view outputPath, bool indexBeforeMedia) {
    EncoderJob job;
    job.executablePath = replay.executablePath;
    job.outputPath = outputPath;
    job.commandLine =
        ReplayFileCommandLine({replay.executablePath, keptPath, outputPath, indexBeforeMedia});
    // An empty command line counts as a failure without anything being run; the job is released
    // either way.
    const bool made =
        !job.commandLine.empty() && RunToCompletion(job) && job.child.exitedWithZero();
    ReleaseJob(job);
    return made;
}

}  // namespace

std::int64_t ReplaySegmentFiles(std::int32_t seconds, std::int32_t keyframeIntervalMs) {
    if (seconds <= 0 || keyframeIntervalMs <= 0) return 0;
    // Rounds up to whole keyframe intervals: 5 seconds at 2000 ms give 3, hence 10 files. The
    // surplus keeps finished files in place for a while before their names come round again.
    const std::int64_t intervals =
        (std::int64_t{seconds} * 1000 + keyframeIntervalMs - 1) / keyframeIntervalMs;
    return 2 * intervals + 4;
}

std::string ReplaySegmentPattern(std::string_view folder) {
    std::string escaped;
    for (const char c : folder) {
        escaped += c;
        // The result is a pattern in which "%d" is the file number, so a percent sign in the
        // folder's own name has to be doubled.
        if (c == '%') escaped += '%';
    }
    return platform::JoinPath(escaped,
                              std::string(kSegmentPrefix) + "%d" + std::string(kSegmentExtension));
}

std::string ReplayListPath(std::string_view folder) {
    return platform::JoinPath(folder, kListName);
}

std::vector<KeptSegment> ParseReplayList(std::string_view list) {
    std::vector<KeptSegment> entries;
    while (!list.empty()) {
        std::size_t end = list.find('\n');
        if (end == std::string_view::npos) end = list.size();
        std::string_view line = list.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (const std::optional<KeptSegment> entry = EntryOf(line)) entries.push_back(*entry);
        // The last line may lack its newline; stepping past it would then go beyond the end of the
        // view.
        list.remove_prefix(end == list.size() ? end : end + 1);
    }
    return entries;
}

std::int32_t OpenSegmentIndex(const std::vector<KeptSegment>& list, std::int32_t segmentFiles) {
    // Names come round: with 10 files, the one after index 9 is 0. An empty list means the first
    // file is still being written.
    return list.empty() || segmentFiles <= 0 ? 0 : (list.back().index + 1) % segmentFiles;
}

std::optional<ReplayChoice> ChooseReplaySegments(const std::vector<KeptSegment>& list,
                                                 std::int32_t segmentFiles,
                                                 std::optional<OpenSegment> open,
                                                 std::int32_t seconds) {
    if (!open && list.empty()) return std::nullopt;
    const double latest = open ? open->latest : list.back().end;
    // With the latest time at 100 and 30 seconds wanted, the span starts at 70.00001, so a file
    // listed as starting at 70.000000 already reaches it and no older one is added.
    const double spanStart = latest - seconds + kListPrecisionSeconds;
    ReplayChoice choice;
    choice.withOpen = open.has_value();
    if (open) {
        // The file being written starts at the keyframe where the newest listed one ends (or
        // later, after a pause of the picture).
        const double openStart =
            list.empty() ? open->earliest : std::max(list.back().end, open->earliest);
        // The open file alone covers the span, or there is nothing finished to put before it.
        if (openStart <= spanStart || list.empty()) return choice;
    }
    const std::int32_t written = OpenSegmentIndex(list, segmentFiles);
    // Writing may move on to this name while the save is copying. With 10 files and newest index
    // 4, 5 and 6 are off limits, so the walk back takes at most 4 down to 0, then 9 to 7.
    const std::int32_t writtenNext = segmentFiles > 0 ? (written + 1) % segmentFiles : 0;
    for (auto entry = list.rbegin(); entry != list.rend(); ++entry) {
        if (entry->index == written || entry->index == writtenNext) break;
        choice.finished.insert(choice.finished.begin(), entry->index);
        // The file that reaches the span's start is still included, so the result can be longer
        // than asked: for a span from 70, a file starting at 69 is taken whole.
        if (entry->start <= spanStart) break;
    }
    if (choice.finished.empty() && !choice.withOpen) return std::nullopt;
    return choice;
}

bool SaveReplay(ReplayBuffer& replay, std::string_view outputPath, bool indexBeforeMedia) {
    if (outputPath.empty() || replay.folder.empty()) return false;
    // The temporary file has one fixed name in the folder, so two saves at once would overwrite
    // each other's.
    std::lock_guard<std::mutex> lock(replay.saving);
    const std::vector<std::uint8_t> listBytes = ReadAll(ReplayListPath(replay.folder));
    const std::vector<KeptSegment> list = ParseReplayList(
        std::string_view(reinterpret_cast<const char*>(listBytes.data()), listBytes.size()));
    // Held in memory so that the times measured and the bytes written come from the same state of
    // a file that is still growing.
    const std::vector<std::uint8_t> openBytes = ReadAll(platform::JoinPath(
        replay.folder, SegmentName(OpenSegmentIndex(list, replay.segmentFiles))));
    const TransportStreamTail tail = ReadTransportStreamTail(openBytes);
    const std::optional<ReplayChoice> choice =
        ChooseReplaySegments(list, replay.segmentFiles, OpenSegmentOf(tail, list), replay.seconds);
    if (!choice) return false;
    const std::string keptPath = platform::JoinPath(replay.folder, kKeptName);
    // From the open file only the first wholeBytes go in, as counted by the tail reading.
    const bool made = WriteKept(keptPath, replay.folder, *choice,
                                std::span<const std::uint8_t>(openBytes.data(), tail.wholeBytes)) &&
                      CopyIntoFile(replay, keptPath, outputPath, indexBeforeMedia);
    // Removed after a failure as well, so that no partial copy stays behind.
    platform::RemoveFile(keptPath);
    return made;
}

}  // namespace tessivo
