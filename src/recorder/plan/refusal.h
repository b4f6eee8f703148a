// Why a recording cannot start: a code a host switches on and a reason in words it shows, made
// once by the recorder's plan and carried unchanged to the export, the messages and the bindings.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tessivo {

// The public TESSIVO_REFUSAL_* numbers.
enum class RefusalCode : std::int32_t {
    None = 0,
    Settings = 1,          // a field out of its range, or fields that cannot go together
    Container = 2,         // the output's container cannot carry what was asked
    FFmpegNotFound = 3,    // no program named, and none found
    FFmpegNotStarted = 4,  // the system would not run the program
    EncoderMissing = 5,    // the kind cannot encode here, and no fallback can
    Output = 6,            // the output file's folder is missing or not writable
    Resources = 7,         // memory, threads or descriptors ran out
};

struct Refusal {
    RefusalCode code = RefusalCode::None;
    std::string reason;

    bool refused() const { return code != RefusalCode::None; }
};

// `code`, or Resources when what the system refused was for want of memory, processes or
// descriptors.
inline RefusalCode UnlessOutOfResources(bool outOfResources, RefusalCode code) {
    return outOfResources ? RefusalCode::Resources : code;
}

inline Refusal Refuse(RefusalCode code, std::string reason) {
    return Refusal{code, std::move(reason)};
}

// A host's string in a reason, in double quotes. Appended rather than added to a literal: GCC 12
// at -O3 warns of a memcpy overlap that an insertion at a string's front can never have.
inline std::string Quoted(std::string_view text) {
    std::string quoted(1, '"');
    quoted += text;
    quoted += '"';
    return quoted;
}

}  // namespace tessivo
