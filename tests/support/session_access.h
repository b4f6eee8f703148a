// Tests of the internals look inside the session a starter returned, as only the library can.
#pragma once

#include <stdexcept>
#include <string>

#include "api/session_record.h"

namespace tessivo::test {

inline api::SessionRecord& RecordOf(void* session) {
    api::SessionRecord* record = api::SessionOf(session, api::kAnyFamily);
    if (record == nullptr) throw std::invalid_argument("not a live session");
    return *record;
}

template <typename State>
State& StateOf(void* session) {
    return std::get<State>(RecordOf(session).state);
}

inline VideoCaptureSession& VideoOf(void* session) { return StateOf<VideoCaptureSession>(session); }
inline PipeSession& PipeOf(void* session) { return StateOf<PipeSession>(session); }
inline EncoderJob& JobOf(void* session) { return *api::JobOf(&RecordOf(session)); }
inline const std::string& CommandLineOf(void* session) { return JobOf(session).commandLine; }

}  // namespace tessivo::test
