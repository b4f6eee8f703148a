/*
 * Runs the outside processes a live benchmark needs and turns what they print into times.
 * NginxRtmp writes a configuration into its own folder, starts nginx on a loopback port and polls
 * until it accepts. Each Viewer starts FFmpeg on the stream's address and hands its output pipe to
 * a reader thread, which stamps pictures and sounds under a lock shared with the getters. Both
 * rest on ReadableChild, which spawns, kills and reaps one process. DrawNumber and ReadNumber are
 * a pair sharing one block layout, so a frame marked by the host can be recognised in the decoded
 * picture.
 */
#include "live_support.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <fstream>
#include <sstream>

extern char** environ;

namespace tessivo::bench {
namespace {

// Enough for frames 0 to 65535, about 36 minutes at 30 frames a second; higher numbers wrap.
constexpr int kBits = 16;
// The number's blocks, then a parity block, across the width.
constexpr int kBlocks = kBits + 2;
constexpr auto kLongestStart = std::chrono::seconds(10);

// Binding to port 0 makes the kernel choose an unused port, which getsockname then reads back. The
// socket is closed again so that nginx can bind the port itself. Returns 0 on failure.
int FreeLoopbackPort() {
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0) return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    close(socket);
    return port;
}

bool Accepts(int port) {
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool connected =
        connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(socket);
    return connected;
}

// Without a daemon or a master process, nginx stays the very process that was spawned, so killing
// that one pid ends the whole server.
std::string NginxConfiguration(const std::string& folder, int port) {
    std::ostringstream text;
    text << "daemon off;\nmaster_process off;\n"
         << "error_log " << folder << "/error.log warn;\n"
         << "pid " << folder << "/nginx.pid;\n"
         << "load_module /usr/lib/nginx/modules/ngx_rtmp_module.so;\n"
         << "events { worker_connections 64; }\n"
         << "rtmp { server { listen 127.0.0.1:" << port << "; application live { live on; } } }\n";
    return text.str();
}

// False at the pipe's end as well as on an error, so a picture cut off halfway is dropped, never
// handed on.
bool ReadFully(int fd, std::uint8_t* into, std::size_t count) {
    while (count > 0) {
        const ssize_t got = read(fd, into, count);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        into += got;
        count -= static_cast<std::size_t>(got);
    }
    return true;
}

std::vector<std::string> ViewerArguments(const std::string& url, Viewer::Mode mode) {
    std::vector<std::string> arguments{FfmpegPath(), "-nostdin", "-loglevel", "error"};
    switch (mode) {
        case Viewer::Mode::Picture:
            // Nothing is probed: the picture from the stream's first packet on.
            arguments.insert(arguments.end(), {"-flags", "low_delay", "-fflags", "nobuffer",
                                               "-probesize", "32", "-analyzeduration", "0"});
            break;
        case Viewer::Mode::Joining:
            // Both streams must be found, so the stream is probed, but not for its frame rate,
            // which takes 40 frames after the first keyframe. nobuffer is left out: it throws
            // away what the probe read, the keyframe with it, and the picture waits for the next.
            arguments.insert(arguments.end(), {"-flags", "low_delay", "-fpsprobesize", "0"});
            break;
        case Viewer::Mode::JoiningAsDefault:
            break;
    }
    arguments.insert(arguments.end(), {"-i", url});
    // Gray rawvideo is one byte a pixel without headers, so ReadPictures can cut the stream by
    // size alone. Passthrough keeps FFmpeg from repeating or dropping frames to hold a rate.
    if (mode == Viewer::Mode::Picture) {
        arguments.insert(arguments.end(),
                         {"-an", "-vsync", "passthrough", "-f", "rawvideo", "-pix_fmt", "gray"});
    } else {
        // The question marks make each stream optional, so a viewer that finds only sound or only
        // picture still reports that one.
        arguments.insert(arguments.end(), {"-map", "0:v?", "-map", "0:a?", "-f", "framecrc"});
    }
    arguments.insert(arguments.end(), {"-flush_packets", "1", "pipe:1"});
    return arguments;
}

}  // namespace

ReadableChild::~ReadableChild() {
    End();
    if (readFd_ >= 0) close(readFd_);
}

bool ReadableChild::Start(const std::vector<std::string>& arguments, bool readOutput) {
    int fds[2] = {-1, -1};
    // Close-on-exec keeps later children from inheriting the write end; a copy held by one of them
    // would keep the reader from ever meeting the pipe's end. The dup2 onto descriptor 1 clears
    // the flag for the child's own output.
    if (readOutput && pipe2(fds, O_CLOEXEC) != 0) return false;
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (readOutput) {
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const bool started = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copy must go too, or reads would block after the child has died.
    if (readOutput) close(fds[1]);
    if (!started) {
        pid_ = -1;
        if (readOutput) close(fds[0]);
        return false;
    }
    readFd_ = fds[0];
    return true;
}

// Kills and reaps the child; a second call does nothing. The read end stays open until the
// destructor, because a reader thread may still be draining it.
void ReadableChild::End() {
    if (pid_ < 0) return;
    kill(pid_, SIGKILL);
    int status = 0;  // not read: every child here is killed
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

NginxRtmp::NginxRtmp() : folder_(std::filesystem::temp_directory_path()) {
    port_ = FreeLoopbackPort();
    if (port_ <= 0) return;
    const std::string folder = std::filesystem::path(folder_.File("")).parent_path().string();
    const std::string configuration = folder_.File("nginx.conf");
    // The temporary stream is destroyed at the end of this statement, so the file is written out
    // and closed before nginx reads it.
    std::ofstream(configuration) << NginxConfiguration(folder, port_);
    if (!server_.Start(
            {"nginx", "-p", folder, "-c", configuration, "-e", folder_.File("error.log")}, false)) {
        return;
    }
    const auto deadline = Clock::now() + kLongestStart;
    // A started process may not be listening yet, so connections are tried every 10 ms. If none
    // succeeds in time, running_ stays false.
    while (!running_ && Clock::now() < deadline) {
        running_ = Accepts(port_);
        if (!running_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::string NginxRtmp::Url(const std::string& streamName) const {
    return "rtmp://127.0.0.1:" + std::to_string(port_) + "/live/" + streamName;
}

Viewer::Viewer(const std::string& url, Mode mode, int width, int height)
    : width_(width), height_(height) {
    // Taken before the spawn, so FFmpeg's own start counts towards the joining times.
    startedAt_ = Clock::now();
    started_ = ffmpeg_.Start(ViewerArguments(url, mode), true);
    if (!started_) return;
    reader_ = std::thread([this, mode] { mode == Mode::Picture ? ReadPictures() : ReadLines(); });
}

Viewer::~Viewer() { End(); }

void Viewer::End() {
    if (!started_) return;
    // The reader meets the pipe's end once FFmpeg has gone.
    ffmpeg_.End();
    if (reader_.joinable()) reader_.join();
    started_ = false;
}

void Viewer::ReadPictures() {
    std::vector<std::uint8_t> picture(std::size_t(width_) * std::size_t(height_));
    while (ReadFully(ffmpeg_.output(), picture.data(), picture.size())) {
        // Stamped before the number is read and the lock taken, so neither adds to the latency.
        const auto at = Clock::now();
        const int number = ReadNumber(picture.data(), width_, height_);
        std::lock_guard<std::mutex> guard(lock_);
        if (!firstPicture_) firstPicture_ = at;
        // A picture with an unreadable number still counts as the first picture, but gives no
        // sighting.
        if (number >= 0) sightings_.push_back({number, at});
    }
}

void Viewer::ReadLines() {
    // fclose closes the descriptor it was given, so it gets a duplicate; the original belongs to
    // ReadableChild.
    FILE* lines = fdopen(dup(ffmpeg_.output()), "r");
    if (lines == nullptr) return;
    char line[512];
    while (std::fgets(line, sizeof line, lines) != nullptr) {
        if (line[0] == '#') continue;
        const auto at = Clock::now();
        std::lock_guard<std::mutex> guard(lock_);
        // framecrc's first field is the output stream: 0 the picture, 1 the sound.
        if (line[0] == '0' && !firstPicture_) firstPicture_ = at;
        if (line[0] == '1' && !firstSound_) firstSound_ = at;
    }
    std::fclose(lines);
}

std::vector<Sighting> Viewer::sightings() const {
    // Returns a copy, since the reader may append while the caller iterates.
    std::lock_guard<std::mutex> guard(lock_);
    return sightings_;
}

std::optional<Clock::time_point> Viewer::firstPicture() const {
    std::lock_guard<std::mutex> guard(lock_);
    return firstPicture_;
}

std::optional<Clock::time_point> Viewer::firstSound() const {
    std::lock_guard<std::mutex> guard(lock_);
    return firstSound_;
}

// Draws the low 16 bits from the left, lowest first, white for 1, then a parity block that makes
// the count of white blocks even. 5 has two ones, so its parity block is black; 7 has three, so it
// is white. At 1280x720 a block is min(71, 180) = 71 pixels square.
void DrawNumber(std::uint8_t* rgba, int width, int height, int number) {
    const int block = std::min(width / kBlocks, height / 4);
    const int parity = std::popcount(static_cast<unsigned>(number) & 0xFFFFu) & 1;
    for (int b = 0; b < kBits + 1; ++b) {
        const bool white = b < kBits ? ((number >> b) & 1) != 0 : parity != 0;
        const std::uint8_t value = white ? 255 : 0;
        for (int y = 0; y < block; ++y) {
            std::uint8_t* row = rgba + (std::size_t(y) * width + std::size_t(b) * block) * 4;
            for (int x = 0; x < block; ++x) {
                row[x * 4] = row[x * 4 + 1] = row[x * 4 + 2] = value;
                row[x * 4 + 3] = 255;
            }
        }
    }
}

// Samples the middle of each block, away from edges that compression blurs: with 71-pixel blocks,
// row 35 and columns 35, 106 and so on. Returns -1 for a mid-grey sample or an odd count of white
// blocks, so a single flipped block is caught but two are not. An all-black picture reads as 0.
int ReadNumber(const std::uint8_t* grey, int width, int height) {
    const int block = std::min(width / kBlocks, height / 4);
    int number = 0;
    int ones = 0;
    for (int b = 0; b < kBits + 1; ++b) {
        const std::uint8_t value = grey[std::size_t(block / 2) * width + b * block + block / 2];
        if (value > 64 && value < 192) return -1;
        const bool white = value >= 192;
        ones += white;
        if (white && b < kBits) number |= 1 << b;
    }
    return ones % 2 == 0 ? number : -1;
}

}  // namespace tessivo::bench
