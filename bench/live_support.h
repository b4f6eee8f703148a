// What the live benchmarks share: nginx with its RTMP module on a loopback port of its own, and
// viewers, FFmpeg reading the stream as a player would and telling what it decoded when.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"

namespace tessivo::bench {

// A program started by the benchmark with its standard output on a pipe the benchmark reads
// (or the null device), its standard error to the null device. Ended at the end of its life.
class ReadableChild {
public:
    ReadableChild() = default;
    ReadableChild(const ReadableChild&) = delete;
    ReadableChild& operator=(const ReadableChild&) = delete;
    ~ReadableChild();

    bool Start(const std::vector<std::string>& arguments, bool readOutput);
    int output() const { return readFd_; }
    // SIGKILL, then the wait. A viewer's FFmpeg, asked politely, goes on waiting for a stream
    // whose publisher has gone. The pipe stays open for its reader until the object goes.
    void End();

private:
    pid_t pid_ = -1;
    int readFd_ = -1;
};

// nginx with the RTMP module, as a child that stays in the foreground, with a configuration of
// its own in a scratch folder and one application, "live", on a free loopback port.
class NginxRtmp {
public:
    NginxRtmp();
    bool running() const { return running_; }
    std::string Url(const std::string& streamName) const;

private:
    ScratchDir folder_;
    ReadableChild server_;
    int port_ = 0;
    bool running_ = false;
};

// The host's calls and what viewers saw: one clock for all.
struct Sighting {
    int frame;  // the number the host drew into the picture
    Clock::time_point at;
};

// A viewer: FFmpeg reading the stream. `Picture`, with low-delay flags, writes every decoded
// picture, grey, to the pipe, and the number drawn into it is read back. The joiners write a
// line per decoded picture or sound frame (framecrc), of which the first of each counts:
// `Joining` reads with low-delay flags too, `JoiningAsDefault` as FFmpeg does by default.
class Viewer {
public:
    enum class Mode { Picture, Joining, JoiningAsDefault };
    Viewer(const std::string& url, Mode mode, int width, int height);
    ~Viewer();
    Viewer(const Viewer&) = delete;
    Viewer& operator=(const Viewer&) = delete;

    bool started() const { return started_; }
    Clock::time_point startedAt() const { return startedAt_; }
    // Ends FFmpeg and the reading; the figures below are final afterwards.
    void End();
    std::vector<Sighting> sightings() const;
    std::optional<Clock::time_point> firstPicture() const;
    std::optional<Clock::time_point> firstSound() const;

private:
    void ReadPictures();
    void ReadLines();

    int width_;
    int height_;
    ReadableChild ffmpeg_;
    bool started_ = false;
    Clock::time_point startedAt_;
    std::thread reader_;
    mutable std::mutex lock_;
    std::vector<Sighting> sightings_;
    std::optional<Clock::time_point> firstPicture_;
    std::optional<Clock::time_point> firstSound_;
};

// Draws `number` (16 bits) into the top of an RGBA frame as a row of black and white blocks,
// and reads it back from a grey picture of the same size; -1 when the row is unreadable.
void DrawNumber(std::uint8_t* rgba, int width, int height, int number);
int ReadNumber(const std::uint8_t* grey, int width, int height);

}  // namespace tessivo::bench
