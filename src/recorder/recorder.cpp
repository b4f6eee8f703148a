#include "recorder/recorder.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <utility>

#include "engine/failure_cause.h"
#include "platform/platform.h"
#include "recorder/after/recorder_finisher.h"
#include "recorder/chapters/chapter_names.h"
#include "recorder/command/recorder_command.h"
#include "recorder/plan/recorder_kinds.h"

namespace tessivo {
namespace {

// Long sound is sent in packets of at most this many sample frames.
constexpr std::int32_t kAudioPacketFrames = 1 << 16;
// The queue's sound ring holds this long a sound of each track, and never less than its floor.
// A dropping queue's holds longer: sound that finds it full is dropped, and FFmpeg at times reads
// nothing at all for seconds (the marks in packet_queue.cpp).
constexpr std::int64_t kQueuedSoundSeconds = 2;
constexpr std::int64_t kDroppingQueueSoundSeconds = 4;
constexpr std::uint64_t kLeastSoundRing = 64 * 1024;

// One track's share of a waiting queue's sound ring, or with `dropping` of a dropping one's.
std::uint64_t TrackRingBytes(const RecorderRequest& request, bool dropping = false) {
    if (!HasAudio(request)) return 0;
    const std::uint64_t secondBytes = std::uint64_t(request.audioSampleRate) *
                                      std::uint64_t(request.audioChannels) * sizeof(float);
    const std::int64_t seconds = dropping ? kDroppingQueueSoundSeconds : kQueuedSoundSeconds;
    return std::max(secondBytes * seconds, kLeastSoundRing * (dropping ? 2 : 1));
}

// The tracks share one ring, in the order of the calls as the pipe carries them, with room for
// each track's share: a track fed far ahead of the others may take more of it, and then meets a
// full ring as a single track would: it waits for room, or with a dropping queue the picture
// yields and what finds no room is dropped.
std::uint64_t SoundRingBytes(const RecorderRequest& request) {
    return TrackRingBytes(request, request.dropWhenFull) * std::uint64_t(SoundTracks(request));
}

// Sample frames per packet: at most kAudioPacketFrames, and what one track's share of a waiting
// queue's ring takes in one piece, with or without a queue, dropping or not and whatever the
// number of tracks, so that a track's packets are the same either way.
std::int32_t SoundPacketFrames(const RecorderRequest& request) {
    const std::uint64_t frameBytes = std::uint64_t(request.audioChannels) * sizeof(float);
    const std::uint64_t fitting =
        PacketQueue::LargestSoundPacket(TrackRingBytes(request)) / frameBytes;
    return static_cast<std::int32_t>(std::min<std::uint64_t>(kAudioPacketFrames, fitting));
}

// Two switches let a benchmark measure the recorder as it was beside itself in one run:
// TESSIVO_PIPE_COPY=1 copies every frame into the pipe, as before it lent the pipe its pages, and
// TESSIVO_CONVERSION_THREADS=N converts on N threads, the host's included.
bool CopyingAsked() {
    std::string value;
    return platform::ReadEnvironment("TESSIVO_PIPE_COPY", value) && value == "1";
}

int ConversionStripsFor(const PictureShape& shape) {
    std::string value;
    if (platform::ReadEnvironment("TESSIVO_CONVERSION_THREADS", value)) {
        const int asked = std::atoi(value.c_str());
        if (asked > 0) return asked;
    }
    return ConversionStrips(shape, std::thread::hardware_concurrency());
}

// A write's own time on the host's clock; nothing for "right after the previous".
std::optional<std::int64_t> HostTimeOf(std::int64_t timestampUs) {
    return timestampUs >= 0 ? std::optional<std::int64_t>(timestampUs) : std::nullopt;
}

}  // namespace

Recorder::~Recorder() { TearDown(); }

// ---- The start ------------------------------------------------------------------------------

void Recorder::PrepareVideo(const RecorderRequest& request, NutStreams& streams) {
    const RecorderKind& kind = RecordedKind(request);
    const PictureShape shape{
        request.width,          request.height, PipePictureFormat(request), request.flipVertical,
        request.flipHorizontal, kind.evenSize,  HostPixelsFormat(request),  request.rowBytes};
    const PictureSize pipeSize = PipePictureSize(shape);
    // With the rate, FFmpeg gives the last frame its slot of the output, which it drops when it
    // guesses a frame's length from irregular times.
    streams.video = NutVideoStream{pipeSize.width, pipeSize.height, request.frameRateNum,
                                   request.frameRateDen, shape.format};
    video_.emplace();
    video_->rateNum = request.frameRateNum;
    video_->rateDen = request.frameRateDen;
    converter_ = std::make_unique<PictureConverter>(shape, ConversionStripsFor(shape));
    encoderKindInUse_ = kind.kind;
    const bool lend = platform::CanLendPages() &&
                      PipeFrameBytes(shape) >= platform::kInputPipeBytes && !CopyingAsked();
    sink_.TakeFrames(*converter_, lend, request.queueFrames > 0);
    if (request.queueFrames > 0 && !PipeTakesHostFrame(shape)) {
        borrowedConverter_ = std::make_unique<PictureConverter>(shape, ConversionStripsFor(shape));
        sink_.ConvertBorrowedFramesWith(*borrowedConverter_);
    }
}

void Recorder::PrepareAudio(const RecorderRequest& request, NutStreams& streams) {
    streams.audio = NutAudioStream{request.audioSampleRate, request.audioChannels};
    streams.audioTracks = SoundTracks(request);
    audio_ =
        RecorderAudio{request.audioSampleRate, request.audioChannels, SoundPacketFrames(request),
                      std::vector<TrackTimes>(std::size_t(streams.audioTracks))};
}

// The replay's folder and what a save needs; an empty folder when it cannot be made, which the
// command line then refuses, as it refuses an empty output.
void Recorder::PrepareReplay(const RecorderRequest& request) {
    auto replay = std::make_unique<ReplayBuffer>();
    const std::int32_t interval =
        request.keyframeIntervalMs > 0 ? request.keyframeIntervalMs : kDefaultKeyframeIntervalMs;
    replay->seconds = request.replaySeconds;
    replay->segmentFiles =
        static_cast<std::int32_t>(ReplaySegmentFiles(request.replaySeconds, interval));
    replay->executablePath = request.executablePath;
    if (!platform::CreatePrivateFolder("tessivo-replay-", replay->folder)) replay->folder.clear();
    replay_ = std::move(replay);
}

// The marks' book for an output that carries chapters, shared with the finishing, which writes
// a Matroska or WebM file's chapters into it once FFmpeg has finished it.
void Recorder::PrepareChapters(const RecorderRequest& request) {
    const ChapterKind kind = ChaptersOf(request);
    if (kind == ChapterKind::None) return;
    chapters_ = std::make_shared<ChapterBook>();
    afterExit_.chapters = chapters_;
    afterExit_.matroskaChapters = kind == ChapterKind::Matroska;
}

// With several tracks, a sample frame of silence opens each, at the recording's start, and the
// track's own samples follow it. FFmpeg writes nothing of its output before every stream has
// had a frame, holding the other streams' packets meanwhile, and FFmpeg 4.1 gives up past 4096
// of a stream (some 90 s of a track's AAC): a track that started minutes late, or never (a
// microphone that is not there), would end the recording. A single track keeps its stream as it
// was. Sent before the host has the recorder, so that nothing is queued yet.
void Recorder::StartEveryTrack() {
    if (!audio_ || audio_->tracks.size() < 2) return;
    constexpr float kSilence[2] = {};
    const std::uint64_t bytes = std::uint64_t(audio_->channels) * sizeof(float);
    for (std::size_t track = 0; track < audio_->tracks.size(); ++track) {
        const int stream = sink_.writer().AudioStream(static_cast<int>(track));
        if (!sink_.SendBeforeAnything(stream, 0, kSilence, bytes)) return;
        audio_->tracks[track].nextStart = 1;
    }
}

// The thread that cuts FFmpeg's output into the parts, shared by the statistics and what follows
// FFmpeg's exit.
void Recorder::StartParts(const RecorderRequest& request, platform::Handle output) {
    const std::int32_t interval =
        request.keyframeIntervalMs > 0 ? request.keyframeIntervalMs : kDefaultKeyframeIntervalMs;
    // Sound alone may begin a part at any fragment, which FFmpeg writes every second.
    const std::int64_t cutPointIntervalUs =
        HasVideo(request) ? std::int64_t{interval} * 1000 : std::int64_t{1'000'000};
    PartPlan plan{std::string(request.outputPath),
                  {request.splitSeconds, request.splitBytes, cutPointIntervalUs},
                  chapters_};
    parts_ = std::make_shared<PartWriter>(std::move(plan), std::move(output));
    afterExit_.parts = parts_;
}

// FFmpeg on the pipe; the refusal says why the system would not start it.
Refusal Recorder::Launch(const RecorderRequest& request) {
    EncoderJob& job = *job_;
    if (job.commandLine.empty()) {
        return Refuse(RefusalCode::Output,
                      "replaySeconds: the replay's folder could not be made in the system's "
                      "temporary folder");
    }
    platform::SystemRefusal why;
    if (WritesParts(request)) {
        platform::Handle output;
        if (LaunchWithInputAndOutputPipes(job, output, &why)) {
            StartParts(request, std::move(output));
            return {};
        }
    } else if (LaunchWithInputPipe(job, &why)) {
        return {};
    }
    const RefusalCode code =
        UnlessOutOfResources(why.outOfResources, RefusalCode::FFmpegNotStarted);
    return Refuse(code, "executablePath \"" + std::string(request.executablePath) +
                            "\" could not be started: " + why.words);
}

Refusal Recorder::Start(const RecorderRequest& request) {
    NutStreams streams;
    if (HasVideo(request)) PrepareVideo(request, streams);
    if (HasAudio(request)) PrepareAudio(request, streams);
    auto writer = std::make_unique<NutWriter>(streams);
    const std::vector<std::uint8_t> fileHeader = writer->FileHeader();
    sink_.SetWriter(std::move(writer));

    RecorderRequest outputs = request;
    if (request.replaySeconds > 0) {
        PrepareReplay(request);
        outputs.replayFolder = replay_->folder;
    }
    if (WritesSeveralOutputs(request) && OutputIsFile(request.outputPath)) {
        sizedOutput_ = request.outputPath;
    }
    EncoderJob& job = *job_;
    job.executablePath = request.executablePath;
    job.outputPath = request.outputPath;
    job.commandLine = RecorderCommandLine(outputs);
    job.reportsProgress = true;
    job.messagePreface = request.encoderNote;
    afterExit_ = PlanAfterExit(request);
    PrepareChapters(request);
    AwaitFinisherOf(job.outputPath);
    RemoveLeftoverOfEarlierPass(afterExit_);
    if (request.queueFrames > 0) {
        sink_.StartQueue({request.queueFrames, SoundRingBytes(request), SoundTracks(request),
                          request.dropWhenFull});
    }
    // The pipe is empty: the few hundred bytes of the header never wait for FFmpeg.
    const Refusal refusal = Launch(request);
    if (!refusal.refused() && sink_.SendFileHeader(fileHeader)) {
        StartEveryTrack();
        return refusal;
    }
    // Every write then reports 0 from the first, with a queue as without one; the clean ends the
    // thread.
    sink_.Fail();
    return refusal;
}

// ---- The writes ------------------------------------------------------------------------------

template <typename Send, typename SetAside>
bool Recorder::PlaceVideoFrame(std::int64_t timestampUs, const Send& send,
                               const SetAside& setAside) {
    VideoTimes& video = *video_;
    if (!HostTimeFollows(video, timestampUs)) {
        setAside();
        return false;
    }
    const std::optional<std::int64_t> offset = pauseClock_.OffsetFor(HostTimeOf(timestampUs));
    if (!offset) {
        // Paused: left out and counted dropped, its time the host's last all the same.
        setAside();
        if (!sink_.TakesWrites()) return false;
        if (timestampUs >= 0) video.lastHostUs = timestampUs;
        counters_.videoFramesDropped += 1;
        return true;
    }
    const std::optional<std::int64_t> timestamp = VideoTimestamp(video, timestampUs, *offset);
    const std::optional<FrameTime> time = timestamp ? FrameTimeOf(video, *timestamp) : std::nullopt;
    if (!time) {
        setAside();
        return false;
    }
    const std::int64_t hostUs = timestampUs >= 0 ? timestampUs : *timestamp + *offset;
    if (SlotIsTaken(video, *time)) {
        setAside();
        video.lastHostUs = hostUs;
        video.lastTimestampUs = std::max(*timestamp, video.lastTimestampUs.value_or(0));
        counters_.videoFramesAccepted += 1;
        return true;
    }
    if (!send(time->sendAt)) return false;
    lastFrameSentUs_ = time->sendAt;
    if (!time->slot && video.lastTimestampUs) {
        video.lastLengthUs = std::max<std::int64_t>(time->sendAt - *video.lastTimestampUs, 1);
    }
    // A dropped frame keeps its place too: the next one follows it, and its slot stays empty.
    video.lastHostUs = hostUs;
    video.lastTimestampUs = *timestamp;
    if (time->slot) video.lastSlot = time->slot;
    pauseClock_.Reached(VideoEndUs(video));
    return true;
}

bool Recorder::RecordVideoFrame(const void* rgba, std::int64_t timestampUs) {
    if (!video_ || rgba == nullptr) return false;
    return PlaceVideoFrame(
        timestampUs, [&](std::int64_t sendAt) { return sink_.Video(rgba, sendAt); }, [] {});
}

void* Recorder::BorrowVideoFrame() { return video_ ? sink_.BorrowFrame() : nullptr; }

bool Recorder::SubmitVideoFrame(void* frame, std::int64_t timestampUs) {
    if (!video_) return false;
    const std::optional<std::int32_t> buffer = sink_.BorrowedBuffer(frame);
    if (!buffer) return false;
    const auto giveBack = [&] { sink_.ReturnBorrowed(*buffer); };
    // Even a frame whose slot is taken: a stopped recorder takes none.
    if (!sink_.TakesWrites()) {
        giveBack();
        return false;
    }
    return PlaceVideoFrame(
        timestampUs, [&](std::int64_t sendAt) { return sink_.SubmitBorrowed(*buffer, sendAt); },
        giveBack);
}

bool Recorder::RecordAudio(std::int32_t track, const float* samples, std::int32_t sampleFrames,
                           std::int64_t timestampUs) {
    if (!audio_ || samples == nullptr || sampleFrames < 0) return false;
    RecorderAudio& audio = *audio_;
    if (track < 0 || std::size_t(track) >= audio.tracks.size()) return false;
    TrackTimes& times = audio.tracks[std::size_t(track)];
    if (!HostStartFollows(times, audio.sampleRate, timestampUs)) return false;
    if (sampleFrames == 0) return !sink_.EncoderGone();
    const std::optional<std::int64_t> offset = pauseClock_.OffsetFor(HostTimeOf(timestampUs));
    if (offset) return PlaceSound(track, samples, sampleFrames, timestampUs, *offset);
    // Paused: left out, its time the host's last all the same.
    if (!sink_.TakesWrites()) return false;
    if (timestampUs >= 0) times.lastHostStart = HostStartOf(audio.sampleRate, timestampUs, 0, 0);
    return true;
}

bool Recorder::PlaceSound(std::int32_t track, const float* samples, std::int32_t sampleFrames,
                          std::int64_t timestampUs, std::int64_t offsetUs) {
    RecorderAudio& audio = *audio_;
    TrackTimes& times = audio.tracks[std::size_t(track)];
    const std::optional<std::int64_t> start =
        AudioStart(times, audio.sampleRate, timestampUs, offsetUs);
    if (!start) return false;
    // After a resume a track's first samples may reach back before its end, when the call that
    // fixed the offset was another stream's, a little later on the host's clock: that part is
    // left out, so that the track neither overlaps itself nor moves against the picture, until
    // the track has sent samples with the new offset.
    std::int32_t done = 0;
    if (offsetUs != times.offsetUs && *start < times.nextStart) {
        done = static_cast<std::int32_t>(
            std::min<std::int64_t>(times.nextStart - *start, sampleFrames));
    }
    times.lastHostStart = HostStartOf(audio.sampleRate, timestampUs, *start, offsetUs);
    if (done == sampleFrames) return !sink_.EncoderGone();
    const std::int32_t first = done;
    const std::int32_t packetFrames = audio.packetFrames;
    while (done < sampleFrames) {
        const std::int32_t count = std::min(packetFrames, sampleFrames - done);
        const auto bytes = std::uint64_t(count) * std::uint64_t(audio.channels) * sizeof(float);
        const RecordingSink::SoundSent sent = sink_.Sound(
            track, samples + std::size_t(done) * std::size_t(audio.channels), bytes, *start + done);
        if (sent == RecordingSink::SoundSent::Refused) return false;
        // The rest of the call goes too: FFmpeg fills the gap with silence, and the track's next
        // samples keep their time.
        if (sent == RecordingSink::SoundSent::Dropped) break;
        done += count;
    }
    counters_.audioSampleFramesAccepted += done - first;
    times.lastStart = *start + first;
    times.nextStart = *start + sampleFrames;
    times.offsetUs = offsetUs;
    const std::int64_t endUs = AudioEndUs(times, audio.sampleRate);
    pauseClock_.Reached(endUs);
    NoteSoundSentUntil(endUs);
    return true;
}

void Recorder::NoteSoundSentUntil(std::int64_t endUs) {
    std::int64_t reached = soundSentUntilUs_.load();
    while (endUs > reached && !soundSentUntilUs_.compare_exchange_weak(reached, endUs)) {
    }
}

// ---- The stops, the waits and the teardown --------------------------------------------------

bool Recorder::Pause(bool paused) {
    if (!sink_.TakesWrites()) return false;
    if (paused) {
        pauseClock_.Pause();
    } else {
        pauseClock_.Resume();
    }
    return true;
}

// ---- Chapters -------------------------------------------------------------------------------

std::int64_t Recorder::ChapterTimeUs() const {
    if (video_) return std::max<std::int64_t>(lastFrameSentUs_, 0);
    return soundSentUntilUs_;
}

bool Recorder::AddChapter(std::string_view name) {
    if (!chapters_ || inputEnding_) return false;
    std::lock_guard lock(chapterMutex_);
    std::optional<std::string> named = ChapterNameOf(name, chapters_->size() + 1);
    if (!named) return false;
    chapters_->Add(ChapterTimeUs(), std::move(*named));
    return true;
}

bool Recorder::Stop() {
    inputEnding_ = true;
    return sink_.Stop();
}

bool Recorder::WaitForOutput(std::int32_t timeoutMs) noexcept {
    return AdvanceAfterExit(job_->child, afterExit_, timeoutMs) == OutputState::Complete;
}

// The standard file of a recording written in fragments, made before the ladder reports it
// complete: a local copy, which runs to its end.
bool Recorder::CompleteOutput() {
    return AdvanceAfterExit(job_->child, afterExit_, -1) == OutputState::Complete;
}

StopOutcome Recorder::StopWithin(std::int32_t timeoutMs, std::int32_t graceMs) {
    inputEnding_ = true;
    const Deadline deadline = Deadline::After(timeoutMs);
    const bool inputEnded = sink_.StopBefore(deadline);
    const StopOutcome finish = AwaitExitOrStop(*job_, deadline, graceMs);
    // FFmpeg has ended: a write that was stuck in its pipe has failed, and the stop ends at once.
    if (!inputEnded) Stop();
    if (finish == StopOutcome::Complete && !CompleteOutput()) return StopOutcome::Failed;
    return finish;
}

// Sends what is queued and ends the input when still open, ends the writer thread, hands an
// output still to be finished to the library's finisher with its FFmpeg (so that the clean never
// waits for either), and only then releases the job, whose pipe the thread writes into. The
// recorder records nothing afterwards.
void Recorder::TearDown() noexcept {
    // No mark comes during the clean: a Matroska or WebM file without any has nothing to finish,
    // and goes without the finisher.
    inputEnding_ = true;
    if (chapters_ && chapters_->size() == 0) afterExit_.matroskaChapters = false;
    if (replay_) afterExit_.replayFolder = std::move(replay_->folder);
    // FFmpeg writes into the replay's folder until it ends: the folder goes once it has.
    platform::Process& child = job_->child;
    const bool folderInUse =
        !afterExit_.replayFolder.empty() && child.isStarted() && !child.WaitForExit(0);
    const bool unfinished = (OutputWorkIsPending(afterExit_) && child.isStarted()) || folderInUse;
    // Only a running writer drains a queue: a start that ran out of memory making the thread
    // leaves a queue without one.
    if (sink_.HasWriter() || unfinished) Stop();
    sink_.JoinWriter();
    if (unfinished) HandToFinisher(std::move(job_->child), std::exchange(afterExit_, {}));
    RemoveReplayFolder(afterExit_);
    ReleaseJob(*job_);
}

// ---- From any thread ------------------------------------------------------------------------

bool Recorder::SaveReplay(std::string_view outputPath) {
    if (!replay_ || !job_->child.isStarted()) return false;
    return tessivo::SaveReplay(*replay_, outputPath, IsQuickTimeName(outputPath));
}

std::string Recorder::FailureLine() {
    platform::Process& child = job_->child;
    if (!child.isStarted() || !child.WaitForExit(0)) return {};
    std::string line = tessivo::FailureLine(*job_);
    if (line.empty() && child.exitedWithZero() && job_->stoppedBy == StopRung::None &&
        OutputFileMissing(afterExit_)) {
        line = "Tessivo: FFmpeg exited with code 0 but left no file at \"" +
               afterExit_.expectedFile + "\": the recording is not complete\n";
    }
    return line;
}

// FFmpeg reports no progress when its output is the parts' pipe: the fragments tell how many
// frames are written, how far they reach (against the time since the start, the speed), and
// the bytes of every part.
void Recorder::AddPartFigures(RecorderStats& stats) const {
    const PartFigures figures = parts_->Figures();
    stats.partIndex = figures.partIndex;
    // -1 until the first part has its first bytes, as before FFmpeg's first report.
    stats.progress.outputBytes = figures.bytesWritten > 0 ? figures.bytesWritten : -1;
    stats.progress.frames = figures.videoSamples;
    const std::int64_t elapsedUs = std::chrono::duration_cast<std::chrono::microseconds>(
                                       std::chrono::steady_clock::now() - startedAt_)
                                       .count();
    if (figures.mediaTimeUs > 0 && elapsedUs > 0) {
        stats.progress.speedPermille = static_cast<std::int32_t>(
            std::min<std::int64_t>(figures.mediaTimeUs * 1000 / elapsedUs, 2'000'000'000));
    }
}

RecorderStats Recorder::Stats() const {
    RecorderStats stats;
    // The queue's first: every frame it has dropped was counted accepted by then.
    stats.queue = sink_.figures();
    stats.videoFramesAccepted = counters_.videoFramesAccepted - stats.queue.framesDropped;
    stats.videoFramesDropped = counters_.videoFramesDropped + stats.queue.framesDropped;
    stats.audioSampleFramesAccepted = counters_.audioSampleFramesAccepted;
    stats.blockedMicroseconds = counters_.blockedMicroseconds;
    stats.progress = LatestProgress(*job_);
    if (parts_) {
        AddPartFigures(stats);
    } else if (!sizedOutput_.empty()) {
        // FFmpeg's tee reports no size: the file's own stands for it.
        std::uint64_t size = 0;
        stats.progress.outputBytes =
            platform::SizeOfNamedFile(sizedOutput_, size) ? static_cast<std::int64_t>(size) : -1;
    }
    if (!video_) stats.progress.frames = -1;
    stats.encoderKindInUse = encoderKindInUse_;
    return stats;
}

}  // namespace tessivo
