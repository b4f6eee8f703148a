// The one record behind every session pointer a host holds, and the check at every entry point.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <variant>

#include "engine/encoder_job.h"
#include "jobs/process_session.h"
#include "recorder/recorder.h"
#include "sessions/pipe_session.h"
#include "sessions/video_capture_session.h"

namespace tessivo::api {

// Which starter made a session. Each is a bit, so that an entry point names the set it accepts.
enum class SessionFamily : std::uint32_t {
    Video = 1u << 0,    // the four video starters
    Audio = 1u << 1,    // audio capture
    Relay = 1u << 2,    // the live relay
    OneShot = 1u << 3,  // the four one-shot jobs
    Recorder = 1u << 4, // picture and sound in one stream
};

using FamilySet = std::uint32_t;

constexpr FamilySet Families(SessionFamily family) { return static_cast<FamilySet>(family); }
template <typename... Rest>
constexpr FamilySet Families(SessionFamily family, Rest... rest) {
    return Families(family) | Families(rest...);
}
inline constexpr FamilySet kAnyFamily =
    Families(SessionFamily::Video, SessionFamily::Audio, SessionFamily::Relay,
             SessionFamily::OneShot, SessionFamily::Recorder);

// The byte-stream writes (audio chunks, whole files) accept both families that feed bytes.
inline constexpr FamilySet kByteStreamFamilies =
    Families(SessionFamily::Audio, SessionFamily::Relay);

using SessionState =
    std::variant<VideoCaptureSession, PipeSession, ProcessSession, Recorder>;

inline constexpr std::uint32_t kLiveSessionMagic = 0x54535653;   // "TSVS"
inline constexpr std::uint32_t kFreedSessionMagic = 0x46524545;  // "FREE"

struct SessionRecord {
    template <typename State>
    SessionRecord(SessionFamily family, std::in_place_type_t<State> state)
        : magic(kLiveSessionMagic), family(family), state(state) {}
    // Poisoned as it goes, so that a session already freed is refused while its memory has not
    // been used again.
    ~SessionRecord();
    SessionRecord(const SessionRecord&) = delete;
    SessionRecord& operator=(const SessionRecord&) = delete;

    std::uint32_t magic;
    SessionFamily family;
    SessionState state;
};

// The record behind a host's pointer when it is a live session of an accepted family; null for a
// null pointer, a freed session whose memory still holds its poison, and any other family. A
// pointer that was never a session cannot be told apart safely: nothing is promised for it.
SessionRecord* SessionOf(void* session, FamilySet accepted) noexcept;

template <typename State>
State* StateOf(void* session, FamilySet accepted) noexcept {
    SessionRecord* record = SessionOf(session, accepted);
    return record != nullptr ? std::get_if<State>(&record->state) : nullptr;
}

// The job of a session of any family; null when SessionOf refuses it.
EncoderJob* JobOf(void* session) noexcept;

// A new session of `family` whose state `start(State&)` fills and starts; the pointer the host
// gets. Null only when memory ran out, with nothing left behind.
template <typename State, typename Start>
void* StartSession(SessionFamily family, Start&& start) noexcept {
    try {
        auto record = std::make_unique<SessionRecord>(family, std::in_place_type<State>);
        start(std::get<State>(record->state));
        return record.release();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// Frees a session of any family. A write end still open is closed first, so that FFmpeg still
// reads the end of its input instead of waiting for ever on a pipe nobody will write again.
void FreeSession(void* session) noexcept;

}  // namespace tessivo::api
