// Audio capture: 32-bit float stereo samples from the host into FFmpeg, in fixed-size chunks.
#pragma once

#include <cstdint>
#include <string_view>

#include "sessions/pipe_session.h"

namespace tessivo {

// 1024 sample frames of two little-endian floats: the only size a chunk write takes.
inline constexpr std::uint32_t kAudioChunkBytes = 8192;

// FFmpeg reading f32le stereo at the given rate (0: not given) and choosing codec and container
// from the output name. Whether FFmpeg started shows only in the writes. Throws std::bad_alloc.
void StartAudioCapture(PipeSession& session, std::int32_t audioSampleRate,
                       std::string_view outputPath, std::string_view executablePath);

// Writes one chunk of kAudioChunkBytes from `samples`.
bool WriteAudioChunk(PipeSession& session, const void* samples);

}  // namespace tessivo
