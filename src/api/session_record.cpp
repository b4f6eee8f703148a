#include "api/session_record.h"

namespace tessivo::api {
namespace {

template <typename State>
EncoderJob* JobOfState(State& state) {
    return state.job.get();
}
EncoderJob* JobOfState(Recorder& recorder) { return &recorder.job(); }

}  // namespace

SessionRecord::~SessionRecord() {
    // volatile: a store into an object that is about to end would otherwise be dropped.
    *static_cast<volatile std::uint32_t*>(&magic) = kFreedSessionMagic;
}

SessionRecord* SessionOf(void* session, FamilySet accepted) noexcept {
    if (session == nullptr) return nullptr;
    auto* record = static_cast<SessionRecord*>(session);
    if (record->magic != kLiveSessionMagic) return nullptr;
    return (Families(record->family) & accepted) != 0 ? record : nullptr;
}

EncoderJob* JobOf(void* session) noexcept {
    SessionRecord* record = SessionOf(session, kAnyFamily);
    if (record == nullptr) return nullptr;
    return std::visit([](auto& state) { return JobOfState(state); }, record->state);
}

void FreeSession(void* session) noexcept {
    SessionRecord* record = SessionOf(session, kAnyFamily);
    if (record == nullptr) return;
    // Each state takes its job down as it goes: a recorder through its own teardown, which ends
    // its writer thread first; any other state's job closes its write end first (EncoderJob).
    delete record;
}

}  // namespace tessivo::api
