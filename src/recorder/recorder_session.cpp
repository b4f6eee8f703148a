#include "recorder/recorder_session.h"

#include <algorithm>
#include <limits>

#include "engine/launcher.h"

namespace tessivo {
namespace {

constexpr std::int64_t kMicrosecondsPerSecond = 1'000'000;
// Timestamps beyond this (some 146,000 years) are refused, so that no time in any unit can
// overflow.
constexpr std::int64_t kLatestTime = std::int64_t{1} << 62;
// Long sound is sent in packets of at most this many sample frames.
constexpr std::int32_t kAudioPacketFrames = 1 << 16;
// One write takes at most this much; a frame of 4 GiB goes in pieces.
constexpr std::uint64_t kWritePiece = std::uint64_t{1} << 30;

__extension__ typedef __int128 Wide;

// value * num / den, rounded down or up; nothing when the result is past kLatestTime.
std::optional<std::int64_t> Scale(Wide value, Wide num, Wide den, bool roundUp) {
    const Wide scaled = (value * num + (roundUp ? den - 1 : 0)) / den;
    if (scaled < 0 || scaled > kLatestTime) return std::nullopt;
    return static_cast<std::int64_t>(scaled);
}

// The time of the output frame after the one `previousUs` falls in. FFmpeg's fps filter puts a
// frame in the nearest slot, halves up: so does this, or a frame just before its slot's time (a
// host's time rounded down to the microsecond) would be followed by one in the same slot.
std::optional<std::int64_t> NextFrameSlot(const RecorderVideo& video, std::int64_t previousUs) {
    const Wide slotNum = video.rateNum;
    const Wide slotDen = Wide{video.rateDen} * kMicrosecondsPerSecond;
    const Wide slot = (2 * Wide{previousUs} * slotNum + slotDen) / (2 * slotDen) + 1;
    return Scale(slot, slotDen, slotNum, true);
}

std::optional<std::int64_t> VideoTimestamp(const RecorderVideo& video, std::int64_t timestampUs) {
    if (timestampUs >= 0) {
        if (timestampUs > kLatestTime) return std::nullopt;
        if (video.lastTimestampUs && timestampUs <= *video.lastTimestampUs) return std::nullopt;
        return timestampUs;
    }
    if (video.rateNum == 0) return std::nullopt;
    if (!video.lastTimestampUs) return 0;
    return NextFrameSlot(video, *video.lastTimestampUs);
}

std::optional<std::int64_t> AudioStart(const RecorderAudio& audio, std::int64_t timestampUs) {
    if (timestampUs < 0) return audio.nextStart;
    const std::optional<std::int64_t> start =
        Scale(timestampUs, audio.sampleRate, kMicrosecondsPerSecond, false);
    if (!start || (audio.lastStart && *start <= *audio.lastStart)) return std::nullopt;
    return start;
}

bool SendBytes(EncoderJob& job, const void* bytes, std::uint64_t count) {
    const auto* next = static_cast<const unsigned char*>(bytes);
    while (count > 0) {
        const std::uint64_t piece = std::min(count, kWritePiece);
        if (!WriteToPipe(job, next, static_cast<std::uint32_t>(piece))) return false;
        next += piece;
        count -= piece;
    }
    return true;
}

// Header and payload of one packet, never interleaved with another. A packet cut short leaves
// the stream unreadable past it, so that every later packet is refused.
bool SendPacket(RecorderSession& session, int stream, std::int64_t timestamp, const void* payload,
                std::uint64_t payloadBytes) {
    std::lock_guard<std::mutex> lock(session.packetLock);
    if (session.cutShort) return false;
    const NutFrameHeader header = session.writer->FrameHeader(
        stream, static_cast<std::uint64_t>(timestamp), payloadBytes);
    const bool sent = SendBytes(*session.job, header.bytes.data(), header.size) &&
                      SendBytes(*session.job, payload, payloadBytes);
    if (!sent) session.cutShort = true;
    return sent;
}

}  // namespace

void StartRecorder(RecorderSession& session, const RecorderRequest& request) {
    NutStreams streams;
    if (HasVideo(request)) {
        // With the rate, FFmpeg gives the last frame its slot of the output, which it drops
        // when it guesses a frame's length from irregular times.
        streams.video = NutVideoStream{request.width, request.height, request.frameRateNum,
                                       request.frameRateDen};
        session.video = RecorderVideo{RecordedFrameBytes(request), request.frameRateNum,
                                      request.frameRateDen, std::nullopt};
    }
    if (HasAudio(request)) {
        streams.audio = NutAudioStream{request.audioSampleRate, request.audioChannels};
        session.audio = RecorderAudio{request.audioSampleRate, request.audioChannels,
                                      std::nullopt, 0};
    }
    session.writer = std::make_unique<NutWriter>(streams);
    const std::vector<std::uint8_t> fileHeader = session.writer->FileHeader();

    EncoderJob& job = *session.job;
    job.executablePath = request.executablePath;
    job.outputPath = request.outputPath;
    job.commandLine = RecorderCommandLine(request);
    if (job.commandLine.empty() || !LaunchWithInputPipe(job)) return;
    // The pipe is empty: the few hundred bytes of the header never wait for FFmpeg.
    if (!SendBytes(job, fileHeader.data(), fileHeader.size())) session.cutShort = true;
}

bool RecordVideoFrame(RecorderSession& session, const void* rgba, std::int64_t timestampUs) {
    if (!session.video || rgba == nullptr) return false;
    RecorderVideo& video = *session.video;
    const std::optional<std::int64_t> timestamp = VideoTimestamp(video, timestampUs);
    if (!timestamp) return false;
    if (!SendPacket(session, session.writer->VideoStream(), *timestamp, rgba, video.frameBytes)) {
        return false;
    }
    video.lastTimestampUs = *timestamp;
    return true;
}

bool RecordAudio(RecorderSession& session, const float* samples, std::int32_t sampleFrames,
                 std::int64_t timestampUs) {
    if (!session.audio || samples == nullptr || sampleFrames < 0) return false;
    RecorderAudio& audio = *session.audio;
    const std::optional<std::int64_t> start = AudioStart(audio, timestampUs);
    if (!start) return false;
    if (sampleFrames == 0) return true;
    const auto frameBytes = static_cast<std::uint64_t>(audio.channels) * sizeof(float);
    for (std::int32_t done = 0; done < sampleFrames;) {
        const std::int32_t count = std::min(kAudioPacketFrames, sampleFrames - done);
        if (!SendPacket(session, session.writer->AudioStream(), *start + done,
                        samples + std::size_t(done) * std::size_t(audio.channels),
                        frameBytes * std::uint64_t(count))) {
            return false;
        }
        done += count;
    }
    audio.lastStart = *start;
    audio.nextStart = *start + sampleFrames;
    return true;
}

bool StopRecorder(RecorderSession& session) {
    std::lock_guard<std::mutex> lock(session.packetLock);
    return CloseWriteEnd(*session.job);
}

}  // namespace tessivo
