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

struct OutputFiles {
    std::string folder;
    std::string video;      // what the video session writes
    std::string audio;      // what the audio session writes
    std::string joined;     // the two joined
    std::string thumbnail;  // one frame of the joined file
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
    const std::string container = ContainerFor(options.encoderKind);
    return {folder.string(), (folder / ("video" + container)).string(),
            (folder / "audio.wav").string(), (folder / ("demo" + container)).string(),
            (folder / "thumbnail.jpg").string()};
}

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

void ReportFfmpegFailure(const std::string& what, const FeedReport& feed, const SessionEnd& end,
                         const DemoOptions& options) {
    if (!feed.complete()) {
        std::fprintf(stderr, "tessivo-demo: the %s session's FFmpeg took %d of %d writes.\n",
                     what.c_str(), feed.written, feed.wanted);
    } else {
        std::fprintf(stderr, "tessivo-demo: the %s session's FFmpeg did not finish its file.\n",
                     what.c_str());
    }
    if (end.messages.empty()) {
        std::fprintf(stderr, "FFmpeg said nothing. Is '%s' an FFmpeg program with the %s %s?\n",
                     options.ffmpeg.c_str(),
                     what == "audio" ? "wav" : EncoderOfKind(options.encoderKind),
                     what == "audio" ? "muxer" : "encoder");
    } else {
        std::fprintf(stderr, "FFmpeg said:\n%s", end.messages.c_str());
    }
}

struct Recorded {
    FeedReport video;
    FeedReport audio;
    SessionEnd videoEnd;
    SessionEnd audioEnd;
};

// The two sessions are fed from two threads, as an engine's render and audio threads would: each
// write blocks while its FFmpeg is behind, and on one thread a slow video encoder would hold the
// audio back, or the other way round.
Recorded RecordInParallel(const DemoOptions& options, const OutputFiles& files) {
    void* video = Tessivo_StartVodCapture(options.encoderKind, options.width, options.height,
                                          VideoBitrateKbps(options), options.frameRate, 0, 0, 0, 0,
                                          files.video.c_str(), options.ffmpeg.c_str());
    void* audio =
        Tessivo_StartAudioCapture(kToneSampleRate, files.audio.c_str(), options.ffmpeg.c_str());
    Recorded recorded;
    const int chunks = ChunksFor(options.seconds);
    std::atomic<int> chunksDone{0};
    std::thread audioThread([&] { recorded.audio = FeedAudio(audio, chunks, chunksDone); });

    Progress progress(stdout, isatty(STDOUT_FILENO) != 0, options.seconds * options.frameRate,
                      options.frameRate);
    recorded.video = FeedVideo(video, Tessivo_CaptureVodFrame, options, false, [&](int frames) {
        progress.Update(frames, chunksDone.load(std::memory_order_relaxed) * 100 / chunks);
    });
    audioThread.join();
    progress.Finish();

    std::printf("Waiting for FFmpeg to finish the files...\n");
    recorded.videoEnd =
        FinishSession(video, {Tessivo_StopVodCapture, Tessivo_CleanVodCapture}, kFinishLimit);
    recorded.audioEnd =
        FinishSession(audio, {Tessivo_StopAudioCapture, Tessivo_CleanAudioCapture}, kFinishLimit);
    return recorded;
}

// The general muxing mode: the format follows the output's name, the video is copied and the
// audio is encoded as that container likes it.
SessionEnd JoinVideoAndAudio(const OutputFiles& files, const DemoOptions& options) {
    std::printf("Joining video and sound into %s...\n", files.joined.c_str());
    void* job = Tessivo_StartMuxingProcess(0, 0, files.joined.c_str(), files.video.c_str(),
                                           files.audio.c_str(), options.ffmpeg.c_str(), 0);
    return FinishOneShot(job, Tessivo_CleanMuxingProcess);
}

SessionEnd TakeThumbnail(const OutputFiles& files, const DemoOptions& options) {
    const ThumbnailSize size = ThumbnailFor(options);
    std::printf("Taking a %dx%d thumbnail at %d s...\n", size.width, size.height,
                options.seconds / 2);
    void* job = Tessivo_StartExtractProcess(options.seconds / 2, size.width, size.height,
                                            files.thumbnail.c_str(), files.joined.c_str(),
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
                EncoderKindName(options.encoderKind), kToneSampleRate, files.folder.c_str());

    const Recorded recorded = RecordInParallel(options, files);
    if (!recorded.video.complete() || !recorded.videoEnd.exitedCleanly) {
        ReportFfmpegFailure("video", recorded.video, recorded.videoEnd, options);
        return 1;
    }
    if (!recorded.audio.complete() || !recorded.audioEnd.exitedCleanly) {
        ReportFfmpegFailure("audio", recorded.audio, recorded.audioEnd, options);
        return 1;
    }
    const SessionEnd joined = JoinVideoAndAudio(files, options);
    if (!joined.exitedCleanly) {
        ReportJobFailure("join " + files.video + " and " + files.audio, joined);
        return 1;
    }
    const SessionEnd thumbnail = TakeThumbnail(files, options);
    if (!thumbnail.exitedCleanly) {
        ReportJobFailure("write the thumbnail " + files.thumbnail, thumbnail);
        return 1;
    }

    std::printf("\nWritten:\n");
    PrintFiles(stdout, FfprobeBeside(options.ffmpeg),
               {{files.joined, "the video with sound"},
                {files.video, "from the video session"},
                {files.audio, "from the audio session"},
                {files.thumbnail, "from the joined file"}});
    PrintFeedReport(stdout, "Video", "frames", recorded.video);
    PrintFeedReport(stdout, "Audio", "chunks", recorded.audio);
    return 0;
}

}  // namespace demo
