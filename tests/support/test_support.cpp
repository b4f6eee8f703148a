/*
 * Holds the test helpers that need no platform calls of their own, and builds the rest on
 * primitives such as the child list, the environment and the command pipe. The waits share one
 * shape: look first, then check a steady-clock deadline, then sleep a few milliseconds, so a
 * condition that already holds returns at once and a zero timeout still gets a look. Reading a
 * report gives nothing while the file is incomplete, which lets the waiting loop simply try again.
 */
#include "support/test_support.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "support/test_support_platform.h"

namespace tessivo::test {
namespace {

// Takes two digits at a time, so "6f75" gives "ou"; an odd last digit is dropped. Text that stoi
// cannot parse throws.
std::string DecodeHex(const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return bytes;
}

// Nothing until the whole report can be read: a file just renamed into place on Windows stays
// open in its writer for a moment, and until then it cannot be opened for reading.
std::optional<StandinReport> ReadReport(const std::string& path) {
    std::ifstream in(PathOf(path));
    if (!in) return std::nullopt;
    StandinReport report;
    std::string line;
    while (std::getline(in, line)) {
        // The first '=' splits the line, so "a=b=c" gives key "a" and value "b=c".
        auto equals = line.find('=');
        if (equals == std::string::npos) continue;
        report.values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    if (!report.values.contains("fnv1a")) return std::nullopt;  // the last line written
    int argc = std::stoi(report.values.at("argc"));
    for (int i = 0; i < argc; ++i) {
        report.arguments.push_back(DecodeHex(report.values.at("arg" + std::to_string(i))));
    }
    return report;
}

}  // namespace

void SetStandinMode(const std::string& mode) { SetEnvironment("TESSIVO_STANDIN_MODE", mode); }

ScopedSearchPath::ScopedSearchPath(const std::vector<std::string>& folders)
    : saved_(GetEnvironment("PATH")) {
    constexpr char kSeparator = std::filesystem::path::preferred_separator == '\\' ? ';' : ':';
    std::string path;
    // Folders keep their order ahead of the old value: /a and /b before /usr/bin give
    // /a:/b:/usr/bin on POSIX.
    for (const std::string& folder : folders) path += folder + kSeparator;
    SetEnvironment("PATH", path + saved_);
}

// Puts back the value seen at construction, so nested objects must go in reverse order of
// creation.
ScopedSearchPath::~ScopedSearchPath() { SetEnvironment("PATH", saved_); }

ScratchDir::ScratchDir() : path_(MakeScratchFolder()) {}

ScratchDir::~ScratchDir() {
    // With an error code a failed removal does not throw; an exception leaving a destructor would
    // end the test process.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path PathOf(std::string_view utf8) {
    // The char8_t string marks the bytes as UTF-8; plain char would be read in the native narrow
    // encoding on Windows.
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string Utf8Of(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::string BuiltLibraryPath() { return TESSIVO_LIBRARY_PATH; }

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

std::optional<StandinReport> AwaitReport(const std::string& path, int seconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        if (auto report = ReadReport(path)) return report;
        if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::uint64_t Fnv1a(const void* bytes, std::size_t count, std::uint64_t hash) {
    const unsigned char* p = static_cast<const unsigned char*>(bytes);
    // Passing an earlier result as `hash` continues it, so data hashed in pieces gives the same
    // value as in one go.
    for (std::size_t i = 0; i < count; ++i) hash = (hash ^ p[i]) * 1099511628211ull;
    return hash;
}

std::string HashText(std::uint64_t hash) {
    // Sixteen digits and the terminator; zero padding fixes the length, so 255 becomes
    // 00000000000000ff.
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

int CountZombieChildren() {
    int zombies = 0;
    for (const ChildState& child : ChildrenOfThisProcess()) zombies += child.state == 'Z';
    return zombies;
}

bool AwaitChildrenExited(int seconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        bool running = false;
        for (const ChildState& child : ChildrenOfThisProcess()) running |= child.state != 'Z';
        if (!running) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::string RunCommand(const std::string& command) {
    std::string output;
    FILE* pipe = OpenCommandPipe(command);
    if (pipe == nullptr) return output;
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
    CloseCommandPipe(pipe);
    return output;
}

// Inside single quotes only ' itself is special.
std::string ShellQuote(std::string_view text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') {
            // Closes the quote, adds an escaped ', and opens it again: it's becomes 'it'\''s'.
            quoted += R"('\'')";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(PathOf(path), std::ios::binary);
    // A file that cannot be opened gives an empty string, just as an empty file does.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace tessivo::test
