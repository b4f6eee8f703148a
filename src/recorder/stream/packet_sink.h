// The one way into FFmpeg's pipe, for the host's calls without a queue and for the writer thread
// with one: the stream's header, then each packet's header and payload, one packet at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "engine/deadline.h"
#include "engine/encoder_job.h"
#include "recorder/stream/nut_writer.h"

namespace tessivo {

struct PacketSent {
    bool sent = false;
    bool lent = false;      // the pipe holds pages of the payload itself
    std::uint64_t end = 0;  // the stream's position past the payload
};

class PacketSink {
public:
    // The sink writes into the job's pipe; the job outlives it.
    explicit PacketSink(EncoderJob& job) : job_(job) {}

    // The writer of the stream's streams, before anything is sent.
    void SetWriter(std::unique_ptr<NutWriter> writer) { writer_ = std::move(writer); }
    const NutWriter& writer() const { return *writer_; }

    bool SendFileHeader(const std::vector<std::uint8_t>& header);

    // Header and payload of one packet, never interleaved with another. A packet cut short leaves
    // the stream unreadable past it, so that every later packet is refused. `lend` sends the
    // payload's pages rather than a copy.
    PacketSent Send(int stream, std::int64_t timestamp, const void* payload,
                    std::uint64_t payloadBytes, bool lend = false);

    // Waits until FFmpeg has read the stream up to `position`. The pipe signals nothing when its
    // reader reads, so the wait looks again after short pauses; a frame at least the pipe's size
    // that went in after the position makes the first look succeed. False when it cannot be
    // known: the stream was cut short or has ended.
    bool AwaitRead(std::uint64_t position);

    // Refuses every later packet: a start that never reached FFmpeg.
    void CutShort();
    // Whether a packet was cut short, or the start never reached FFmpeg.
    bool IsCutShort();
    // Whether a packet could still go in: the input not ended, nor cut short. Never waits.
    bool IsOpen();

    // Ends FFmpeg's input once no packet is on its way; false when it had ended already.
    bool EndInput();
    // The same, given up at the deadline while a packet is stuck in a full pipe.
    bool EndInputBefore(const Deadline& deadline);

private:
    std::optional<bool> HasRead(std::uint64_t position);

    EncoderJob& job_;
    std::unique_ptr<NutWriter> writer_;  // set before the first packet, then only read
    // Guards the pipe's write end and everything below it.
    std::mutex lock_;
    // Written under the lock; atomic so that IsOpen never waits for a packet on its way.
    std::atomic<bool> cutShort_{false};
    // With the bytes FFmpeg has not read yet, this tells how far it has read.
    std::uint64_t bytesSent_ = 0;
};

}  // namespace tessivo
