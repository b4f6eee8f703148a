// The sound calls of a live host beside a dropping queue and an encoder slower than real time:
// VP9 at the size given, a frame every 1/60 s with its 800 sample frames of 48 kHz stereo, ten
// seconds, into a queue of 8 that drops. Each library named on the command line (a build of
// libtessivo.so, say the one before a change and the one after) records in turn, round after
// round, in one process: the same frames, the same machine, the same moment. Per recording: the
// longest sound call and the time in all of them, the longest frame call, the frames accepted and
// dropped, the sound accepted of the sound sent, and the file's last sound and picture times,
// which tell whether the sound kept its place.
//
//   tessivo_sound_wait ROUNDS WIDTHxHEIGHT LIBRARY...
//
// The libraries are opened with dlopen, each kept to itself (RTLD_LOCAL), and this program links
// none, so that every call goes to the library it names. FFmpeg is the one on PATH, or
// TESSIVO_BENCH_FFMPEG; ffprobe is the one on PATH. Linux only.
#include <dlfcn.h>

#include <tessivo/tessivo.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct FrameSize {
    int width = 0;
    int height = 0;
    std::size_t Bytes() const { return std::size_t(width) * std::size_t(height) * 4; }
};
constexpr int kFrameRate = 60;
constexpr int kFrames = 600;
constexpr int kDistinctFrames = 10;
constexpr int kSampleRate = 48000;
constexpr int kChannels = 2;
constexpr int kSoundPerFrame = kSampleRate / kFrameRate;
constexpr int kQueueFrames = 8;

// The library's recorder calls, from one dlopen'ed build.
struct Library {
    std::string path;
    void* handle = nullptr;
    decltype(&Tessivo_StartRecorder) start = nullptr;
    decltype(&Tessivo_RecordVideoFrame) video = nullptr;
    decltype(&Tessivo_RecordAudio) audio = nullptr;
    decltype(&Tessivo_StopRecorder) stop = nullptr;
    decltype(&Tessivo_WaitForExit) wait = nullptr;
    decltype(&Tessivo_GetRecorderStats) stats = nullptr;
    decltype(&Tessivo_CleanRecorder) clean = nullptr;
};

template <typename Function>
bool Find(void* handle, const char* name, Function& function) {
    function = reinterpret_cast<Function>(dlsym(handle, name));
    return function != nullptr;
}

bool Open(Library& library) {
    library.handle = dlopen(library.path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library.handle == nullptr) {
        std::fprintf(stderr, "%s\n", dlerror());
        return false;
    }
    void* h = library.handle;
    return Find(h, "Tessivo_StartRecorder", library.start) &&
           Find(h, "Tessivo_RecordVideoFrame", library.video) &&
           Find(h, "Tessivo_RecordAudio", library.audio) &&
           Find(h, "Tessivo_StopRecorder", library.stop) &&
           Find(h, "Tessivo_WaitForExit", library.wait) &&
           Find(h, "Tessivo_GetRecorderStats", library.stats) &&
           Find(h, "Tessivo_CleanRecorder", library.clean);
}

std::string Ffmpeg() {
    const char* named = std::getenv("TESSIVO_BENCH_FFMPEG");
    return named != nullptr && *named != '\0' ? named : "ffmpeg";
}

std::string Run(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[4096];
    while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, got);
    pclose(pipe);
    return out;
}

// FFmpeg's moving test picture: content an encoder works on as on a rendered scene.
std::vector<std::uint8_t> MovingFrames(const FrameSize& size) {
    std::vector<std::uint8_t> frames(size.Bytes() * kDistinctFrames);
    // Appended to the quote rather than added to a literal, which GCC 12 at -O3 warns of.
    std::string command(1, '\'');
    command += Ffmpeg() + "' -v error -f lavfi -i testsrc2=size=" + std::to_string(size.width) +
               "x" + std::to_string(size.height) + ":rate=60 -frames:v " +
               std::to_string(kDistinctFrames) + " -pix_fmt rgba -f rawvideo -";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return {};
    const std::size_t got = std::fread(frames.data(), 1, frames.size(), pipe);
    if (pclose(pipe) != 0 || got != frames.size()) return {};
    return frames;
}

// The time of a stream's last packet in the file, in seconds; -1 when it has none.
double LastPacketTime(const std::string& path, const char* stream) {
    const std::string listed = Run(std::string("ffprobe -v error -select_streams ") + stream +
                                   " -show_entries packet=pts_time -of csv=p=0 '" + path + "'");
    double last = -1;
    std::size_t at = 0;
    while (at < listed.size()) {
        const std::size_t end = listed.find('\n', at);
        const std::string line = listed.substr(at, end == std::string::npos ? end : end - at);
        if (!line.empty()) last = std::max(last, std::atof(line.c_str()));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return last;
}

struct Figures {
    double longestSoundMs = 0;
    double soundMs = 0;
    double longestFrameMs = 0;
    double loopSeconds = 0;
    TessivoRecorderStats stats{};
    std::int64_t soundSent = 0;
    double lastSound = -1;
    double lastPicture = -1;
};

double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

bool Record(const Library& library, const FrameSize& size, const std::vector<std::uint8_t>& frames,
            const std::string& output, Figures& figures) {
    const std::string ffmpeg = Ffmpeg();
    TessivoRecorderSettings settings{};
    settings.structSize = sizeof settings;
    settings.executablePath = ffmpeg.c_str();
    settings.outputPath = output.c_str();
    settings.encoderKind = TESSIVO_ENCODER_VP9;
    settings.width = size.width;
    settings.height = size.height;
    settings.audioSampleRate = kSampleRate;
    settings.audioChannels = kChannels;
    settings.queueFrames = kQueueFrames;
    settings.dropWhenFull = 1;
    void* recorder = library.start(&settings);
    if (recorder == nullptr) return false;
    const std::vector<float> sound(std::size_t(kSoundPerFrame) * kChannels, 0.25f);
    const std::size_t frameBytes = size.Bytes();
    const auto period = std::chrono::nanoseconds(1'000'000'000 / kFrameRate);
    const auto loopStart = Clock::now();
    auto next = loopStart;
    bool taken = true;
    for (int i = 0; i < kFrames && taken; ++i) {
        std::this_thread::sleep_until(next);
        auto start = Clock::now();
        const std::uint8_t* frame = frames.data() + std::size_t(i % kDistinctFrames) * frameBytes;
        taken = library.video(recorder, frame, std::int64_t{i} * 1'000'000 / kFrameRate) == 1;
        figures.longestFrameMs = std::max(figures.longestFrameMs, MsSince(start));
        start = Clock::now();
        taken = taken && library.audio(recorder, sound.data(), kSoundPerFrame, -1) == 1;
        const double soundMs = MsSince(start);
        figures.longestSoundMs = std::max(figures.longestSoundMs, soundMs);
        figures.soundMs += soundMs;
        figures.soundSent += kSoundPerFrame;
        // A call that overran its period starts the next at once, without catching up.
        next = std::max(next + period, Clock::now());
    }
    figures.loopSeconds = MsSince(loopStart) / 1000;
    figures.stats.structSize = sizeof figures.stats;
    const bool finished = library.stop(recorder) == 1 && library.wait(recorder, -1) == 1;
    library.stats(recorder, &figures.stats);
    library.clean(recorder);
    figures.lastSound = LastPacketTime(output, "a:0");
    figures.lastPicture = LastPacketTime(output, "v:0");
    return taken && finished;
}

void Print(const std::string& path, int round, const Figures& f) {
    std::printf(
        "%s round %d: sound calls longest %.1f ms, all %.2f s of a %.2f s loop; frame calls "
        "longest %.1f ms; frames accepted %lld, dropped %lld; sound accepted %lld of %lld; "
        "blocked %.2f s; file's last sound %.2f s, last picture %.2f s\n",
        path.c_str(), round, f.longestSoundMs, f.soundMs / 1000, f.loopSeconds, f.longestFrameMs,
        static_cast<long long>(f.stats.videoFramesAccepted),
        static_cast<long long>(f.stats.videoFramesDropped),
        static_cast<long long>(f.stats.audioSampleFramesAccepted),
        static_cast<long long>(f.soundSent), double(f.stats.blockedMicroseconds) / 1e6, f.lastSound,
        f.lastPicture);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s ROUNDS WIDTHxHEIGHT LIBRARY...\n", argv[0]);
        return 2;
    }
    const int rounds = std::atoi(argv[1]);
    FrameSize size;
    if (std::sscanf(argv[2], "%dx%d", &size.width, &size.height) != 2 || size.width <= 0 ||
        size.height <= 0) {
        std::fprintf(stderr, "%s is not a size such as 3840x2160\n", argv[2]);
        return 2;
    }
    std::vector<Library> libraries;
    for (int i = 3; i < argc; ++i) {
        libraries.push_back(Library{argv[i]});
        if (!Open(libraries.back())) return 1;
    }
    const std::vector<std::uint8_t> frames = MovingFrames(size);
    if (frames.empty()) {
        std::fprintf(stderr, "could not make the frames\n");
        return 1;
    }
    const std::filesystem::path folder =
        std::filesystem::exists("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
    const std::string output = (folder / "tessivo-sound-wait.webm").string();
    int failed = 0;
    for (int round = 1; round <= rounds; ++round) {
        for (const Library& library : libraries) {
            Figures figures;
            if (!Record(library, size, frames, output, figures)) {
                std::printf("%s round %d: the recording failed\n", library.path.c_str(), round);
                ++failed;
            }
            Print(library.path, round, figures);
            std::filesystem::remove(output);
        }
    }
    return failed == 0 ? 0 : 1;
}
