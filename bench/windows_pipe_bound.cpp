// The recorder's pipe on Windows against its bound, as bench/recorder_bound_bench.cpp measures it
// on Linux: 300 frames of 1280x720 and 1920x1080 sent as fast as FFmpeg takes them, through the
// recorder without a queue and with 8 buffers, beside FFmpeg with the library's own command line
// reading the same stream from a file. Google Benchmark is not built for Windows, so this is a
// program of its own (make bench-windows runs it under Wine):
//   tessivo_windows_pipe_bench FFMPEG_EXE DATA_FOLDER [ROUNDS]
// It prints the median frames per second of ROUNDS rounds (3 by default), the cases of a round
// in turn, each beside the bound of its size and output.
//
// The program is also its own helpers, chosen by the environment when the recorder starts it in
// the place of FFmpeg: with TESSIVO_PIPE_BENCH_CAPTURE it keeps its standard input in that file
// (the stream, captured once per size); with TESSIVO_PIPE_BENCH_FFMPEG it runs that FFmpeg with
// its own arguments, reading TESSIVO_PIPE_BENCH_INPUT in the place of the standard input when
// that is set, and keeping only the arguments up to the input with TESSIVO_PIPE_BENCH_PIPE_ONLY.
// Every measured run goes through the second, so that each pays the same start.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>
#include <tessivo/tessivo.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int kFrames = 300;
constexpr int kDistinctFrames = 30;
constexpr int kFrameRate = 60;
constexpr int kQueueFrames = 8;
constexpr wchar_t kCapture[] = L"TESSIVO_PIPE_BENCH_CAPTURE";
constexpr wchar_t kFfmpeg[] = L"TESSIVO_PIPE_BENCH_FFMPEG";
constexpr wchar_t kInput[] = L"TESSIVO_PIPE_BENCH_INPUT";
constexpr wchar_t kPipeOnly[] = L"TESSIVO_PIPE_BENCH_PIPE_ONLY";

std::wstring Environment(const wchar_t* name) {
    wchar_t value[32768];
    const DWORD length = GetEnvironmentVariableW(name, value, 32768);
    return length > 0 && length < 32768 ? std::wstring(value, length) : std::wstring();
}

void SetEnvironment(const wchar_t* name, const std::wstring& value) {
    SetEnvironmentVariableW(name, value.empty() ? nullptr : value.c_str());
}

std::wstring Wide(const std::string& text) {
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring wide(std::size_t(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), wide.data(), length);
    return wide;
}

std::string Narrow(const std::wstring& text) {
    const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0,
                                           nullptr, nullptr);
    std::string narrow(std::size_t(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), narrow.data(), length, nullptr,
                        nullptr);
    return narrow;
}

// Quoted as the C runtime splits a command line: the arguments here hold no quotes.
std::wstring Quoted(const std::wstring& argument) { return L"\"" + argument + L"\""; }

int CaptureStandardInput(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 1;
    std::vector<char> buffer(1 << 20);
    DWORD got = 0;
    bool written = true;
    while (written &&
           ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer.data(), DWORD(buffer.size()), &got,
                    nullptr) &&
           got > 0) {
        DWORD put = 0;
        written = WriteFile(file, buffer.data(), got, &put, nullptr) && put == got;
    }
    return CloseHandle(file) && written ? 0 : 1;
}

// FFmpeg with this program's arguments, edited as the environment says, on the same standard
// handles.
int RunFfmpeg(const std::wstring& ffmpeg) {
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    const std::wstring input = Environment(kInput);
    const bool pipeOnly = !Environment(kPipeOnly).empty();
    std::wstring line = Quoted(ffmpeg);
    // The standard input is not FFmpeg's input any more: it must not read it as keys pressed.
    if (!input.empty()) line += L" -nostdin";
    for (int i = 1; i < count; ++i) {
        const bool isInput = std::wstring(arguments[i - 1]) == L"-i";
        line += L" " + Quoted(isInput && !input.empty() ? input : arguments[i]);
        if (isInput && pipeOnly) {
            line += L" -f null -";
            break;
        }
    }
    LocalFree(arguments);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION child{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &startup, &child)) {
        return 1;
    }
    WaitForSingleObject(child.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(child.hProcess, &code);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    return int(code);
}

std::wstring ThisProgram() {
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    return std::wstring(path, length);
}

struct Size {
    int width;
    int height;
    std::size_t Bytes() const { return std::size_t(width) * std::size_t(height) * 4; }
    std::string Name() const { return std::to_string(width) + "x" + std::to_string(height); }
};

// Gradients that move, a box that crosses the frame and a fine texture: something for the encoder
// to work on, made here as FFmpeg's test pictures cannot be read back from a pipe under Wine.
std::vector<std::uint8_t> MovingFrames(const Size& size) {
    std::vector<std::uint8_t> frames(size.Bytes() * kDistinctFrames);
    for (int f = 0; f < kDistinctFrames; ++f) {
        std::uint8_t* frame = frames.data() + size.Bytes() * std::size_t(f);
        const int boxX = f * size.width / kDistinctFrames;
        for (int y = 0; y < size.height; ++y) {
            for (int x = 0; x < size.width; ++x) {
                std::uint8_t* pixel = frame + (std::size_t(y) * size.width + x) * 4;
                const bool box = x >= boxX && x < boxX + size.width / 8 && y > size.height / 3 &&
                                 y < size.height / 2;
                const std::uint32_t grain =
                    (std::uint32_t(x) * 2654435761u ^ std::uint32_t(y) * 40503u) >> 28;
                pixel[0] = std::uint8_t(box ? 240 : (x + 4 * f) * 255 / size.width + grain);
                pixel[1] = std::uint8_t(box ? 30 : (y + 2 * f) * 255 / size.height + grain);
                pixel[2] = std::uint8_t(box ? 60 : ((x ^ y) >> 3) + 3 * f);
                pixel[3] = 255;
            }
        }
    }
    return frames;
}

struct Output {
    const char* name;
    int kind;
    bool pipeOnly;
    const char* file;  // nullptr: FFmpeg's -f null
};
const Output kOutputs[] = {
    {"pipe", TESSIVO_ENCODER_H264_LOSSLESS, true, nullptr},
    {"null", TESSIVO_ENCODER_H264_LOSSLESS, false, nullptr},
    {"lossless_mp4", TESSIVO_ENCODER_H264_LOSSLESS, false, "out.mp4"},
};

class Bench {
public:
    Bench(std::string ffmpeg, std::string folder)
        : ffmpeg_(std::move(ffmpeg)), folder_(std::move(folder)) {}

    // One run: the seconds from the start to FFmpeg's exit; negative when it failed.
    double Run(const Size& size, const Output& output, int queueFrames, bool fromFile) {
        const std::string stream = StreamOf(size);
        if (stream.empty()) return -1;
        SetEnvironment(kFfmpeg, Wide(ffmpeg_));
        SetEnvironment(kInput, fromFile ? Wide(stream) : L"");
        SetEnvironment(kPipeOnly, output.pipeOnly ? L"1" : L"");
        const std::string outputPath =
            output.file != nullptr ? folder_ + "\\" + size.Name() + "-" + output.name + ".mp4"
                                   : "-";
        const double seconds =
            Record(size, output, outputPath, queueFrames, fromFile ? 0 : kFrames);
        SetEnvironment(kFfmpeg, L"");
        SetEnvironment(kInput, L"");
        SetEnvironment(kPipeOnly, L"");
        return seconds;
    }

private:
    double Record(const Size& size, const Output& output, const std::string& outputPath,
                  int queueFrames, int frames) {
        const std::vector<std::uint8_t>& pictures = FramesOf(size);
        const std::string program = Narrow(ThisProgram());
        TessivoRecorderSettings settings{};
        settings.structSize = sizeof settings;
        settings.executablePath = program.c_str();
        settings.outputPath = outputPath.c_str();
        settings.outputFormat = output.file != nullptr ? "" : "null";
        settings.encoderKind = output.kind;
        settings.width = size.width;
        settings.height = size.height;
        settings.frameRateNum = kFrameRate;
        settings.frameRateDen = 1;
        settings.queueFrames = queueFrames;
        const auto start = std::chrono::steady_clock::now();
        void* recorder = Tessivo_StartRecorder(&settings);
        bool written = recorder != nullptr;
        for (int i = 0; written && i < frames; ++i) {
            written =
                Tessivo_RecordVideoFrame(
                    recorder, pictures.data() + size.Bytes() * std::size_t(i % kDistinctFrames),
                    -1) != 0;
        }
        const bool stopped = recorder != nullptr && Tessivo_StopRecorder(recorder) != 0;
        const bool exited = stopped && Tessivo_WaitForExit(recorder, -1) != 0;
        const auto end = std::chrono::steady_clock::now();
        Tessivo_CleanRecorder(recorder);
        if (!written || !exited) return -1;
        return std::chrono::duration<double>(end - start).count();
    }

    const std::vector<std::uint8_t>& FramesOf(const Size& size) {
        std::vector<std::uint8_t>& frames = frames_[size.Name()];
        if (frames.empty()) frames = MovingFrames(size);
        return frames;
    }

    // The recorder's stream for the size, kept in a file by this program in the place of FFmpeg.
    std::string StreamOf(const Size& size) {
        std::string& stream = streams_[size.Name()];
        if (!stream.empty()) return stream;
        const std::string path = folder_ + "\\" + size.Name() + ".nut";
        SetEnvironment(kCapture, Wide(path));
        const bool captured = Record(size, kOutputs[0], "-", 0, kFrames) >= 0;
        SetEnvironment(kCapture, L"");
        if (captured) stream = path;
        return stream;
    }

    std::string ffmpeg_;
    std::string folder_;
    std::map<std::string, std::vector<std::uint8_t>> frames_;
    std::map<std::string, std::string> streams_;
};

struct Case {
    Size size;
    const Output* output;
    const char* writer;
    int queueFrames;
    bool fromFile;
    std::vector<double> fps;
};

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

int Measure(const std::string& ffmpeg, const std::string& folder, int rounds) {
    Bench bench(ffmpeg, folder);
    std::vector<Case> cases;
    for (const Size size : {Size{1280, 720}, Size{1920, 1080}}) {
        for (const Output& output : kOutputs) {
            cases.push_back({size, &output, "file_bound", 0, true, {}});
            cases.push_back({size, &output, "recorder_q0", 0, false, {}});
            cases.push_back({size, &output, "recorder_q8", kQueueFrames, false, {}});
        }
    }
    for (int round = 0; round < rounds; ++round) {
        for (Case& c : cases) {
            const double seconds = bench.Run(c.size, *c.output, c.queueFrames, c.fromFile);
            if (seconds <= 0) {
                std::fprintf(stderr, "%s %s %s failed\n", c.size.Name().c_str(), c.output->name,
                             c.writer);
                return 1;
            }
            c.fps.push_back(kFrames / seconds);
        }
    }
    std::printf("| size | output | writer | fps | / file_bound |\n|---|---|---|---|---|\n");
    double bound = 0;
    for (const Case& c : cases) {
        const double fps = Median(c.fps);
        if (c.fromFile) bound = fps;
        std::printf("| %s | %s | %s | %.1f | %.2f |\n", c.size.Name().c_str(), c.output->name,
                    c.writer, fps, fps / bound);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::wstring capture = Environment(kCapture);
    if (!capture.empty()) return CaptureStandardInput(capture);
    const std::wstring ffmpeg = Environment(kFfmpeg);
    if (!ffmpeg.empty()) return RunFfmpeg(ffmpeg);
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s FFMPEG_EXE DATA_FOLDER [ROUNDS]\n", argv[0]);
        return 2;
    }
    return Measure(argv[1], argv[2], argc > 3 ? std::max(1, std::atoi(argv[3])) : 3);
}
