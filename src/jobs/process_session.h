// The state of every one-shot job: FFmpeg has run to its end before the host receives it.
#pragma once

#include <memory>

#include "engine/encoder_job.h"
#include "engine/launcher.h"

namespace tessivo {

struct ProcessSession {
    std::unique_ptr<EncoderJob> job = std::make_unique<EncoderJob>();
};

// The sequence of every one-shot starter: `giveCommandLine(EncoderJob&)` fills the session's job,
// then FFmpeg runs to its end on the caller's thread. An empty or unstartable command line returns
// at once; the host learns how FFmpeg ended only by asking. Throws std::bad_alloc.
template <typename CommandLineWriter>
void RunOneShotJob(ProcessSession& session, CommandLineWriter&& giveCommandLine) {
    giveCommandLine(*session.job);
    RunToCompletion(*session.job);
}

}  // namespace tessivo
