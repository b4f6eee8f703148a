// tessivo-demo: a host that renders an animated test pattern into RGBA buffers and records it
// to an MP4 through the library's exported functions, as a game or simulator would.
//
//   tessivo-demo [--out DIR] [--seconds N] [--size WxH] [--fps N] [--kind K] [--ffmpeg PATH]
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tessivo/tessivo.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    std::string outputFolder = "tessivo-demo-out";
    int seconds = 3;
    int width = 1280;
    int height = 720;
    int fps = 30;
    int kind = TESSIVO_ENCODER_H264;
    std::string ffmpeg = "ffmpeg";
};

void PrintUsage(FILE* to) {
    std::fprintf(to,
                 "usage: tessivo-demo [--out DIR] [--seconds N] [--size WxH] [--fps N]\n"
                 "                    [--kind 0..7] [--ffmpeg PATH]\n"
                 "Records an animated test pattern to DIR/demo.mp4 (default tessivo-demo-out).\n");
}

// Takes the whole text or nothing: "30" passes, while "30s" leaves end at the 's' and an empty
// string leaves it at the start. A number too large for long is clamped by strtol and then fails
// the range test. On failure value keeps what it had.
bool ParseInt(const char* text, int low, int high, int& value) {
    char* end = nullptr;
    long parsed = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || parsed < low || parsed > high) return false;
    value = static_cast<int>(parsed);
    return true;
}

bool ParseSize(const char* text, Options& options) {
    int width = 0, height = 0;
    char extra = 0;
    // The %c is a trap for trailing text: "1280x720" converts two items, "1280x720p" three and
    // "1280x" one, so only the first passes.
    if (std::sscanf(text, "%dx%d%c", &width, &height, &extra) != 2) return false;
    // Even sizes: the yuv420p output of most kinds halves both dimensions.
    if (width < 16 || height < 16 || width > 7680 || height > 4320 || width % 2 || height % 2) {
        return false;
    }
    options.width = width;
    options.height = height;
    return true;
}

// Options come in pairs of name and value, except for help, which is tested first so that it works
// as the last argument. A repeated option overwrites the earlier one, and parsing stops at the
// first bad one, with the options before it already stored.
bool ParseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i];
        if (name == "--help" || name == "-h") {
            PrintUsage(stdout);
            std::exit(0);
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "tessivo-demo: %s needs a value\n", name.c_str());
            return false;
        }
        const char* value = argv[++i];
        bool ok = true;
        if (name == "--out") {
            options.outputFolder = value;
        } else if (name == "--seconds") {
            ok = ParseInt(value, 1, 3600, options.seconds);
        } else if (name == "--fps") {
            ok = ParseInt(value, 1, 240, options.fps);
        } else if (name == "--kind") {
            ok = ParseInt(value, 0, 7, options.kind);
        } else if (name == "--size") {
            ok = ParseSize(value, options);
        } else if (name == "--ffmpeg") {
            options.ffmpeg = value;
        } else {
            std::fprintf(stderr, "tessivo-demo: unknown option %s\n", name.c_str());
            return false;
        }
        if (!ok) {
            std::fprintf(stderr, "tessivo-demo: bad value for %s: %s\n", name.c_str(), value);
            return false;
        }
    }
    return true;
}

// The output's name, and so its container, follows the encoder kind; a kind without a case of its
// own gets .mp4.
const char* ExtensionFor(int kind) {
    switch (kind) {
        case TESSIVO_ENCODER_FFV1:
            return ".mkv";
        case TESSIVO_ENCODER_VP8:
        case TESSIVO_ENCODER_VP9:
            return ".webm";
        default:
            return ".mp4";
    }
}

// A moving gradient, a bouncing square and the frame number drawn as a row of bits.
void RenderFrame(std::vector<std::uint8_t>& rgba, int width, int height, int frame) {
    const int squareSize = height / 4;
    const int travel = width - squareSize;
    // A triangle wave: the remainder runs from 0 to 2 * travel, and the absolute value folds it
    // into a path from the right edge to the left and back. At 1280x720 the square is 180 wide and
    // travel is 1100, so frame 0 gives 1100, frame 137 gives |1096 - 1100| = 4, and frame 275 is
    // back at 1100. The test on travel keeps the divisor above zero when the picture is no wider
    // than the square.
    const int squareX = travel > 0 ? std::abs((frame * 8) % (2 * travel) - travel) : 0;
    const int squareY = (height - squareSize) / 2;
    const int bitSize = height / 24;
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = rgba.data() + static_cast<std::size_t>(y) * width * 4;
        for (int x = 0; x < width; ++x) {
            std::uint8_t* pixel = row + x * 4;
            // The narrowing cast wraps the gradient round as it moves: at width 1280 and x = 1279,
            // frame 1 gives 255 and frame 2 gives 256, which is stored as 0.
            pixel[0] = static_cast<std::uint8_t>((x + frame * 4) * 255 / width);
            pixel[1] = static_cast<std::uint8_t>(y * 255 / height);
            pixel[2] = static_cast<std::uint8_t>(128 + 100 * ((x / 64 + y / 64) % 2));
            pixel[3] = 255;
            bool inSquare = x >= squareX && x < squareX + squareSize && y >= squareY &&
                            y < squareY + squareSize;
            int bit = x / bitSize;
            // Sixteen cells along the top edge, the highest bit at the left. At height 720 a cell
            // is 30 pixels, so frame 5 (binary 101) lights cells 13 and 15, which are x 390 to 419
            // and 450 to 479. The pattern repeats after 65536 frames.
            bool inCounter = y < bitSize && bit < 16 && ((frame >> (15 - bit)) & 1);
            if (inSquare || inCounter) pixel[0] = pixel[1] = pixel[2] = 255;
        }
    }
}

// Nothing is special to the shell inside single quotes except the quote itself, so each one closes
// the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string ShellQuote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Returns one line of codec and packet count, such as "h264,90". Packets are counted without
// decoding them. When ffprobe cannot be run or cannot read the file, the result holds no count,
// and the callers take that as not finished yet.
std::string Probe(const std::string& file) {
    std::string command =
        "ffprobe -v error -select_streams v:0 -count_packets -show_entries "
        "stream=codec_name,nb_read_packets -of csv=p=0 " +
        ShellQuote(file) + " 2>/dev/null";
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
        pclose(pipe);
    }
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
    return output;
}

// The comma anchors the whole number: with 90 frames wanted, "h264,190" does not match.
bool ProbedAllFrames(const std::string& probed, int frames) {
    return probed.ends_with("," + std::to_string(frames));
}

// FFmpeg finishes the file on its own after the stop; a host sees that once the file is readable.
std::string AwaitFinishedFile(const std::string& file, int frames) {
    // At the deadline the last answer is returned as it is, so the caller must test it again and
    // can print it.
    std::string probed;
    for (auto deadline = Clock::now() + std::chrono::seconds(60); Clock::now() < deadline;) {
        probed = Probe(file);
        if (ProbedAllFrames(probed, frames)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return probed;
}

double Seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        PrintUsage(stderr);
        return 2;
    }
    mkdir(options.outputFolder.c_str(), 0755);
    const std::string output = options.outputFolder + "/demo" + ExtensionFor(options.kind);
    // At most 3600 * 240 = 864000, which keeps the products in RenderFrame within an int.
    const int frames = options.seconds * options.fps;
    std::printf("Recording %d frames of %dx%d at %d fps (kind %d) to %s\n", frames, options.width,
                options.height, options.fps, options.kind, output.c_str());

    void* session =
        Tessivo_StartVodCapture(options.kind, options.width, options.height, 8000, options.fps, 0,
                                0, 0, 0, output.c_str(), options.ffmpeg.c_str());
    if (session == nullptr) {
        std::fprintf(stderr, "tessivo-demo: out of memory\n");
        return 1;
    }
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(options.width) * options.height * 4);
    Clock::duration blocked{};
    // The elapsed time covers rendering and writing, while blocked adds up just the capture calls,
    // so the difference is roughly the cost of rendering.
    const auto started = Clock::now();
    int written = 0;
    for (; written < frames; ++written) {
        RenderFrame(rgba, options.width, options.height, written);
        const auto before = Clock::now();
        bool accepted = Tessivo_CaptureVodFrame(session, rgba.data()) != 0;
        blocked += Clock::now() - before;
        if (!accepted) break;
    }
    const auto elapsed = Clock::now() - started;
    // Stop and clean come before the check for refused frames, so the session is released on that
    // path too. It must not be used after this.
    Tessivo_StopVodCapture(session);
    Tessivo_CleanVodCapture(session);

    if (written < frames) {
        std::fprintf(stderr,
                     "tessivo-demo: FFmpeg stopped taking frames after %d of %d. Is '%s' an "
                     "FFmpeg with this encoder?\n",
                     written, frames, options.ffmpeg.c_str());
        return 1;
    }
    const std::string probed = AwaitFinishedFile(output, frames);
    std::printf("Fed %d frames in %.2f s (%.1f fps), %.2f s of it blocked in writes\n", written,
                Seconds(elapsed), written / Seconds(elapsed), Seconds(blocked));
    struct stat info {};
    // The file must exist and also hold every frame: a file that is merely present could still be
    // cut short.
    if (stat(output.c_str(), &info) != 0 || !ProbedAllFrames(probed, frames)) {
        std::fprintf(stderr, "tessivo-demo: %s is not complete (ffprobe: '%s')\n", output.c_str(),
                     probed.c_str());
        return 1;
    }
    std::printf("Wrote %s: %lld bytes, ffprobe: %s\n", output.c_str(),
                static_cast<long long>(info.st_size), probed.c_str());
    return 0;
}
