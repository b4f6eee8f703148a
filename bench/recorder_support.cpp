/*
 * Turns a setup into the recorder's C settings, feeds and ends recordings, and measures what comes
 * out. To change FFmpeg's command line, a generated sh script rewrites the arguments it is given
 * and then replaces itself with FFmpeg, so the recorder's pipe and the exit status pass straight
 * through. Files are checked by running ffprobe through a shell pipe, and memory figures come from
 * /proc/self.
 */
#include "recorder_support.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace tessivo::bench {
namespace {

// The sh lines that edit one argument, `$argument`, as it comes; each either drops it with
// `continue` or lets it through to the rewritten list.
std::string EditLines(const ArgumentEdit& edit, const std::string& inputFrom) {
    // The order of these lines matters: words put before the output stay even when the output
    // itself is then dropped, and the input's name is swapped last, after the other tests have
    // seen the original argument.
    std::string lines;
    if (edit.withoutCrf) lines += "    if [ \"$argument\" = -crf ]; then skip=1; continue; fi\n";
    if (edit.previousTiming) {
        lines +=
            "    case $argument in -force_key_frames|-forced-idr|-tune|-vsync) skip=1; continue;; "
            "esac\n";
        // This takes two passes: for `-r 60` the first drops -r and sets rate, the next appends
        // `-vf fps=60` and clears it.
        lines += "    if [ \"$argument\" = -r ]; then rate=1; continue; fi\n";
        lines +=
            "    if [ $rate = 1 ]; then rate=0; set -- \"$@\" -vf \"fps=$argument\"; continue; "
            "fi\n";
    }
    // The words enter the script unquoted, so the shell splits them into separate arguments; one
    // that holds spaces needs its own quotes.
    if (!edit.beforeInput.empty()) {
        lines += "    if [ \"$argument\" = -i ]; then set -- \"$@\" " + edit.beforeInput + "; fi\n";
    }
    if (!edit.beforeOutput.empty()) {
        lines += "    if [ $index = $last ]; then set -- \"$@\" " + edit.beforeOutput + "; fi\n";
    }
    if (edit.outputToNull) lines += "    if [ $index = $last ]; then continue; fi\n";
    if (!inputFrom.empty()) {
        lines += "    if [ \"$previous\" = -i ] && [ \"$argument\" = - ]; then argument=" +
                 ShellQuoted(inputFrom) + "; fi\n";
    }
    return lines;
}

std::string ScriptText(const ArgumentEdit& edit, const std::string& inputFrom) {
    std::string text = "#!/bin/sh\n";
    text += "last=$#\nindex=0\nskip=0\nended=0\nrate=0\nprevious=\n";
    text += "for argument do\n";
    // The loop's word list is expanded once, before the first pass, so the positional parameters
    // can change inside it. The shift must come before any `continue`: with `-crf 0 out.mp4` and
    // withoutCrf, three shifts and one append leave just out.mp4.
    text += "    shift\n";
    text += "    index=$((index + 1))\n";
    text += "    if [ $skip = 1 ] || [ $ended = 1 ]; then skip=0; continue; fi\n";
    text += EditLines(edit, inputFrom);
    text += "    set -- \"$@\" \"$argument\"\n";
    // Placed after the append, so the input's name is kept, and before previous is updated, while
    // it still holds -i.
    if (edit.inputOnly) text += "    if [ \"$previous\" = -i ]; then ended=1; fi\n";
    text += "    previous=$argument\n";
    text += "done\n";
    text += "exec ";
    text += ShellQuoted(FfmpegPath());
    // The standard input is no longer FFmpeg's input: it must not read it as keys pressed.
    if (!inputFrom.empty()) text += " -nostdin";
    text += " \"$@\"";
    if (edit.inputOnly || edit.outputToNull) text += " -f null -";
    text += "\n";
    return text;
}

// A field of /proc/self/status in bytes.
std::uint64_t StatusBytes(const std::string& field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field + ":", 0) == 0) {
            // stoull skips the blanks and stops at the unit: `VmRSS:  2048 kB` gives 2048 * 1024 =
            // 2097152.
            return std::stoull(line.substr(field.size() + 1)) * 1024;
        }
    }
    return 0;
}

}  // namespace

RecorderSetup EncodedWithSound(const std::string& executable, const std::string& output,
                               FrameSize size, int frameRate, int bitrateKbps, int sampleRate) {
    RecorderSetup setup;
    setup.executable = executable;
    setup.output = output;
    setup.encoderKind = TESSIVO_ENCODER_H264_LOSSLESS;
    setup.size = size;
    setup.frameRate = frameRate;
    setup.bitrateKbps = bitrateKbps;
    setup.audioSampleRate = sampleRate;
    setup.audioChannels = 2;
    return setup;
}

bool FeedWithSound(void* recorder, const std::vector<std::uint8_t>& frames, std::size_t frameBytes,
                   int count, const std::vector<float>& sound) {
    // Two floats make one stereo sample frame: 960 floats are sent as 480.
    const auto sampleFrames = static_cast<std::int32_t>(sound.size() / 2);
    for (int i = 0; i < count; ++i) {
        // A refused frame skips its sound, and the recorder is still the caller's to stop and
        // free.
        if (!Tessivo_RecordVideoFrame(recorder, CycledFrame(frames, frameBytes, i), -1) ||
            !Tessivo_RecordAudio(recorder, sound.data(), sampleFrames, -1)) {
            return false;
        }
    }
    return true;
}

// The result points into this setup's strings, so changing or destroying the setup can leave it
// dangling.
TessivoRecorderSettings RecorderSetup::Settings() const {
    TessivoRecorderSettings settings{};
    settings.structSize = sizeof settings;
    settings.executablePath = executable.c_str();
    settings.outputPath = output.c_str();
    settings.outputFormat = format.c_str();
    settings.encoderKind = encoderKind;
    settings.width = size.width;
    settings.height = size.height;
    settings.frameRateNum = frameRate;
    settings.frameRateDen = frameRate > 0 ? 1 : 0;
    settings.videoBitrateKbps = bitrateKbps;
    settings.queueFrames = queueFrames;
    settings.dropWhenFull = dropWhenFull ? 1 : 0;
    settings.audioSampleRate = audioSampleRate;
    settings.audioChannels = audioChannels;
    settings.plainOutput = plainOutput ? 1 : 0;
    settings.indexFirst = indexFirst ? 1 : 0;
    settings.keepAlpha = keepAlpha ? 1 : 0;
    return settings;
}

bool StopAndFinish(void* recorder, TessivoRecorderStats& stats) {
    Tessivo_StopRecorder(recorder);
    const bool exited = Tessivo_WaitForExit(recorder, -1) != 0;
    // The figures are read after the exit and before the cleanup frees the recorder; the reset
    // clears structSize, so it is set again.
    stats = TessivoRecorderStats{};
    stats.structSize = sizeof stats;
    Tessivo_GetRecorderStats(recorder, &stats);
    Tessivo_CleanRecorder(recorder);
    return exited;
}

void ReportRecorderStats(benchmark::State& state, const TessivoRecorderStats& stats) {
    state.counters["accepted"] = double(stats.videoFramesAccepted);
    state.counters["dropped"] = double(stats.videoFramesDropped);
    state.counters["max_queued"] = stats.maxQueuedFrames;
}

EditingFfmpeg::EditingFfmpeg(const ArgumentEdit& edit, const std::string& inputFrom)
    : folder_(std::filesystem::temp_directory_path()) {
    // The temporary stream closes at the end of this statement, as a script still open for writing
    // cannot be executed. The new file also lacks the execute permission until the next line.
    std::ofstream(Path()) << ScriptText(edit, inputFrom);
    std::filesystem::permissions(Path(), std::filesystem::perms::owner_all);
}

long long CountVideoFrames(const std::string& path) {
    std::string command =
        "ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames "
        "-of csv=p=0 ";
    command += ShellQuoted(path);
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return -1;
    long long frames = -1;
    if (std::fscanf(pipe, "%lld", &frames) != 1) frames = -1;
    // A number printed by an ffprobe that then failed is discarded; pclose also reaps the child.
    return pclose(pipe) == 0 ? frames : -1;
}

double MediaSeconds(const std::string& path) {
    std::string command = "ffprobe -v error -show_entries format=duration -of csv=p=0 ";
    command += ShellQuoted(path);
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return -1;
    double seconds = -1;
    if (std::fscanf(pipe, "%lf", &seconds) != 1) seconds = -1;
    return pclose(pipe) == 0 ? seconds : -1;
}

std::uint64_t ResidentBytes() { return StatusBytes("VmRSS"); }
std::uint64_t PeakResidentBytes() { return StatusBytes("VmHWM"); }

// The write reaches the kernel when the temporary stream is destroyed, so the peak has restarted
// before this returns.
void ResetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5\n"; }

}  // namespace tessivo::bench
