/*
 * Describes raw stereo float input to FFmpeg, launches it with an input pipe, and then feeds it
 * one fixed-size chunk per call; `session.job` must be set before either call.
 */
#include "sessions/audio_capture_session.h"

#include "engine/launcher.h"

namespace tessivo {
namespace {

constexpr std::int32_t kStereo = 2;

}  // namespace

void StartAudioCapture(PipeSession& session, std::int32_t audioSampleRate,
                       std::string_view outputPath, std::string_view executablePath) {
    EncoderJob& job = *session.job;
    job.executablePath = executablePath;
    job.outputPath = outputPath;
    job.inputFormat = "f32le";
    job.audioSampleRate = audioSampleRate;
    job.audioChannels = kStereo;
    LaunchWithInputPipe(BuildCommandLine(job));
}

bool WriteAudioChunk(PipeSession& session, const void* samples) {
    // A failed write returns before the count, so only completed chunks are counted.
    if (!WriteToPipe(*session.job, samples, kAudioChunkBytes)) return false;
    CountCompletedWrite(session);
    return true;
}

}  // namespace tessivo
