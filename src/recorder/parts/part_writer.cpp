#include "recorder/parts/part_writer.h"

#include <algorithm>
#include <limits>
#include <new>
#include <system_error>
#include <utility>

#include "recorder/boxes/in_place_finish.h"
#include "recorder/parts/fragment_split.h"
#include "recorder/parts/part_names.h"

namespace tessivo {
namespace {

// A read takes what the pipe holds, up to this.
constexpr std::uint32_t kReadBytes = 256 * 1024;

std::int64_t TimeUs(std::uint64_t decodeTime, std::uint32_t timescale) {
    return static_cast<std::int64_t>(decodeTime / timescale * 1'000'000 +
                                     decodeTime % timescale * 1'000'000 / timescale);
}

}  // namespace

PartWriter::PartWriter(PartPlan plan, platform::Handle pipe)
    : plan_(std::move(plan)), pipe_(std::move(pipe)) {
    try {
        thread_ = std::thread(&PartWriter::Run, this);
    } catch (const std::system_error&) {
        throw std::bad_alloc();
    }
}

PartWriter::~PartWriter() {
    if (thread_.joinable()) thread_.join();
}

bool PartWriter::AwaitEnd(std::int32_t timeoutMs) {
    std::unique_lock lock(mutex_);
    if (timeoutMs < 0) {
        endedChanged_.wait(lock, [&] { return ended_; });
        return true;
    }
    return endedChanged_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [&] { return ended_; });
}

void PartWriter::FinishLastPart() noexcept {
    std::string path;
    std::int64_t startUs = 0;
    {
        std::lock_guard lock(mutex_);
        if (!ended_ || !lastPartWritten_) return;
        lastPartWritten_ = false;
        path = lastPartPath_;
        startUs = lastPartStartUs_;
    }
    FinishFragmentsInPlace(path,
                           ChaptersBetween(startUs, std::numeric_limits<std::int64_t>::max()));
}

PartFigures PartWriter::Figures() const {
    PartFigures figures;
    figures.partIndex = partIndex_;
    figures.bytesWritten = bytesWritten_;
    figures.videoSamples = videoSamples_;
    figures.mediaTimeUs = mediaTimeUs_;
    return figures;
}

// ---- The thread -------------------------------------------------------------------------------

void PartWriter::Run() noexcept {
    platform::NameThisThread("tessivo parts");
    try {
        std::vector<std::uint8_t> buffer(kReadBytes);
        std::uint32_t got = 0;
        while (platform::ReadFromPipe(pipe_, buffer.data(), kReadBytes, got) && got > 0) {
            stream_.Feed(std::span(buffer).first(got));
            while (std::optional<StreamBox> box = stream_.Next()) Take(std::move(*box));
        }
        stream_.Finish();
        while (std::optional<StreamBox> box = stream_.Next()) Take(std::move(*box));
    } catch (const std::bad_alloc&) {
        // Without memory the rest of the output is lost; the parts written so far stay as they
        // are, each ending on a whole box.
        writeFailed_ = true;
        std::uint32_t got = 0;
        std::uint8_t drain[4096];
        while (platform::ReadFromPipe(pipe_, drain, sizeof drain, got) && got > 0) {
        }
    }
    pipe_.Close();
    const bool written = file_.isOpen() && !writeFailed_;
    file_.Close();
    std::lock_guard lock(mutex_);
    ended_ = true;
    lastPartWritten_ = written;
    lastPartPath_ = filePath_;
    lastPartStartUs_ = partStartUs_;
    endedChanged_.notify_all();
}

void PartWriter::Take(StreamBox box) {
    if (box.type == FourCc("ftyp")) {
        if (!ftyp_) ftyp_ = std::move(box);
    } else if (box.type == FourCc("moov")) {
        // FFmpeg writes one; the first is every part's.
        if (moov_) return;
        tracks_ = ReadMovieTracks(box.bytes);
        moov_ = std::move(box);
        OpenPart(0);
    } else if (box.type == FourCc("moof")) {
        moof_ = std::move(box);
    } else if (box.type == FourCc("mdat") && moof_) {
        StreamBox moof = std::move(*moof_);
        moof_.reset();
        TakeFragment(std::move(moof), std::move(box));
    } else if (box.type != FourCc("mfra") && box.type != FourCc("sidx")) {
        // The index of the whole stream (mfra, sidx) would point into other parts.
        Write(box);
    }
}

// The next part's file, with the stream's header, its cuts counted from its keyframe at `keyUs`;
// false when it could not be made, and its fragments are then dropped.
bool PartWriter::OpenPart(std::int64_t keyUs) {
    part_ += 1;
    fragmentsInPart_ = 0;
    filePath_ = PartPath(plan_.outputPath, part_);
    partIndex_ = part_;
    writeFailed_ = !platform::CreateFileForWriting(filePath_, file_);
    cuts_.Begin(keyUs, 0);
    if (ftyp_) Write(*ftyp_);
    if (moov_) Write(*moov_);
    cuts_.Begin(keyUs, cuts_.partBytes());
    return !writeFailed_;
}

// The part that begins with these runs: every track's times from the earliest moment one of
// them shows, one instant for all, so that a track that starts later keeps that offset and what
// an edit list hides (AAC's priming) stays hidden only where it was.
void PartWriter::BeginPart(const std::vector<TrackRun>& runs, std::int64_t keyUs) {
    // The earliest presentation, as a time on the clock of the track that has it.
    std::int64_t earliest = 0;
    std::uint32_t earliestScale = 0;
    for (const TrackRun& run : runs) {
        const MovieTrack* track = TrackOf(tracks_, run.trackId);
        if (track == nullptr) continue;
        const std::int64_t shown = std::max<std::int64_t>(FirstPresentation(run, *track), 0);
        // shown / scale < earliest / earliestScale, without dividing.
        if (earliestScale == 0 || static_cast<long double>(shown) * earliestScale <
                                      static_cast<long double>(earliest) * track->timescale) {
            earliest = shown;
            earliestScale = track->timescale;
        }
    }
    bases_.clear();
    for (const MovieTrack& track : tracks_) {
        std::uint64_t base = 0;
        if (earliestScale != 0) {
            // On this track's clock, rounded down, in two steps that cannot overflow: the whole
            // seconds, then the rest.
            const auto time = static_cast<std::uint64_t>(earliest);
            base = time / earliestScale * track.timescale +
                   time % earliestScale * track.timescale / earliestScale;
        }
        bases_.emplace_back(track.id, base);
    }
    partStartUs_ =
        earliestScale != 0 ? TimeUs(static_cast<std::uint64_t>(earliest), earliestScale) : keyUs;
    OpenPart(keyUs);
}

// The part under way is complete: finished in place, with the chapters of its span.
void PartWriter::EndPart(std::int64_t nextStartUs) {
    const bool written = file_.isOpen() && !writeFailed_;
    file_.Close();
    if (written) FinishFragmentsInPlace(filePath_, ChaptersBetween(partStartUs_, nextStartUs));
}

void PartWriter::TakeFragment(StreamBox moof, StreamBox mdat) {
    std::optional<std::vector<TrackRun>> runs = ReadFragmentRuns(moof.bytes, tracks_);
    if (runs && !runs->empty()) {
        std::optional<FragmentStart> start = StartOf(*runs);
        if (start && part_ > 0 && fragmentsInPart_ > 0 && start->canBeginPart &&
            cuts_.EndsBefore(start->keyUs)) {
            // The sound FFmpeg put ahead of the keyframe ends the part under way, so that the
            // parts' times join where the picture does.
            if (std::optional<SplitFragment> split =
                    SplitBefore({moof.bytes, mdat.bytes}, tracks_, start->keyUs)) {
                std::optional<std::vector<TrackRun>> earlyRuns =
                    ReadFragmentRuns(split->early.moof, tracks_);
                std::optional<std::vector<TrackRun>> restRuns =
                    ReadFragmentRuns(split->rest.moof, tracks_);
                if (earlyRuns && restRuns && StartOf(*restRuns)) {
                    WriteFragment({FourCc("moof"), std::move(split->early.moof)},
                                  {FourCc("mdat"), std::move(split->early.mdat)}, *earlyRuns);
                    moof.bytes = std::move(split->rest.moof);
                    mdat.bytes = std::move(split->rest.mdat);
                    runs = std::move(restRuns);
                    start = StartOf(*runs);
                }
            }
            EndPart(start->earliestUs);
            BeginPart(*runs, start->keyUs);
        }
        WriteFragment(std::move(moof), std::move(mdat), *runs);
        return;
    }
    WriteFragment(std::move(moof), std::move(mdat), {});
}

// A fragment into the part under way, its runs' times moved to the part's.
void PartWriter::WriteFragment(StreamBox moof, StreamBox mdat, const std::vector<TrackRun>& runs) {
    RebaseRuns(moof, runs);
    CountFragment(runs);
    // The fragment goes in one write, so that a part cut short ends with a whole one.
    const std::uint64_t indexBytes = moof.bytes.size();
    moof.bytes.insert(moof.bytes.end(), mdat.bytes.begin(), mdat.bytes.end());
    Write(moof, indexBytes);
    fragmentsInPart_ += 1;
}

// The fragment's moments: the earliest any run shows, and its picture's (the earliest without a
// picture track), which the cuts count by; and whether it may begin a part.
std::optional<PartWriter::FragmentStart> PartWriter::StartOf(
    const std::vector<TrackRun>& runs) const {
    const bool hasVideoTrack = std::any_of(tracks_.begin(), tracks_.end(),
                                           [](const MovieTrack& track) { return track.isVideo; });
    FragmentStart start{!hasVideoTrack, std::numeric_limits<std::int64_t>::max(), -1};
    for (const TrackRun& run : runs) {
        const MovieTrack* track = TrackOf(tracks_, run.trackId);
        if (track == nullptr) continue;
        const auto shown = std::max<std::int64_t>(FirstPresentation(run, *track), 0);
        const std::int64_t shownUs = TimeUs(static_cast<std::uint64_t>(shown), track->timescale);
        start.earliestUs = std::min(start.earliestUs, shownUs);
        if (track->isVideo && run.samples > 0) {
            start.canBeginPart = run.startsWithSync;
            start.keyUs = shownUs;
        }
    }
    if (start.earliestUs == std::numeric_limits<std::int64_t>::max()) return std::nullopt;
    if (start.keyUs < 0) start.keyUs = start.earliestUs;
    return start;
}

void PartWriter::RebaseRuns(StreamBox& moof, const std::vector<TrackRun>& runs) {
    for (const TrackRun& run : runs) {
        const auto base = std::find_if(bases_.begin(), bases_.end(), [&](const auto& entry) {
            return entry.first == run.trackId;
        });
        if (base == bases_.end() || base->second == 0) continue;
        RewriteDecodeTime(moof.bytes, run,
                          run.decodeTime > base->second ? run.decodeTime - base->second : 0);
    }
}

void PartWriter::Write(const StreamBox& box, std::uint64_t indexBytes) {
    if (!file_.isOpen() || writeFailed_) return;
    if (!platform::WriteAll(file_, box.bytes.data(), box.bytes.size())) {
        writeFailed_ = true;
        return;
    }
    bytesWritten_ += static_cast<std::int64_t>(box.bytes.size());
    cuts_.Add(box.bytes.size(), indexBytes);
}

void PartWriter::CountFragment(const std::vector<TrackRun>& runs) {
    std::int64_t reach = mediaTimeUs_;
    for (const TrackRun& run : runs) {
        const MovieTrack* track = TrackOf(tracks_, run.trackId);
        if (track == nullptr) continue;
        if (track->isVideo)
            videoSamples_ =
                std::max<std::int64_t>(videoSamples_, 0) + static_cast<std::int64_t>(run.samples);
        reach = std::max(reach, TimeUs(run.decodeTime + run.duration, track->timescale));
    }
    mediaTimeUs_ = reach;
}

std::vector<ChapterMark> PartWriter::ChaptersBetween(std::int64_t fromUs,
                                                     std::int64_t toUs) const noexcept {
    if (!plan_.chapters) return {};
    try {
        return plan_.chapters->Between(fromUs, toUs);
    } catch (const std::bad_alloc&) {
        return {};
    }
}

}  // namespace tessivo
