// Whether an FFmpeg program can encode with a kind on this machine, found by a short real encode:
// an encoder list names encoders the machine cannot use (a hardware encoder without its device
// or driver), and only opening the encoder on real frames tells.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tessivo {

struct ProbeAnswer {
    bool ran = false;  // FFmpeg started and ended
    bool encodes = false;
    // Why not, in FFmpeg's own words where it ran; empty when it encodes.
    std::string reason;
};

// The probe's fixed command line: a few frames of a 256x256 test picture, encoded as the
// recorder's `kind` encodes (engine/recorder_kinds.h) and thrown away.
std::string ProbeCommandLine(std::string_view executablePath, std::int32_t kind);

// Runs the probe, waiting for it. Throws std::bad_alloc.
ProbeAnswer RunEncoderProbe(const std::string& executablePath, std::int32_t kind);

// The answer for the program and kind: the first probe's, kept for the life of the process, so
// that only the first recorder of a kind pays for it. A program that could not be started is
// asked again next time: it may have been put in place since. Throws std::bad_alloc.
ProbeAnswer ProbeEncoder(const std::string& executablePath, std::int32_t kind);

}  // namespace tessivo
