/*
 * Answers what a container can hold from one constant table, and names codec families for
 * messages. An encoder's name is reduced to a family, each family is one bit, and a rule holds the
 * bits its container carries, so a check is a single AND. Lookups hand out pointers into the
 * table, which stay valid as long as the program's static data.
 */
#include "recorder/plan/containers.h"

#include <algorithm>
#include <initializer_list>

namespace tessivo {
namespace {

constexpr std::uint32_t Bits(std::initializer_list<VideoCodecFamily> families) {
    std::uint32_t bits = 0;
    for (VideoCodecFamily family : families) bits |= static_cast<std::uint32_t>(family);
    return bits;
}

constexpr std::uint32_t kEveryPicture =
    Bits({VideoCodecFamily::H264, VideoCodecFamily::Hevc, VideoCodecFamily::Vp8,
          VideoCodecFamily::Vp9, VideoCodecFamily::Ffv1, VideoCodecFamily::ProRes});

struct NamedRule {
    std::initializer_list<std::string_view> names;
    ContainerRule rule;
};

// Each row as FFmpeg's muxer of those names took (or refused) two frames of each codec and the
// recorder's sound. 3GP's own sound codec (AMR) takes 8 kHz mono only. GIF takes only its own
// picture codec. MPEG-TS, AVI, NUT and MPEG-PS take every codec and are left to FFmpeg.
const NamedRule kRules[] = {
    {{"mp4"},
     {"MP4", Bits({VideoCodecFamily::H264, VideoCodecFamily::Hevc, VideoCodecFamily::Vp9}), true,
      false, ChapterKind::QuickTime}},
    {{"mov"},
     {"MOV",
      Bits({VideoCodecFamily::H264, VideoCodecFamily::Hevc, VideoCodecFamily::Ffv1,
            VideoCodecFamily::ProRes}),
      true, false, ChapterKind::QuickTime}},
    {{"m4v", "m4a", "m4b", "ipod"},
     {"iPod MP4", Bits({VideoCodecFamily::H264}), true, false, ChapterKind::QuickTime}},
    {{"3gp", "3g2"}, {"3GP", Bits({VideoCodecFamily::H264}), false}},
    {{"mkv", "matroska"}, {"Matroska", kEveryPicture, true, true, ChapterKind::Matroska}},
    {{"mka"}, {"Matroska audio", 0, true, false, ChapterKind::Matroska}},
    {{"webm"},
     {"WebM", Bits({VideoCodecFamily::Vp8, VideoCodecFamily::Vp9}), true, true,
      ChapterKind::Matroska}},
    {{"flv"}, {"FLV", Bits({VideoCodecFamily::H264}), true}},
    {{"gif"}, {"GIF", 0, false}},
    {{"ogg", "ogv"}, {"Ogg", Bits({VideoCodecFamily::Vp8}), true}},
    {{"oga", "opus", "wav", "mp3", "flac", "aac", "adts"}, {"a sound-only container", 0, true}},
};

}  // namespace

// Hardware encoders are matched by prefix, so "h264_nvenc" needs no entry of its own. "libvpx" is
// compared whole, or "libvpx-vp9" would be taken for VP8. A name shorter than a prefix is no
// error, since substr stops at its end, and an unmatched name gives None, whose value has no bit
// and so is in no rule.
VideoCodecFamily FamilyOfEncoder(std::string_view encoder) {
    if (encoder == "libx264" || encoder.substr(0, 5) == "h264_") return VideoCodecFamily::H264;
    if (encoder == "libx265" || encoder.substr(0, 5) == "hevc_") return VideoCodecFamily::Hevc;
    if (encoder == "libvpx") return VideoCodecFamily::Vp8;
    if (encoder == "libvpx-vp9") return VideoCodecFamily::Vp9;
    if (encoder == "ffv1") return VideoCodecFamily::Ffv1;
    if (encoder.substr(0, 6) == "prores") return VideoCodecFamily::ProRes;
    return VideoCodecFamily::None;
}

// There is no default label, so that a compiler that checks switches over enums can point out a
// family added without a case.
std::string_view FamilyName(VideoCodecFamily family) {
    switch (family) {
        case VideoCodecFamily::H264:
            return "H.264";
        case VideoCodecFamily::Hevc:
            return "HEVC";
        case VideoCodecFamily::Vp8:
            return "VP8";
        case VideoCodecFamily::Vp9:
            return "VP9";
        case VideoCodecFamily::Ffv1:
            return "FFV1";
        case VideoCodecFamily::ProRes:
            return "ProRes";
        case VideoCodecFamily::None:
            break;
    }
    return "no video";
}

// The match is exact and minds case: "MKV" finds nothing. The first row with the name wins, so a
// name belongs in one row only.
const ContainerRule* ContainerRuleOf(std::string_view container) {
    for (const NamedRule& row : kRules) {
        if (std::find(row.names.begin(), row.names.end(), container) != row.names.end()) {
            return &row.rule;
        }
    }
    return nullptr;
}

// Walks the bits upwards, so names come in the enum's order. For 12 (VP8 is 4, VP9 is 8), bits 1
// and 2 are skipped, bit 4 leaves 8 and gives "VP8", and bit 8 leaves 0 and adds " and VP9".
std::string FamiliesCarried(std::uint32_t pictures) {
    std::string names;
    std::uint32_t left = pictures;
    for (std::uint32_t bit = 1; left != 0; bit <<= 1) {
        if ((left & bit) == 0) continue;
        left &= ~bit;
        // The bit is already cleared here, so nothing left means that this name is the last and
        // takes " and ".
        if (!names.empty()) names += left == 0 ? " and " : ", ";
        names += FamilyName(static_cast<VideoCodecFamily>(bit));
    }
    return names.empty() ? "no video" : names;
}

// Dereferenced without a test, so the table must keep its "flv" row.
const ContainerRule& FlvRule() { return *ContainerRuleOf("flv"); }

}  // namespace tessivo
