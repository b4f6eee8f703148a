// A recorder's settings as the tests make them: a picture of width x height, H.264 at the frames'
// own times, without sound; WithRate and WithSound add what a test needs.
#pragma once

#include <cstdint>

#include "tessivo/tessivo.h"

namespace tessivo::test {

inline TessivoRecorderSettings RecorderSettings(const char* executable, const char* output,
                                                std::int32_t width, std::int32_t height) {
    TessivoRecorderSettings settings{};
    settings.structSize = sizeof settings;
    settings.executablePath = executable;
    settings.outputPath = output;
    settings.encoderKind = TESSIVO_ENCODER_H264;
    settings.width = width;
    settings.height = height;
    return settings;
}

inline TessivoRecorderSettings WithRate(TessivoRecorderSettings settings, std::int32_t num,
                                        std::int32_t den) {
    settings.frameRateNum = num;
    settings.frameRateDen = den;
    return settings;
}

inline TessivoRecorderSettings WithSound(TessivoRecorderSettings settings,
                                         std::int32_t sampleRate, std::int32_t channels) {
    settings.audioSampleRate = sampleRate;
    settings.audioChannels = channels;
    return settings;
}

}  // namespace tessivo::test
