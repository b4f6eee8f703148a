// Reading back what FFmpeg wrote, with the build machine's ffprobe and ffmpeg
// (support/media_tools.h). Each helper runs its tool as a child of the test process, just as FFmpeg
// is: call them only once the library's children have exited, so that the file is complete and no
// wait takes one for the other. Paths are the tests' own; the helpers hand them to the tools in the
// tools' form.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessivo::test {

// The first video stream of a file, as ffprobe reads it.
struct VideoProbe {
    std::string codecName;
    std::string profile;
    std::string pixelFormat;
    int width = 0;
    int height = 0;
    int framesDecoded = 0;  // counted by decoding every frame, not taken from the container
};

// Nothing when the file has no readable video stream.
std::optional<VideoProbe> ProbeVideo(const std::string& path);

// The first audio stream of a file, as ffprobe reads it.
struct AudioProbe {
    std::string codecName;
    int channels = 0;
    int sampleRate = 0;
    double durationSeconds = 0;
};

// Nothing when the file has no readable audio stream.
std::optional<AudioProbe> ProbeAudio(const std::string& path);

// The container's name as ffprobe reports it, such as "flv" or "mov,mp4,m4a,3gp,3g2,mj2".
std::string FormatName(const std::string& path);

// The audio decoded to interleaved 32-bit floats at its own rate and channel count.
std::vector<float> DecodeAudioFloats(const std::string& path);

// The first frame of a video as width * height * 4 RGBA bytes; empty when it cannot be decoded.
std::string DecodeFirstFrameRgba(const std::string& path);

// Every frame of the first video stream as raw bytes in `pixelFormat`, FFmpeg's name of it,
// decoded by `decoder` (empty: FFmpeg's choice; libvpx-vp9 reads a WebM's alpha, which FFmpeg's
// own VP9 decoder leaves out).
std::string DecodeVideo(const std::string& path, const std::string& pixelFormat,
                        const std::string& decoder = "");

// The first video stream's colour description, as ffprobe names its values ("unknown" where the
// file has none), and its alpha_mode tag: WebM's mark of a picture with alpha, empty without one.
struct ColourProbe {
    std::string range;
    std::string matrix;
    std::string primaries;
    std::string transfer;
    std::string alphaMode;
};

ColourProbe ProbeColours(const std::string& path);

// The colour tags a recording carries: the converted kinds' (limited-range BT.601 from sRGB) and
// the RGB kinds'.
struct ColourTags {
    const char* range;
    const char* matrix;
    const char* primaries;
    const char* transfer;
};
inline constexpr ColourTags kConvertedColourTags{"tv", "smpte170m", "bt709", "iec61966-2-1"};
inline constexpr ColourTags kRgbColourTags{"pc", "gbr", "bt709", "iec61966-2-1"};

// Whether the library's FFmpeg has the encoder. The first call asks it, a child of its own: make
// it before any session of the test runs.
bool FfmpegOffers(const std::string& encoder);

// The major version of the library's FFmpeg's libswscale, which converts its pictures (5 in the
// Windows suite's FFmpeg 4.1, 6 in 5.1), as its -version lists it; 0 when it cannot be read. The
// first call asks FFmpeg, as FfmpegOffers does.
int LibraryFfmpegSwscaleVersion();

// The codec types of a file's streams in their order ("video", "audio", ...).
std::vector<std::string> StreamTypes(const std::string& path);

// A packet of the first video stream: its presentation time and whether it is a keyframe.
struct VideoPacket {
    double seconds = 0;
    bool keyframe = false;
};

// The first video stream's packets in presentation order.
std::vector<VideoPacket> VideoPackets(const std::string& path);

// Size and MD5 of each packet of the first video stream, without timestamps: equal lists mean the
// video was copied, not encoded again, whatever containers hold it.
std::vector<std::string> VideoPacketDigests(const std::string& path);

}  // namespace tessivo::test
