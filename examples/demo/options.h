// The demo's command line: what it records, where, and with which FFmpeg.
#pragma once

#include <string>
#include <vector>

#include "tessivo/tessivo.h"

namespace demo {

struct DemoOptions {
    std::string outputFolder = "tessivo-demo-out";
    int width = 1280;
    int height = 720;
    int seconds = 5;
    int frameRate = 30;
    int encoderKind = TESSIVO_ENCODER_H264;
    std::string ffmpeg = "ffmpeg";
    std::string rtmpAddress;  // empty: record files; otherwise stream there instead
};

struct ParsedOptions {
    enum class Outcome { Run, ShowHelp, Invalid };
    Outcome outcome = Outcome::Run;
    DemoOptions options;
    std::string error;  // set when Invalid: one line saying what is wrong
};

// `arguments` are the program's arguments without its name. Both "--name value" and
// "--name=value" are taken.
ParsedOptions ParseOptions(const std::vector<std::string>& arguments);

std::string UsageText();

// "H264", "Vp9", ...: the kind's name as it is written in the library's documentation.
const char* EncoderKindName(int encoderKind);
// "libx264", "libvpx-vp9", ...: the FFmpeg encoder the kind asks for.
const char* EncoderOfKind(int encoderKind);

}  // namespace demo
