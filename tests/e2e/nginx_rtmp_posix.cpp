/*
 * Runs nginx as a child process that serves RTMP on a free loopback port. The constructor picks
 * the port, writes the configuration into the folder, starts nginx with it and polls until the
 * port is listened on. It returns early when a step fails, and listening() stays false then. Log
 * reads the two files that the constructor names on nginx's command line.
 */
#include "e2e/nginx_rtmp.h"

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include "e2e/loopback.h"
#include "support/child_program.h"
#include "support/test_support.h"

namespace tessivo::test {
namespace {

// Debian's place for the module, which libnginx-mod-rtmp installs.
constexpr const char* kRtmpModule = "/usr/lib/nginx/modules/ngx_rtmp_module.so";
constexpr int kLongestStartSeconds = 30;

// One process, in the foreground, with every file in the folder.
std::string Configuration(const std::string& folder, int port) {
    // Without these nginx would detach or fork a worker, and the child held in server_ would not
    // be the process that serves.
    std::string text = "daemon off;\nmaster_process off;\n";
    text += "error_log " + folder + "/error.log info;\n";
    text += "pid " + folder + "/nginx.pid;\n";
    text += "load_module " + std::string(kRtmpModule) + ";\n";
    text += "events { worker_connections 64; }\n";
    text += "rtmp { server { listen 127.0.0.1:" + std::to_string(port) +
            "; application live { live on; } } }\n";
    return text;
}

}  // namespace

NginxRtmp::NginxRtmp(const std::string& folder) : folder_(folder) {
    port_ = FreeLoopbackPort();
    if (port_ <= 0) return;
    const std::string configuration = folder_ + "/nginx.conf";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // nginx reads it.
    std::ofstream(configuration) << Configuration(folder_, port_);
    server_ = std::make_unique<ChildProgram>(
        std::vector<std::string>{"/usr/sbin/nginx", "-p", folder_, "-c", configuration, "-e",
                                 folder_ + "/error.log"},
        "", folder_ + "/stderr.log");
    if (!server_->started()) return;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(kLongestStartSeconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (IsListening(port_)) {
            listening_ = true;
            return;
        }
        // An nginx that has ended will never listen, so the wait need not last the full 30
        // seconds.
        if (server_->AwaitExit(0)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Defined here, where ChildProgram is a complete type, as the unique_ptr needs to delete it.
NginxRtmp::~NginxRtmp() = default;

bool NginxRtmp::Installed() {
    return access("/usr/sbin/nginx", X_OK) == 0 && access(kRtmpModule, R_OK) == 0;
}

std::string NginxRtmp::Url(const std::string& streamName) const {
    return "rtmp://127.0.0.1:" + std::to_string(port_) + "/live/" + streamName;
}

std::string NginxRtmp::Log() const {
    return ReadWholeFile(folder_ + "/stderr.log") + ReadWholeFile(folder_ + "/error.log");
}

}  // namespace tessivo::test
