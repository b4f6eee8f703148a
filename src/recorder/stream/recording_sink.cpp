#include "recorder/stream/recording_sink.h"

#include <algorithm>
#include <new>
#include <optional>
#include <system_error>

#include "recorder/stream/wait_timer.h"

namespace tessivo {

RecordingSink::~RecordingSink() {
    if (!HasWriter()) return;
    Stop();
    JoinWriter();
}

void RecordingSink::TakeFrames(PictureConverter& converter, bool lend, bool queued) {
    converter_ = &converter;
    lendFrames_ = lend;
    // A queue's buffers hold pipe frames: the host's call converts into one. Without one a
    // converted frame goes into frames of the recorder's own: two in turn when lent, one when
    // copied. A host frame that is the pipe's frame byte for byte is copied into the pipe as it
    // is.
    if (queued) return;
    const PictureShape& shape = converter.shape();
    PipeFrames& frames = pipeFrames_;
    frames.count = PipeTakesHostFrame(shape) ? 0 : lendFrames_ ? 2 : 1;
    for (int i = 0; i < frames.count; ++i) {
        if (!frames.frames[i].Map(PipeFrameBytes(shape))) throw std::bad_alloc();
    }
}

std::uint64_t RecordingSink::FrameBytes() const {
    return converter_ != nullptr ? PipeFrameBytes(converter_->shape()) : 0;
}

// A borrowed frame converted on the sink's thread goes into a conversion buffer of the queue's:
// one being sent, the one a lent frame keeps, and a few the thread converts into ahead of the
// writer. With only one ahead, the writer waited for the conversion whenever FFmpeg read quickly,
// and the throughput at 1080p fell to some 0.7 of the recorded frames'
// (docs/PERFORMANCE.md, "Frames written in place").
constexpr std::int32_t kConvertedAhead = 4;

void RecordingSink::StartQueue(const QueueShape& shape) {
    dropWhenFull_ = shape.dropWhenFull;
    const std::int32_t lentSpares = lendFrames_ ? 1 : 0;
    FrameBufferShape frames;
    frames.hostBuffers = shape.frameBuffers;
    frames.spareBuffers = lentSpares;
    frames.pipeFrameBytes = FrameBytes();
    if (converter_ != nullptr) {
        frames.hostFrameBytes = HostFrameBytes(converter_->shape());
        if (borrowedConverter_ != nullptr) {
            frames.conversionBuffers =
                1 + lentSpares + std::min(shape.frameBuffers, kConvertedAhead);
        }
    }
    queue_ = std::make_unique<PacketQueue>(frames, shape.soundRingBytes, shape.soundTracks);
    try {
        StartThreads();
    } catch (const std::system_error&) {
        // A thread that cannot be made is a start without what it needs, as memory running out.
        queue_->Fail();
        JoinWriter();
        queue_.reset();
        throw std::bad_alloc();
    }
}

void RecordingSink::StartThreads() {
    writerThread_ = std::thread(&RecordingSink::RunWriter, this);
    if (borrowedConverter_ != nullptr) {
        conversionThread_ = std::thread(&RecordingSink::RunConversion, this);
    }
}

void RecordingSink::Fail() {
    pipe_.CutShort();
    if (queue_) queue_->Fail();
}

int RecordingSink::StreamOf(const QueuedPacket& packet) const {
    return packet.video ? writer().VideoStream() : writer().AudioStream(packet.track);
}

// A frame lent to the pipe keeps its buffer, one of the queue's spares, until the next one is in
// the pipe whole and FFmpeg has therefore read it: the pipe holds less than a frame.
void RecordingSink::RunWriter() {
    platform::NameThisThread("tessivo writer");
    PacketQueue& queue = *queue_;
    std::optional<std::int32_t> kept;
    std::uint64_t keptReadBy = 0;
    QueuedPacket packet;
    while (queue.Next(packet)) {
        const PacketSent sent = pipe_.Send(StreamOf(packet), packet.timestamp, packet.payload,
                                           packet.bytes, packet.video && lendFrames_);
        const bool keep = sent.sent && sent.lent;
        if (keep && kept) {
            // Never written again unless FFmpeg is known to have read it: the recording ends.
            if (!pipe_.AwaitRead(keptReadBy)) {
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

void RecordingSink::RunConversion() {
    platform::NameThisThread("tessivo borrow");
    PacketQueue& queue = *queue_;
    FrameConversion conversion;
    while (queue.NextConversion(conversion)) {
        borrowedConverter_->Convert(conversion.hostFrame, conversion.pipeFrame);
        queue.Converted(conversion);
    }
}

bool RecordingSink::Video(const void* rgba, std::int64_t timestamp) {
    return queue_ ? QueueFrame(rgba, timestamp) : SendFrame(rgba, timestamp);
}

bool RecordingSink::QueueFrame(const void* rgba, std::int64_t timestamp) {
    PacketQueue& queue = *queue_;
    std::int32_t buffer = -1;
    std::int64_t waited = 0;
    const PacketQueue::Reservation reservation = queue.ReserveFrame(!dropWhenFull_, buffer, waited);
    counters_.blockedMicroseconds += waited;
    if (reservation == PacketQueue::Reservation::Full) {
        counters_.videoFramesDropped += 1;
        return true;
    }
    if (reservation != PacketQueue::Reservation::Reserved) return false;
    // Converting into the buffer writes less than half the bytes a copy of the host's frame
    // would, and the buffers are that much smaller: the shorter call, by the benchmarks.
    converter_->Convert(static_cast<const std::uint8_t*>(rgba), queue.FrameBuffer(buffer));
    // Counted before the commit: a frame the queue drops later moves from the accepted to the
    // dropped (Recorder::Stats), and must already be among the accepted when it does.
    counters_.videoFramesAccepted += 1;
    if (queue.CommitFrame(buffer, timestamp)) return true;
    counters_.videoFramesAccepted -= 1;
    return false;
}

void* RecordingSink::BorrowFrame() {
    if (!queue_) return nullptr;
    std::int32_t buffer = -1;
    std::int64_t waited = 0;
    const PacketQueue::Reservation reservation =
        queue_->BorrowFrame(!dropWhenFull_, buffer, waited);
    counters_.blockedMicroseconds += waited;
    if (reservation == PacketQueue::Reservation::Full) counters_.videoFramesDropped += 1;
    if (reservation != PacketQueue::Reservation::Reserved) return nullptr;
    return queue_->FrameBuffer(buffer);
}

std::optional<std::int32_t> RecordingSink::BorrowedBuffer(const void* frame) const {
    if (!queue_ || frame == nullptr) return std::nullopt;
    return queue_->BorrowedBuffer(frame);
}

// Counted as QueueFrame counts.
bool RecordingSink::SubmitBorrowed(std::int32_t buffer, std::int64_t timestamp) {
    counters_.videoFramesAccepted += 1;
    if (queue_->SubmitBorrowed(buffer, timestamp)) return true;
    counters_.videoFramesAccepted -= 1;
    return false;
}

void RecordingSink::ReturnBorrowed(std::int32_t buffer) { queue_->ReturnBorrowed(buffer); }

bool RecordingSink::TakesWrites() { return queue_ ? !queue_->refusing() : pipe_.IsOpen(); }

// Converts into the frame sent longest ago, once FFmpeg has read it; with two frames of at least
// the pipe's size, it has.
const std::uint8_t* RecordingSink::ConvertIntoPipeFrame(const std::uint8_t* rgba, int turn) {
    PipeFrames& frames = pipeFrames_;
    if (frames.readBy[turn] != 0) {
        WaitTimer blocked(counters_.blockedMicroseconds);
        if (!pipe_.AwaitRead(frames.readBy[turn])) return nullptr;
        frames.readBy[turn] = 0;
    }
    converter_->Convert(rgba, frames.frames[turn].data());
    return frames.frames[turn].data();
}

bool RecordingSink::SendFrame(const void* rgba, std::int64_t timestamp) {
    PipeFrames& frames = pipeFrames_;
    const int turn = frames.next;
    const auto* frame = static_cast<const std::uint8_t*>(rgba);
    if (frames.count > 0) {
        frame = ConvertIntoPipeFrame(frame, turn);
        if (frame == nullptr) return false;
        frames.next = (turn + 1) % frames.count;
    }
    // Without a queue the call waits in the pipe.
    WaitTimer blocked(counters_.blockedMicroseconds);
    const PacketSent sent = pipe_.Send(writer().VideoStream(), timestamp, frame, FrameBytes(),
                                       frames.count > 0 && lendFrames_);
    if (sent.lent) frames.readBy[turn] = sent.end;
    if (!sent.sent) return false;
    counters_.videoFramesAccepted += 1;
    return true;
}

RecordingSink::SoundSent RecordingSink::Sound(std::int32_t track, const float* samples,
                                              std::uint64_t bytes, std::int64_t start) {
    if (queue_) {
        std::int64_t waited = 0;
        const PacketQueue::SoundAnswer answer =
            queue_->AddSound(!dropWhenFull_, samples, bytes, start, waited, track);
        counters_.blockedMicroseconds += waited;
        if (answer == PacketQueue::SoundAnswer::Queued) return SoundSent::Sent;
        return answer == PacketQueue::SoundAnswer::Dropped ? SoundSent::Dropped
                                                           : SoundSent::Refused;
    }
    // Without a queue the call waits in the pipe.
    WaitTimer blocked(counters_.blockedMicroseconds);
    const bool sent = pipe_.Send(writer().AudioStream(track), start, samples, bytes).sent;
    return sent ? SoundSent::Sent : SoundSent::Refused;
}

bool RecordingSink::EncoderGone() { return queue_ ? queue_->failed() : pipe_.IsCutShort(); }

bool RecordingSink::Stop() {
    if (queue_) queue_->CloseAndDrain();
    return pipe_.EndInput();
}

bool RecordingSink::StopBefore(const Deadline& deadline) {
    if (queue_ && !queue_->CloseAndDrain(deadline)) return false;
    return pipe_.EndInputBefore(deadline);
}

void RecordingSink::JoinWriter() {
    if (writerThread_.joinable()) writerThread_.join();
    if (conversionThread_.joinable()) conversionThread_.join();
}

QueueFigures RecordingSink::figures() const { return queue_ ? queue_->figures() : QueueFigures{}; }

}  // namespace tessivo
