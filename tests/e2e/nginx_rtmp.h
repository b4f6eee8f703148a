// nginx with its RTMP module on loopback, as a streaming service runs it: publishers send to
// rtmp://127.0.0.1:PORT/live/NAME and any number of viewers play the same address, joining
// whenever they like. Started with a configuration of its own in a scratch folder, as a child
// in the foreground, and ended with the object.
#pragma once

#include <memory>
#include <string>

namespace tessivo::test {

class ChildProgram;

class NginxRtmp {
public:
    // Whether nginx and its RTMP module are installed (Debian's nginx-light, libnginx-mod-rtmp).
    static bool Installed();

    // Starts nginx on a free loopback port, its files in `folder`, and waits until it listens.
    explicit NginxRtmp(const std::string& folder);
    // Kills nginx if it still runs.
    ~NginxRtmp();
    NginxRtmp(const NginxRtmp&) = delete;
    NginxRtmp& operator=(const NginxRtmp&) = delete;

    bool listening() const { return listening_; }
    std::string Url(const std::string& streamName) const;
    // What nginx logged, for a failure's message.
    std::string Log() const;

private:
    std::string folder_;
    int port_ = -1;
    std::unique_ptr<ChildProgram> server_;
    bool listening_ = false;
};

}  // namespace tessivo::test
