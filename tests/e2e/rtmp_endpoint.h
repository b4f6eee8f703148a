// A real RTMP server on loopback for the streaming tests: FFmpeg listening for one publisher and
// copying the stream it receives, unchanged, into an FLV file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace tessivo::test {

class ChildProgram;

class RtmpEndpoint {
public:
    // Starts the server on a free loopback port and waits until it accepts a publisher. Its
    // messages go to receivedPath + ".log".
    explicit RtmpEndpoint(std::string receivedPath);
    // Kills the server if it still runs.
    ~RtmpEndpoint();
    RtmpEndpoint(const RtmpEndpoint&) = delete;
    RtmpEndpoint& operator=(const RtmpEndpoint&) = delete;

    bool listening() const { return listening_; }
    const std::string& url() const { return url_; }
    const std::string& receivedPath() const { return receivedPath_; }
    // The server's process id, for a test that stops and continues it; -1 when it never started.
    std::int64_t serverId() const;

    // Waits until the server has exited on its own, which it does once its publisher has gone
    // and the received file is complete. True when it did within the time.
    bool AwaitFinished(int seconds = 60);

private:
    std::string receivedPath_;
    std::string url_;
    std::unique_ptr<ChildProgram> server_;
    bool listening_ = false;
};

}  // namespace tessivo::test
