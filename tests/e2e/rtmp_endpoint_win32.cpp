// Windows builds run no end-to-end test (there is no Windows FFmpeg here to serve one), so the
// endpoint never listens.
#include "e2e/rtmp_endpoint.h"

#include <utility>

namespace tessivo::test {

RtmpEndpoint::RtmpEndpoint(std::string receivedPath) : receivedPath_(std::move(receivedPath)) {}

RtmpEndpoint::~RtmpEndpoint() = default;

bool RtmpEndpoint::AwaitFinished(int) { return false; }

}  // namespace tessivo::test
