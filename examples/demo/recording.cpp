#include "recording.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "feeding.h"
#include "finishing.h"
#include "media_probe.h"
#include "progress.h"
#include "summary.h"
#include "tessivo/tessivo.h"
#include "tone.h"

namespace demo {
namespace {

constexpr std::chrono::minutes kFinishLimit{2};

// Frames the recorder may hold while FFmpeg catches up, so that the render thread rarely waits.
constexpr std::int32_t kQueueFrames = 4;

struct OutputFiles {
    std::string folder;
    std::string recording;  // what the recorder writes: picture and sound
    std::string copy;       // the recording's picture copied into Matroska by the muxing job
    std::string thumbnail;  // one frame of the recording
};

// MP4 holds what most kinds make; VP8 goes to WebM and FFV1 to Matroska.
const char* ContainerFor(int encoderKind) {
    switch (encoderKind) {
        case TESSIVO_ENCODER_VP8:
            return ".webm";
        case TESSIVO_ENCODER_FFV1:
            return ".mkv";
        default:
            return ".mp4";
    }
}

OutputFiles NameOutputs(const DemoOptions& options) {
    std::filesystem::path folder(options.outputFolder);
    // FFmpeg reads an argument that starts with '-' as an option, however it is quoted.
    if (folder.is_relative() && options.outputFolder.starts_with("-")) folder = "." / folder;
    return {folder.string(),
            (folder / ("demo" + std::string(ContainerFor(options.encoderKind)))).string(),
            (folder / "demo-copy.mkv").string(), (folder / "thumbnail.jpg").string()};
}

struct Recorded {
    FeedReport picture;
    FeedReport sound;
    SessionEnd end;
    TessivoRecorderStats stats{};  // read once FFmpeg has exited, before the clean
};

struct ThumbnailSize {
    int width;
    int height;
};

// At most 320 pixels wide, the video's shape, even sides.
ThumbnailSize ThumbnailFor(const DemoOptions& options) {
    const int width = std::min(options.width, 320);
    const int height = std::max(2, (options.height * width / options.width + 1) / 2 * 2);
    return {width, height};
}

// What went wrong in the recording, with what FFmpeg said about it.
void ReportRecorderFailure(const Recorded& recorded, const DemoOptions& options) {
    if (!recorded.picture.complete()) {
        std::fprintf(stderr, "tessivo-demo: the recorder's FFmpeg took %d of %d frames.\n",
                     recorded.picture.written, recorded.picture.wanted);
    } else if (!recorded.sound.complete()) {
        std::fprintf(stderr, "tessivo-demo: the recorder's FFmpeg took %d of %d sound chunks.\n",
                     recorded.sound.written, recorded.sound.wanted);
    } else {
        std::fprintf(stderr, "tessivo-demo: the recorder's FFmpeg did not finish its file.\n");
    }
    if (recorded.end.messages.empty()) {
        std::fprintf(stderr,
                     "FFmpeg said nothing. Is '%s' an FFmpeg program with the %s encoder?\n",
                     options.ffmpeg.c_str(), EncoderOfKind(options.encoderKind));
    } else {
        std::fprintf(stderr, "FFmpeg said:\n%s", recorded.end.messages.c_str());
    }
}

TessivoRecorderSettings RecorderSettingsFor(const DemoOptions& options, const OutputFiles& files) {
    TessivoRecorderSettings settings{};
    settings.structSize = sizeof settings;
    settings.executablePath = options.ffmpeg.c_str();
    settings.outputPath = files.recording.c_str();
    settings.encoderKind = options.encoderKind;
    settings.width = options.width;
    settings.height = options.height;
    settings.frameRateNum = options.frameRate;
    settings.frameRateDen = 1;
    settings.videoBitrateKbps = VideoBitrateKbps(options);
    settings.audioSampleRate = kToneSampleRate;
    settings.audioChannels = 2;
    settings.queueFrames = kQueueFrames;
    // A recording wants every frame: a full queue makes the render thread wait, never drops.
    settings.dropWhenFull = 0;
    return settings;
}

// One recorder carries picture and sound, fed from two threads as an engine's render and audio
// threads would: frame i at i / fps seconds, each chunk of sound at the time of its first sample
// frame, so that the two stay in step however fast each thread runs.
Recorded RecordPictureAndSound(void* recorder, const DemoOptions& options) {
    Recorded recorded;
    PictureClock picture;
    const int chunks = ChunksFor(options.seconds);
    std::atomic<int> chunksDone{0};
    std::thread soundThread(
        [&] { recorded.sound = FeedSound(recorder, chunks, picture, chunksDone); });

    Progress progress(stdout, isatty(STDOUT_FILENO) != 0, options.seconds * options.frameRate,
                      options.frameRate);
    const auto sendFrame = [&](const std::uint8_t* frame, int index) {
        if (!Tessivo_RecordVideoFrame(recorder, frame, FrameTimeUs(index, options.frameRate))) {
            return false;
        }
        picture.Reach(FrameTimeUs(index + 1, options.frameRate));
        return true;
    };
    recorded.picture = FeedVideo(sendFrame, options, false, [&](int frames) {
        progress.Update(frames, chunksDone.load(std::memory_order_relaxed) * 100 / chunks);
    });
    picture.End();
    soundThread.join();
    progress.Finish();

    std::printf("Waiting for FFmpeg to finish the file...\n");
    recorded.end = StopAndAwait(recorder, Tessivo_StopRecorder, kFinishLimit);
    // After FFmpeg's exit its last progress report holds the whole count.
    recorded.stats.structSize = sizeof recorded.stats;
    Tessivo_GetRecorderStats(recorder, &recorded.stats);
    Tessivo_CleanRecorder(recorder);
    return recorded;
}

// The muxing job's general mode with one input: the format follows the output's name, the
// picture is copied as it is and the sound encoded as Matroska likes it.
SessionEnd CopyIntoMatroska(const OutputFiles& files, const DemoOptions& options) {
    std::printf("Copying the picture into %s...\n", files.copy.c_str());
    void* job = Tessivo_StartMuxingProcess(0, 0, files.copy.c_str(), files.recording.c_str(), "",
                                           options.ffmpeg.c_str(), 0);
    return FinishOneShot(job, Tessivo_CleanMuxingProcess);
}

SessionEnd TakeThumbnail(const OutputFiles& files, const DemoOptions& options) {
    const ThumbnailSize size = ThumbnailFor(options);
    std::printf("Taking a %dx%d thumbnail at %d s...\n", size.width, size.height,
                options.seconds / 2);
    void* job = Tessivo_StartExtractProcess(options.seconds / 2, size.width, size.height,
                                            files.thumbnail.c_str(), files.recording.c_str(),
                                            options.ffmpeg.c_str());
    return FinishOneShot(job, Tessivo_CleanExtractProcess);
}

void ReportJobFailure(const std::string& what, const SessionEnd& end) {
    std::fprintf(stderr, "tessivo-demo: FFmpeg did not %s.\n", what.c_str());
    if (!end.messages.empty()) std::fprintf(stderr, "FFmpeg said:\n%s", end.messages.c_str());
}

bool MakeFolder(const std::string& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (!error) return true;
    std::fprintf(stderr, "tessivo-demo: cannot make the folder %s: %s\n", folder.c_str(),
                 error.message().c_str());
    return false;
}

}  // namespace

int VideoBitrateKbps(const DemoOptions& options) {
    const long long pixelsPerSecond =
        static_cast<long long>(options.width) * options.height * options.frameRate;
    return static_cast<int>(std::clamp(pixelsPerSecond / 10000, 300LL, 100000LL));
}

int RunRecording(const DemoOptions& options) {
    const OutputFiles files = NameOutputs(options);
    if (!MakeFolder(files.folder)) return 1;
    std::printf("Recording %d s of %dx%d at %d fps with %s, and a %d Hz tone, into %s\n",
                options.seconds, options.width, options.height, options.frameRate,
                EncoderKindName(options.encoderKind), kToneSampleRate, files.recording.c_str());

    const TessivoRecorderSettings settings = RecorderSettingsFor(options, files);
    void* recorder = Tessivo_StartRecorder(&settings);
    if (recorder == nullptr) {
        char reason[1024];
        const int32_t refusal = Tessivo_GetLastRefusal(reason, (int32_t)sizeof reason);
        std::fprintf(stderr, "tessivo-demo: the library refused the recording (refusal %d): %s\n",
                     refusal, reason);
        return 1;
    }
    const Recorded recorded = RecordPictureAndSound(recorder, options);
    if (!recorded.picture.complete() || !recorded.sound.complete() || !recorded.end.exitedCleanly) {
        ReportRecorderFailure(recorded, options);
        return 1;
    }
    const SessionEnd copied = CopyIntoMatroska(files, options);
    if (!copied.exitedCleanly) {
        ReportJobFailure("copy " + files.recording + " into " + files.copy, copied);
        return 1;
    }
    const SessionEnd thumbnail = TakeThumbnail(files, options);
    if (!thumbnail.exitedCleanly) {
        ReportJobFailure("write the thumbnail " + files.thumbnail, thumbnail);
        return 1;
    }

    std::printf("\nWritten:\n");
    PrintFiles(stdout, FfprobeBeside(options.ffmpeg),
               {{files.recording, "picture and sound from the recorder"},
                {files.copy, "the picture copied by the muxing job"},
                {files.thumbnail, "from the recording"}});
    PrintFeedReport(stdout, "Video", "frames", recorded.picture);
    PrintFeedReport(stdout, "Audio", "chunks", recorded.sound);
    PrintRecorderStats(stdout, recorded.stats);
    return 0;
}

}  // namespace demo
