#include "recorder/recorder_session.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "engine/failure_cause.h"
#include "engine/launcher.h"
#include "engine/recorder_kinds.h"
#include "platform/platform.h"
#include "recorder/recorder_finisher.h"
#include "recorder/wait_timer.h"

namespace tessivo {
namespace {

constexpr std::int64_t kMicrosecondsPerSecond = 1'000'000;
// Timestamps beyond this (some 146,000 years) are refused, so that no time in any unit can
// overflow.
constexpr std::int64_t kLatestTime = std::int64_t{1} << 62;
// Long sound is sent in packets of at most this many sample frames.
constexpr std::int32_t kAudioPacketFrames = 1 << 16;
// The queue's sound ring holds this long a sound of each track, and never less than its floor.
// A dropping queue's holds longer: sound that finds it full is dropped, and FFmpeg at times reads
// nothing at all for seconds (the marks in packet_queue.cpp).
constexpr std::int64_t kQueuedSoundSeconds = 2;
constexpr std::int64_t kDroppingQueueSoundSeconds = 4;
constexpr std::uint64_t kLeastSoundRing = 64 * 1024;
// The longest sleep between two tries of the packet lock at a finish.
constexpr std::chrono::milliseconds kLongestLockPoll{10};
// The first and the longest pause between two looks at how far FFmpeg has read.
constexpr std::chrono::microseconds kFirstReadLook{50};
constexpr std::chrono::microseconds kLongestReadLook{2000};

__extension__ typedef __int128 Wide;

// value * num / den, rounded down or up; nothing when the result is past kLatestTime.
std::optional<std::int64_t> Scale(Wide value, Wide num, Wide den, bool roundUp) {
    const Wide scaled = (value * num + (roundUp ? den - 1 : 0)) / den;
    if (scaled < 0 || scaled > kLatestTime) return std::nullopt;
    return static_cast<std::int64_t>(scaled);
}

// The slot of the output rate nearest a time, halfway the earlier one: of a host's frames at
// twice the rate, on the slots and halfway between, those on the slots keep theirs.
Wide SlotOf(const RecorderVideo& video, std::int64_t timeUs) {
    const Wide slotNum = video.rateNum;
    const Wide slotDen = Wide{video.rateDen} * kMicrosecondsPerSecond;
    return (2 * Wide{timeUs} * slotNum + slotDen - 1) / (2 * slotDen);
}

// A slot's time, rounded up to the microsecond so that the slot nearest it is itself.
std::optional<std::int64_t> SlotTime(const RecorderVideo& video, Wide slot) {
    return Scale(slot, Wide{video.rateDen} * kMicrosecondsPerSecond, video.rateNum, true);
}

std::optional<std::int64_t> VideoTimestamp(const RecorderVideo& video, std::int64_t timestampUs) {
    if (timestampUs >= 0) {
        if (timestampUs > kLatestTime) return std::nullopt;
        if (video.lastTimestampUs && timestampUs <= *video.lastTimestampUs) return std::nullopt;
        return timestampUs;
    }
    if (video.rateNum == 0) return std::nullopt;
    if (!video.lastTimestampUs) return 0;
    return SlotTime(video, SlotOf(video, *video.lastTimestampUs) + 1);
}

std::optional<std::int64_t> AudioStart(const RecorderTrack& track, std::int32_t sampleRate,
                                       std::int64_t timestampUs) {
    if (timestampUs < 0) return track.nextStart;
    const std::optional<std::int64_t> start =
        Scale(timestampUs, sampleRate, kMicrosecondsPerSecond, false);
    if (!start || (track.lastStart && *start <= *track.lastStart)) return std::nullopt;
    return start;
}

struct PacketSent {
    bool sent = false;
    bool lent = false;      // the pipe holds pages of the payload itself
    std::uint64_t end = 0;  // the stream's position past the payload
};

// Header and payload of one packet, never interleaved with another. A packet cut short leaves
// the stream unreadable past it, so that every later packet is refused. `lend` sends the
// payload's pages rather than a copy.
PacketSent SendPacket(RecorderSession& session, int stream, std::int64_t timestamp,
                      const void* payload, std::uint64_t payloadBytes, bool lend = false) {
    std::lock_guard<std::mutex> lock(session.packetLock);
    PacketSent result;
    if (session.cutShort) return result;
    const NutFrameHeader header =
        session.writer->FrameHeader(stream, static_cast<std::uint64_t>(timestamp), payloadBytes);
    if (header.size == 0) return result;  // a stream the writer does not have
    const PipeWriteEnd::Use pipe(session.job->pipeWriteEnd);
    result.sent = WriteToPipe(pipe, header.bytes.data(), header.size);
    if (result.sent) {
        session.bytesSent += header.size;
        if (lend) {
            const platform::PagesSent pages = LendToPipe(pipe, payload, payloadBytes);
            result.sent = pages.whole;
            result.lent = pages.lent;
        } else {
            result.sent = WriteToPipe(pipe, payload, payloadBytes);
        }
    }
    if (result.sent) {
        session.bytesSent += payloadBytes;
    } else {
        session.cutShort = true;
    }
    result.end = session.bytesSent;
    return result;
}

bool SendFileHeader(RecorderSession& session, const std::vector<std::uint8_t>& header) {
    std::lock_guard<std::mutex> lock(session.packetLock);
    if (!WriteToPipe(*session.job, header.data(), header.size())) return false;
    session.bytesSent += header.size();
    return true;
}

// Whether FFmpeg has read the stream up to `position`; nothing when that cannot be known: the
// stream was cut short or has ended.
std::optional<bool> HasRead(RecorderSession& session, std::uint64_t position) {
    std::lock_guard<std::mutex> lock(session.packetLock);
    std::uint64_t unread = 0;
    if (session.cutShort || !UnreadInPipe(*session.job, unread)) return std::nullopt;
    return session.bytesSent - std::min(unread, session.bytesSent) >= position;
}

// Waits until FFmpeg has read the stream up to `position`. The pipe signals nothing when its
// reader reads, so the wait looks again after short pauses; a frame at least the pipe's size
// that went in after the position makes the first look succeed. False when it cannot be known.
bool AwaitRead(RecorderSession& session, std::uint64_t position) {
    std::chrono::microseconds pause = kFirstReadLook;
    for (;;) {
        const std::optional<bool> read = HasRead(session, position);
        if (!read) return false;
        if (*read) return true;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, kLongestReadLook);
    }
}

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

// Whether FFmpeg is known to have stopped reading: with a queue as its writer thread found it,
// without one by a packet cut short; a start that never reached FFmpeg counts in both.
bool FoundEncoderGone(RecorderSession& session) {
    if (session.queue) return session.queue->failed();
    std::lock_guard<std::mutex> lock(session.packetLock);
    return session.cutShort;
}

int StreamOf(const RecorderSession& session, const QueuedPacket& packet) {
    return packet.video ? session.writer->VideoStream() : session.writer->AudioStream(packet.track);
}

// A frame lent to the pipe keeps its buffer, one of the queue's spares, until the next one is in
// the pipe whole and FFmpeg has therefore read it: the pipe holds less than a frame.
void RunWriter(RecorderSession& session) {
    platform::NameThisThread("tessivo writer");
    PacketQueue& queue = *session.queue;
    std::optional<std::int32_t> kept;
    std::uint64_t keptReadBy = 0;
    QueuedPacket packet;
    while (queue.Next(packet)) {
        const PacketSent sent =
            SendPacket(session, StreamOf(session, packet), packet.timestamp, packet.payload,
                       packet.bytes, packet.video && session.lendFrames);
        const bool keep = sent.sent && sent.lent;
        if (keep && kept) {
            // Never written again unless FFmpeg is known to have read it: the recording ends.
            if (!AwaitRead(session, keptReadBy)) {
                queue.Finished(false);
                continue;
            }
            queue.KeptBufferRead(*kept);
            kept.reset();
        }
        queue.Finished(sent.sent, keep);
        if (keep) {
            kept = packet.frameBuffer;
            keptReadBy = sent.end;
        }
    }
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

// Without a queue a converted frame goes into frames of the recorder's own: two in turn when
// lent, one when copied. The host's RGBA is copied into the pipe as it is.
void MakePipeFrames(RecorderSession& session, const PictureShape& shape) {
    PipeFrames& frames = session.pipeFrames;
    frames.count = shape.format == NutPictureFormat::Rgba ? 0 : session.lendFrames ? 2 : 1;
    for (int i = 0; i < frames.count; ++i) {
        if (!frames.frames[i].Map(PipeFrameBytes(shape))) throw std::bad_alloc();
    }
}

void PrepareVideo(RecorderSession& session, const RecorderRequest& request, NutStreams& streams) {
    const RecorderKind& kind = RecordedKind(request);
    const PictureShape shape{request.width,        request.height,         kind.pipeFormat,
                             request.flipVertical, request.flipHorizontal, kind.evenSize};
    const PictureSize pipeSize = PipePictureSize(shape);
    // With the rate, FFmpeg gives the last frame its slot of the output, which it drops when it
    // guesses a frame's length from irregular times.
    streams.video = NutVideoStream{pipeSize.width, pipeSize.height, request.frameRateNum,
                                   request.frameRateDen, shape.format};
    session.video = RecorderVideo{RecordedFrameBytes(request), request.frameRateNum,
                                  request.frameRateDen, std::nullopt, std::nullopt};
    session.converter = std::make_unique<PictureConverter>(shape, ConversionStripsFor(shape));
    session.encoderKindInUse = kind.kind;
    session.lendFrames = platform::CanLendPages() &&
                         PipeFrameBytes(shape) >= platform::kInputPipeBytes && !CopyingAsked();
    // A queue's buffers hold pipe frames: the host's call converts into one.
    if (request.queueFrames == 0) MakePipeFrames(session, shape);
}

void StartWriter(RecorderSession& session, const RecorderRequest& request) {
    const std::uint64_t frameBytes = session.video ? PipeFrameBytes(session.converter->shape()) : 0;
    session.dropWhenFull = request.dropWhenFull;
    // A lent frame keeps its buffer while FFmpeg reads it: one spare.
    session.queue =
        std::make_unique<PacketQueue>(request.queueFrames, frameBytes, SoundRingBytes(request),
                                      SoundTracks(request), session.lendFrames ? 1 : 0);
    try {
        session.writerThread = std::thread(RunWriter, std::ref(session));
    } catch (const std::system_error&) {
        // A thread that cannot be made is a start without what it needs, as memory running out.
        session.queue.reset();
        throw std::bad_alloc();
    }
}

bool QueueVideoFrame(RecorderSession& session, const void* rgba, std::int64_t timestamp) {
    PacketQueue& queue = *session.queue;
    std::int32_t buffer = -1;
    std::int64_t waited = 0;
    const PacketQueue::Reservation reservation =
        queue.ReserveFrame(!session.dropWhenFull, buffer, waited);
    session.counters.blockedMicroseconds += waited;
    if (reservation == PacketQueue::Reservation::Refused) return false;
    if (reservation == PacketQueue::Reservation::Full) {
        session.counters.videoFramesDropped += 1;
        return true;
    }
    // Converting into the buffer writes less than half the bytes a copy of the host's frame
    // would, and the buffers are that much smaller: the shorter call, by the benchmarks.
    session.converter->Convert(static_cast<const std::uint8_t*>(rgba), queue.FrameBuffer(buffer));
    // Counted before the commit: a frame the queue drops later moves from the accepted to the
    // dropped (StatsOf), and must already be among the accepted when it does.
    session.counters.videoFramesAccepted += 1;
    if (queue.CommitFrame(buffer, timestamp)) return true;
    session.counters.videoFramesAccepted -= 1;
    return false;
}

// Converts into the frame sent longest ago, once FFmpeg has read it; with two frames of at least
// the pipe's size, it has.
const std::uint8_t* ConvertIntoPipeFrame(RecorderSession& session, const std::uint8_t* rgba,
                                         int turn) {
    PipeFrames& frames = session.pipeFrames;
    if (frames.readBy[turn] != 0) {
        WaitTimer blocked(session.counters.blockedMicroseconds);
        if (!AwaitRead(session, frames.readBy[turn])) return nullptr;
        frames.readBy[turn] = 0;
    }
    session.converter->Convert(rgba, frames.frames[turn].data());
    return frames.frames[turn].data();
}

bool SendVideoFrame(RecorderSession& session, const void* rgba, std::int64_t timestamp) {
    PipeFrames& frames = session.pipeFrames;
    const int turn = frames.next;
    const auto* frame = static_cast<const std::uint8_t*>(rgba);
    if (frames.count > 0) {
        frame = ConvertIntoPipeFrame(session, frame, turn);
        if (frame == nullptr) return false;
        frames.next = (turn + 1) % frames.count;
    }
    // Without a queue the call waits in the pipe.
    WaitTimer blocked(session.counters.blockedMicroseconds);
    const PacketSent sent = SendPacket(session, session.writer->VideoStream(), timestamp, frame,
                                       PipeFrameBytes(session.converter->shape()),
                                       frames.count > 0 && session.lendFrames);
    if (sent.lent) frames.readBy[turn] = sent.end;
    if (!sent.sent) return false;
    session.counters.videoFramesAccepted += 1;
    return true;
}

enum class SoundSent { Sent, Dropped, Refused };

SoundSent QueueSound(RecorderSession& session, std::int32_t track, const float* samples,
                     std::int64_t start, std::uint64_t bytes) {
    std::int64_t waited = 0;
    const PacketQueue::SoundAnswer answer =
        session.queue->AddSound(!session.dropWhenFull, samples, bytes, start, waited, track);
    session.counters.blockedMicroseconds += waited;
    if (answer == PacketQueue::SoundAnswer::Queued) return SoundSent::Sent;
    return answer == PacketQueue::SoundAnswer::Dropped ? SoundSent::Dropped : SoundSent::Refused;
}

SoundSent SendSound(RecorderSession& session, std::int32_t track, const float* samples,
                    std::int64_t start, std::int32_t count) {
    const auto bytes =
        std::uint64_t(count) * std::uint64_t(session.audio->channels) * sizeof(float);
    if (session.queue) return QueueSound(session, track, samples, start, bytes);
    // Without a queue the call waits in the pipe.
    WaitTimer blocked(session.counters.blockedMicroseconds);
    const bool sent =
        SendPacket(session, session.writer->AudioStream(track), start, samples, bytes).sent;
    return sent ? SoundSent::Sent : SoundSent::Refused;
}

// With several tracks, a sample frame of silence opens each, at the recording's start, and the
// track's own samples follow it. FFmpeg writes nothing of its output before every stream has
// had a frame, holding the other streams' packets meanwhile, and FFmpeg 4.1 gives up past 4096
// of a stream (some 90 s of a track's AAC): a track that started minutes late, or never (a
// microphone that is not there), would end the recording. A single track keeps its stream as it
// was. Sent before the host has the recorder, so that nothing is queued yet.
void StartEveryTrack(RecorderSession& session) {
    if (!session.audio || session.audio->tracks.size() < 2) return;
    RecorderAudio& audio = *session.audio;
    constexpr float kSilence[2] = {};
    const std::uint64_t bytes = std::uint64_t(audio.channels) * sizeof(float);
    for (std::size_t track = 0; track < audio.tracks.size(); ++track) {
        const int stream = session.writer->AudioStream(static_cast<int>(track));
        if (!SendPacket(session, stream, 0, kSilence, bytes).sent) return;
        audio.tracks[track].nextStart = 1;
    }
}

// std::mutex has no timed lock (the timed one waits on a clock that not every thread sanitizer
// follows), and the lock is taken against a deadline only at a finish: tries with short sleeps.
bool LockBefore(std::unique_lock<std::mutex>& lock, const Deadline& deadline) {
    if (!deadline.limited()) {
        lock.lock();
        return true;
    }
    std::chrono::milliseconds pause{1};
    while (!lock.try_lock()) {
        const std::int32_t left = deadline.RemainingMs();
        if (left == 0) return false;
        std::this_thread::sleep_for(std::min(pause, std::chrono::milliseconds(left)));
        pause = std::min(pause * 2, kLongestLockPoll);
    }
    return true;
}

// StopRecorder's steps, each given up at the deadline: a packet stuck in a full pipe holds both
// the queue's drain and the packet lock.
bool EndInputBefore(RecorderSession& session, const Deadline& deadline) {
    if (session.queue && !session.queue->CloseAndDrain(deadline)) return false;
    std::unique_lock<std::mutex> lock(session.packetLock, std::defer_lock);
    if (!LockBefore(lock, deadline)) return false;
    CloseWriteEnd(*session.job);
    return true;
}

// The replay's folder and what a save needs; an empty folder when it cannot be made, which the
// command line then refuses, as it refuses an empty output.
void PrepareReplay(RecorderSession& session, const RecorderRequest& request) {
    auto replay = std::make_unique<ReplayBuffer>();
    const std::int32_t interval =
        request.keyframeIntervalMs > 0 ? request.keyframeIntervalMs : kDefaultKeyframeIntervalMs;
    replay->seconds = request.replaySeconds;
    replay->segmentFiles =
        static_cast<std::int32_t>(ReplaySegmentFiles(request.replaySeconds, interval));
    replay->executablePath = request.executablePath;
    if (!platform::CreatePrivateFolder("tessivo-replay-", replay->folder)) replay->folder.clear();
    session.replay = std::move(replay);
}

// FFmpeg on the pipe; the refusal says why the system would not start it.
Refusal Launch(RecorderSession& session, const RecorderRequest& request) {
    EncoderJob& job = *session.job;
    if (job.commandLine.empty()) {
        return Refuse(RefusalCode::Output,
                      "replaySeconds: the replay's folder could not be made in the system's "
                      "temporary folder");
    }
    platform::SystemRefusal why;
    if (LaunchWithInputPipe(job, &why)) return {};
    const RefusalCode code =
        why.outOfResources ? RefusalCode::Resources : RefusalCode::FFmpegNotStarted;
    return Refuse(code, "executablePath \"" + std::string(request.executablePath) +
                            "\" could not be started: " + why.words);
}

}  // namespace

RecorderSession::~RecorderSession() { FinishRecorder(*this); }

Refusal StartRecorder(RecorderSession& session, const RecorderRequest& request) {
    NutStreams streams;
    if (HasVideo(request)) PrepareVideo(session, request, streams);
    if (HasAudio(request)) {
        streams.audio = NutAudioStream{request.audioSampleRate, request.audioChannels};
        streams.audioTracks = SoundTracks(request);
        session.audio = RecorderAudio{request.audioSampleRate, request.audioChannels,
                                      SoundPacketFrames(request),
                                      std::vector<RecorderTrack>(std::size_t(streams.audioTracks))};
    }
    session.writer = std::make_unique<NutWriter>(streams);
    const std::vector<std::uint8_t> fileHeader = session.writer->FileHeader();

    RecorderRequest outputs = request;
    if (request.replaySeconds > 0) {
        PrepareReplay(session, request);
        outputs.replayFolder = session.replay->folder;
    }
    if (WritesSeveralOutputs(request) && OutputIsFile(request.outputPath)) {
        session.sizedOutput = request.outputPath;
    }
    EncoderJob& job = *session.job;
    job.executablePath = request.executablePath;
    job.outputPath = request.outputPath;
    job.commandLine = RecorderCommandLine(outputs);
    job.reportsProgress = true;
    job.messagePreface = request.encoderNote;
    session.finishing = PlanFinishing(request);
    AwaitFinishingOf(job.outputPath);
    RemoveLeftoverOfEarlierPass(session.finishing);
    if (request.queueFrames > 0) StartWriter(session, request);
    // The pipe is empty: the few hundred bytes of the header never wait for FFmpeg.
    const Refusal refusal = Launch(session, request);
    if (!refusal.refused() && SendFileHeader(session, fileHeader)) {
        StartEveryTrack(session);
        return refusal;
    }
    session.cutShort = true;
    // Every write then reports 0 from the first, as without a queue; the clean ends the thread.
    if (session.queue) session.queue->Fail();
    return refusal;
}

bool RecordVideoFrame(RecorderSession& session, const void* rgba, std::int64_t timestampUs) {
    if (!session.video || rgba == nullptr) return false;
    RecorderVideo& video = *session.video;
    const std::optional<std::int64_t> timestamp = VideoTimestamp(video, timestampUs);
    if (!timestamp) return false;
    // With a rate each frame goes at its slot's time, one frame a slot. FFmpeg would move a
    // frame whose slot is taken to the next free one, up to 1.6 slots late, and drop it past
    // that: a host at twice the rate would see every frame late and lose those on the slots.
    std::int64_t sendAt = *timestamp;
    std::optional<Wide> slot;
    if (video.rateNum > 0) {
        slot = SlotOf(video, *timestamp);
        if (*slot > std::numeric_limits<std::int64_t>::max()) return false;
        if (video.lastSlot && *slot <= *video.lastSlot) {
            video.lastTimestampUs = *timestamp;
            session.counters.videoFramesAccepted += 1;
            return true;
        }
        const std::optional<std::int64_t> slotTime = SlotTime(video, *slot);
        if (!slotTime) return false;
        sendAt = *slotTime;
    }
    const bool taken = session.queue ? QueueVideoFrame(session, rgba, sendAt)
                                     : SendVideoFrame(session, rgba, sendAt);
    if (!taken) return false;
    // A dropped frame keeps its place too: the next one follows it, and its slot stays empty.
    video.lastTimestampUs = *timestamp;
    if (slot) video.lastSlot = static_cast<std::int64_t>(*slot);
    return true;
}

bool RecordAudio(RecorderSession& session, std::int32_t track, const float* samples,
                 std::int32_t sampleFrames, std::int64_t timestampUs) {
    if (!session.audio || samples == nullptr || sampleFrames < 0) return false;
    RecorderAudio& audio = *session.audio;
    if (track < 0 || std::size_t(track) >= audio.tracks.size()) return false;
    RecorderTrack& times = audio.tracks[std::size_t(track)];
    const std::optional<std::int64_t> start = AudioStart(times, audio.sampleRate, timestampUs);
    if (!start) return false;
    if (sampleFrames == 0) return !FoundEncoderGone(session);
    const std::int32_t packetFrames = audio.packetFrames;
    std::int32_t done = 0;
    while (done < sampleFrames) {
        const std::int32_t count = std::min(packetFrames, sampleFrames - done);
        const SoundSent sent =
            SendSound(session, track, samples + std::size_t(done) * std::size_t(audio.channels),
                      *start + done, count);
        if (sent == SoundSent::Refused) return false;
        // The rest of the call goes too: FFmpeg fills the gap with silence, and the track's next
        // samples keep their time.
        if (sent == SoundSent::Dropped) break;
        done += count;
    }
    session.counters.audioSampleFramesAccepted += done;
    times.lastStart = *start;
    times.nextStart = *start + sampleFrames;
    return true;
}

bool StopRecorder(RecorderSession& session) {
    if (session.queue) session.queue->CloseAndDrain();
    std::lock_guard<std::mutex> lock(session.packetLock);
    return CloseWriteEnd(*session.job);
}

bool WaitForRecorder(RecorderSession& session, std::int32_t timeoutMs) noexcept {
    return AdvanceFinishing(session.job->child, session.finishing, timeoutMs) ==
           FinishingState::Complete;
}

JobFinish StopRecorderWithin(RecorderSession& session, std::int32_t timeoutMs,
                             std::int32_t graceMs) {
    const Deadline deadline = Deadline::After(timeoutMs);
    const bool inputEnded = EndInputBefore(session, deadline);
    const JobFinish finish = AwaitExitOrStop(*session.job, deadline, graceMs);
    // FFmpeg has ended: a write that was stuck in its pipe has failed, and the stop ends at once.
    if (!inputEnded) StopRecorder(session);
    if (finish == JobFinish::Complete && !CompleteRecording(session)) return JobFinish::Failed;
    return finish;
}

// The standard file of a recording written in fragments, made before the ladder reports it
// complete: a local copy, which runs to its end.
bool CompleteRecording(RecorderSession& session) {
    return AdvanceFinishing(session.job->child, session.finishing, -1) == FinishingState::Complete;
}

void FinishRecorder(RecorderSession& session) noexcept {
    if (session.replay) session.finishing.replayFolder = std::move(session.replay->folder);
    // FFmpeg writes into the replay's folder until it ends: the folder goes once it has.
    platform::Process& child = session.job->child;
    const bool folderInUse =
        !session.finishing.replayFolder.empty() && child.isStarted() && !child.WaitForExit(0);
    const bool unfinished = (session.finishing.pending && child.isStarted()) || folderInUse;
    // Only a running writer drains a queue: a start that ran out of memory making the thread
    // leaves a queue without one.
    if (session.writerThread.joinable() || unfinished) StopRecorder(session);
    if (session.writerThread.joinable()) session.writerThread.join();
    if (unfinished) {
        FinishInBackground(std::move(session.job->child), std::exchange(session.finishing, {}));
    }
    RemoveReplayFolder(session.finishing);
    ReleaseJob(*session.job);
}

std::string RecorderFailureLine(RecorderSession& session) {
    platform::Process& child = session.job->child;
    if (!child.isStarted() || !child.WaitForExit(0)) return {};
    std::string line = FailureLine(*session.job);
    const OutputFinishing& finishing = session.finishing;
    // A wait has seen whether FFmpeg left its file; before any, the file tells now.
    const bool missing = finishing.fileLeft ? !*finishing.fileLeft
                                            : !finishing.expectedFile.empty() &&
                                                  !platform::NameExists(finishing.expectedFile);
    if (line.empty() && child.exitedWithZero() && session.job->stoppedBy == StopRung::None &&
        missing) {
        line = "Tessivo: FFmpeg exited with code 0 but left no file at \"" +
               session.finishing.expectedFile + "\": the recording is not complete\n";
    }
    return line;
}

bool SaveRecorderReplay(RecorderSession& session, std::string_view outputPath) {
    if (!session.replay || !session.job->child.isStarted()) return false;
    return SaveReplay(*session.replay, outputPath, IsQuickTimeName(outputPath));
}

RecorderStats StatsOf(const RecorderSession& session) {
    RecorderStats stats;
    // The queue's first: every frame it has dropped was counted accepted by then.
    if (session.queue) stats.queue = session.queue->figures();
    stats.videoFramesAccepted = session.counters.videoFramesAccepted - stats.queue.framesDropped;
    stats.videoFramesDropped = session.counters.videoFramesDropped + stats.queue.framesDropped;
    stats.audioSampleFramesAccepted = session.counters.audioSampleFramesAccepted;
    stats.blockedMicroseconds = session.counters.blockedMicroseconds;
    stats.progress = LatestProgress(*session.job);
    // FFmpeg's tee reports no size: the file's own stands for it.
    if (!session.sizedOutput.empty()) {
        std::uint64_t size = 0;
        stats.progress.outputBytes = platform::SizeOfNamedFile(session.sizedOutput, size)
                                         ? static_cast<std::int64_t>(size)
                                         : -1;
    }
    if (!session.video) stats.progress.frames = -1;
    stats.encoderKindInUse = session.encoderKindInUse;
    return stats;
}

}  // namespace tessivo
