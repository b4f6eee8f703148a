// The one table of the containers the recorder knows and what each carries of what the recorder
// encodes, measured with FFmpeg 5.1 and 4.1: a container it does not know is FFmpeg's to judge.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tessivo {

// The recorder's video codecs as containers tell them apart, one bit each.
enum class VideoCodecFamily : std::uint32_t {
    None = 0,
    H264 = 1u << 0,
    Hevc = 1u << 1,
    Vp8 = 1u << 2,
    Vp9 = 1u << 3,
    Ffv1 = 1u << 4,
    ProRes = 1u << 5,
};

// The family of an FFmpeg encoder's name: "libx264" and "h264_nvenc" are H.264.
VideoCodecFamily FamilyOfEncoder(std::string_view encoder);

// The family's name as a reader knows it: "H.264", "VP9".
std::string_view FamilyName(VideoCodecFamily family);

// How a container carries the recording's chapter marks, written once FFmpeg has finished.
enum class ChapterKind {
    None,
    QuickTime,  // MP4, MOV and their kin: finished in place with the fragments
    Matroska,   // Matroska and WebM: added to the finished file
};

struct ContainerRule {
    std::string_view label;  // as a reader knows it: "WebM", "FLV"
    std::uint32_t pictures;  // the VideoCodecFamily bits it carries; 0: no picture
    bool carriesSound;       // the sound the recorder gives it
    // A second picture beside the first (VP9's alpha): any other muxer drops it without a word.
    bool carriesAlphaPicture = false;
    ChapterKind chapters = ChapterKind::None;
};

// Whether `pictures`, a rule's bits, hold the family.
constexpr bool CarriesPicture(std::uint32_t pictures, VideoCodecFamily family) {
    return (pictures & static_cast<std::uint32_t>(family)) != 0;
}

// The rule for a container by FFmpeg's -f name or a file's extension, lower case; null for one
// the table does not know.
const ContainerRule* ContainerRuleOf(std::string_view container);

// "VP8 and VP9": the families of a rule's bits, for a reason.
std::string FamiliesCarried(std::uint32_t pictures);

// What FLV carries of the recorder's codecs: the container of stream addresses and of a second
// output.
const ContainerRule& FlvRule();

// What the replay's MPEG-TS carries of the recorder's codecs.
inline constexpr std::uint32_t kReplayPictures =
    static_cast<std::uint32_t>(VideoCodecFamily::H264) |
    static_cast<std::uint32_t>(VideoCodecFamily::Hevc);

}  // namespace tessivo
