#include "sessions/audio_capture_session.h"

#include "engine/launcher.h"

namespace tessivo {
namespace {

constexpr std::int32_t kStereo = 2;

}  // namespace

PipeSession* StartAudioCapture(std::int32_t audioSampleRate, std::string_view outputPath,
                               std::string_view executablePath) noexcept {
    return StartPipeSession([&](EncoderJob& job) {
        job.executablePath = executablePath;
        job.outputPath = outputPath;
        job.inputFormat = "f32le";
        job.audioSampleRate = audioSampleRate;
        job.audioChannels = kStereo;
        BuildCommandLine(job);
    });
}

bool WriteAudioChunk(PipeSession* session, const void* samples) noexcept {
    if (session == nullptr || !WriteToPipe(*session->job, samples, kAudioChunkBytes)) return false;
    CountCompletedWrite(*session);
    return true;
}

}  // namespace tessivo
