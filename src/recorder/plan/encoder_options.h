// The host's options for the video encoder: which names the plan takes, and each pair as FFmpeg
// gets it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "recorder/plan/refusal.h"

namespace tessivo {

// The first refusal of the host's list (name, value, ...): a name without a value, a name that is
// empty or not FFmpeg's kind of option name, and a name of the options through which the recorder
// feeds, times, maps and writes the recording. Throws std::bad_alloc.
Refusal CheckEncoderOptions(const std::vector<std::string_view>& options);

// The option as FFmpeg gets it: one leading '-', and ":v" unless the host named a stream
// specifier. Throws std::bad_alloc.
std::string EncoderOptionArgument(std::string_view name);

}  // namespace tessivo
