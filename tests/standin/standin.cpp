// The stand-in encoder: started by the tests in place of FFmpeg. It writes what it saw to its
// last argument (where FFmpeg would write its output, after a "file:"), as "key=value" lines:
//   argc, arg<i> (hex of the UTF-8 bytes), fds (the C runtime's descriptors open at start),
//   stdin/stdout/stderr (null, pipe, file or other), bytes (read from stdin), fnv1a (64-bit hash of
//   those bytes, hex), blocked/ignored/handled (the signals blocked, set to SIG_IGN and caught by
//   a handler at start: numbers, or none).
// On Windows the arguments are those CommandLineToArgvW reads from the program's command line.
// The report is written to "<path>.tmp" and renamed, so it appears whole or not at all.
// TESSIVO_STANDIN_REPORT, when set, names the report's path instead, so that the last argument may
// be any string at all.
// TESSIVO_STANDIN_MODE chooses the behaviour:
//   read (default)  read stdin to its end, report, exit 0
//   exit            report at once without reading, exit 0
//   code=N          read stdin to its end, report, exit N
//   sleep=MS        sleep MS milliseconds without reading, report, exit 0
//   sleep=MS,code=N the same, then exit N
//   close=MS        close stdin, sleep MS milliseconds, report, exit 0
//   slow            read stdin 4 KiB at a time, a millisecond between reads
//   slow=KIB        the same, KIB KiB at a time (at most 1024): a reader that keeps the pipe
//                   full without taking seconds for a few large frames
//   discard         read stdin to its end without hashing (fnv1a=none), report, exit 0: a
//                   reader that keeps pace with any pipe
//   keep            read stdin to its end and keep its bytes in "<report path>.input", written
//                   before the report, then report, exit 0
//   echo            read stdin to its end, writing every byte to stdout as it comes, report,
//                   exit 0
//   say=N[,code=C]  write N lines "stand-in message <i>" (i from 1) to stderr, read stdin to
//                   its end, write "stand-in done", report, exit C (default 0)
//   linger[,deaf]   read stdin to its end and stay on, as an encoder that never finishes: a SIGINT
//                   makes it take 200 ms to finish, as FFmpeg writes its ending, then report and
//                   exit 255, as FFmpeg does; with ",deaf" SIGINT is ignored and only force ends
//                   it. It gives up after a minute (report, exit 0)
//   stall[,deaf]    the same without reading anything, so that the pipe fills and stays full
//   stall,first=N   the same after reading the first N bytes, then "stand-in stalled" on stderr:
//                   the pipe then fills with a write of the host's cut short in its middle
// Both write "stand-in waiting" to stderr once SIGINT is caught or ignored, so that a test may ask
// no sooner. The report's interrupted=yes tells that a SIGINT ended the run (Windows sends none).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "standin/standin_platform.h"

namespace {

struct Observed {
    std::string fds;
    tessivo::standin::SignalState signals;
    std::uint64_t bytes = 0;
    std::uint64_t hash = 14695981039346656037ull;
    bool hashed = true;
    bool kept = false;
    bool echoed = false;
    std::string bytesKept;
};

// Page-aligned: a read into a buffer that is not runs at about half the speed on some machines,
// which would make this reader, not the pipe, the limit that benchmarks measure.
alignas(4096) unsigned char readBuffer[1 << 20];

// The first `got` bytes of the read buffer, just read.
void Take(Observed& seen, std::size_t got) {
    for (std::size_t i = 0; seen.hashed && i < got; ++i) {
        seen.hash = (seen.hash ^ readBuffer[i]) * 1099511628211ull;
    }
    seen.bytes += got;
    if (seen.echoed) tessivo::standin::WriteStandardOutput(readBuffer, got);
    if (seen.kept) seen.bytesKept.append(reinterpret_cast<const char*>(readBuffer), got);
}

// `slowBytes`: read that many bytes at a time, a millisecond apart; 0 reads as fast as it can.
void ReadAll(Observed& seen, std::size_t slowBytes) {
    const bool slowly = slowBytes > 0;
    const std::size_t capacity =
        slowly ? std::min(slowBytes, sizeof readBuffer) : sizeof readBuffer;
    while (std::size_t got = tessivo::standin::ReadStandardInput(readBuffer, capacity)) {
        Take(seen, got);
        if (slowly) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Reads until `count` bytes have been read or the input has ended.
void ReadFirst(Observed& seen, std::size_t count) {
    while (seen.bytes < count) {
        const std::size_t capacity = std::min(sizeof readBuffer, count - std::size_t(seen.bytes));
        const std::size_t got = tessivo::standin::ReadStandardInput(readBuffer, capacity);
        if (got == 0) return;
        Take(seen, got);
    }
}

std::string Hex(const std::string& text) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : text) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

std::filesystem::path PathOf(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// The last argument as FFmpeg reads a file's: "file:" names the file after it.
std::filesystem::path ReportPath(const std::vector<std::string>& arguments) {
    const char* named = std::getenv("TESSIVO_STANDIN_REPORT");
    if (named != nullptr && *named != '\0') return PathOf(named);
    constexpr std::string_view kFile = "file:";
    const std::string& last = arguments.back();
    return PathOf(last.rfind(kFile, 0) == 0 ? last.substr(kFile.size()) : last);
}

void Report(const std::vector<std::string>& arguments, const std::string& stdinKind,
            const Observed& seen) {
    using tessivo::standin::StandardStreamKind;
    const std::filesystem::path path = ReportPath(arguments);
    std::filesystem::path temporary = path;
    temporary += ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary);
        if (!out) return;
        out << "argc=" << arguments.size() << "\n";
        for (std::size_t i = 0; i < arguments.size(); ++i) {
            out << "arg" << i << "=" << Hex(arguments[i]) << "\n";
        }
        char hash[17] = "none";
        if (seen.hashed) {
            std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(seen.hash));
        }
        out << "fds=" << seen.fds << "\nstdin=" << stdinKind << "\nstdout=" << StandardStreamKind(1)
            << "\nstderr=" << StandardStreamKind(2) << "\nbytes=" << seen.bytes
            << "\nfnv1a=" << hash << "\nblocked=" << seen.signals.blocked
            << "\nignored=" << seen.signals.ignored << "\nhandled=" << seen.signals.handled
            << "\ninterrupted=" << (tessivo::standin::Interrupted() ? "yes" : "no") << "\n";
    }
    std::error_code ignored;
    std::filesystem::rename(temporary, path, ignored);
}

void KeepInput(const std::vector<std::string>& arguments, const Observed& seen) {
    std::filesystem::path path = ReportPath(arguments);
    path += ".input";
    std::ofstream(path, std::ios::binary)
        .write(seen.bytesKept.data(), static_cast<std::streamsize>(seen.bytesKept.size()));
}

void SayLines(long count) {
    std::string lines;
    for (long i = 1; i <= count; ++i) lines += "stand-in message " + std::to_string(i) + "\n";
    tessivo::standin::WriteStandardError(lines);
}

// The value of ",code=N" or a leading "code=N"; 0 when the mode names none.
int ExitCodeOf(const std::string& mode) {
    if (mode.rfind("code=", 0) == 0) return std::atoi(mode.c_str() + 5);
    auto code = mode.find(",code=");
    return code != std::string::npos ? std::atoi(mode.c_str() + code + 6) : 0;
}

std::size_t SlowBytesOf(const std::string& mode) {
    if (mode == "slow") return 4096;
    if (mode.rfind("slow=", 0) == 0) return std::size_t(std::atol(mode.c_str() + 5)) * 1024;
    return 0;
}

// ",noreport=WORD": a run given the argument WORD leaves no report, as an FFmpeg that exits 0
// without writing its output would.
bool LeavesNoReport(const std::string& mode, const std::vector<std::string>& arguments) {
    const std::string key = ",noreport=";
    const auto at = mode.find(key);
    if (at == std::string::npos) return false;
    const std::string word = mode.substr(at + key.size(), mode.find(',', at + 1) - at - key.size());
    return std::find(arguments.begin(), arguments.end(), word) != arguments.end();
}

void SleepMs(const char* value) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(value)));
}

// The longest an encoder that never finishes stays on, so that a test that fails to end it leaves
// nothing running for long.
constexpr std::chrono::minutes kLongestStay{1};
// FFmpeg's exit code after a SIGINT.
constexpr int kInterruptedCode = 255;

// What an interrupted FFmpeg takes to write its ending: a stop ladder that ended it sooner would
// not have let it finish.
constexpr std::chrono::milliseconds kFinishAfterInterrupt{200};

// Until a SIGINT and the finish that follows, or the longest stay.
void StayOn() {
    const auto end = std::chrono::steady_clock::now() + kLongestStay;
    while (!tessivo::standin::Interrupted() && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (tessivo::standin::Interrupted()) std::this_thread::sleep_for(kFinishAfterInterrupt);
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments = tessivo::standin::Arguments(argc, argv);
    Observed seen;
    seen.signals = tessivo::standin::SignalsAtStart();
    seen.fds = tessivo::standin::OpenDescriptors();
    std::string stdinKind = tessivo::standin::StandardStreamKind(0);
    const char* modeValue = std::getenv("TESSIVO_STANDIN_MODE");
    std::string mode = modeValue != nullptr ? modeValue : "read";
    const int exitCode = ExitCodeOf(mode);

    const bool lingers = mode.rfind("linger", 0) == 0;
    const bool stalls = mode.rfind("stall", 0) == 0;
    if (lingers || stalls) {
        tessivo::standin::CatchInterrupt(mode.find(",deaf") != std::string::npos);
        tessivo::standin::WriteStandardError("stand-in waiting\n");
        if (lingers) ReadAll(seen, 0);
        const auto first = mode.find(",first=");
        if (stalls && first != std::string::npos) {
            ReadFirst(seen, std::size_t(std::atoll(mode.c_str() + first + 7)));
            tessivo::standin::WriteStandardError("stand-in stalled\n");
        }
        StayOn();
    } else if (mode == "exit") {
    } else if (mode.rfind("sleep=", 0) == 0) {
        SleepMs(mode.c_str() + 6);
    } else if (mode.rfind("close=", 0) == 0) {
        tessivo::standin::CloseStandardInput();
        SleepMs(mode.c_str() + 6);
    } else {
        const bool says = mode.rfind("say=", 0) == 0;
        if (says) SayLines(std::atol(mode.c_str() + 4));
        seen.hashed = mode != "discard";
        seen.kept = mode == "keep";
        seen.echoed = mode == "echo";
        ReadAll(seen, SlowBytesOf(mode));
        if (seen.kept && arguments.size() >= 2) KeepInput(arguments, seen);
        if (says) tessivo::standin::WriteStandardError("stand-in done\n");
    }
    if (arguments.size() >= 2 && !LeavesNoReport(mode, arguments)) {
        Report(arguments, stdinKind, seen);
    }
    return tessivo::standin::Interrupted() ? kInterruptedCode : exitCode;
}
