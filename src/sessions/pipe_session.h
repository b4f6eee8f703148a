// The state of the byte-stream sessions: audio capture and the live relay.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/encoder_job.h"

namespace tessivo {

struct PipeSession {
    std::unique_ptr<EncoderJob> job = std::make_unique<EncoderJob>();
    // Successful writes: audio chunks or whole files. Never lowered; wraps rather than overflows,
    // and nothing reads it.
    std::int32_t writesCompleted = 0;
};

void CountCompletedWrite(PipeSession& session);

}  // namespace tessivo
