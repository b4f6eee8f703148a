// A fragment cut in two at an instant, so that a part can end exactly where the next one's
// picture begins: FFmpeg interleaves its sound ahead of the picture, and the fragment that opens
// with a keyframe holds some sound from before it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "recorder/parts/fragment_boxes.h"

namespace tessivo {

struct Fragment {
    std::vector<std::uint8_t> moof;  // each the whole box
    std::vector<std::uint8_t> mdat;
};

struct SplitFragment {
    Fragment early;  // the samples that end by the instant, of every track but the picture's
    Fragment rest;   // everything else, as it was
};

// Moves the leading samples of the fragment's tracks other than the picture that end by `cutUs`
// (the recording's time, as FirstPresentation counts it) into a fragment of their own; both keep
// their times and the data offsets relative to their moof. Nothing when no sample ends by it, or
// the fragment is laid out otherwise than FFmpeg writes it (one run a track, data offsets from the
// moof, known sample sizes, a moof of mfhd and trafs of tfhd, tfdt and trun only). Throws
// std::bad_alloc.
std::optional<SplitFragment> SplitBefore(const Fragment& fragment,
                                         std::span<const MovieTrack> tracks, std::int64_t cutUs);

}  // namespace tessivo
