// A recorder's settings as the tests make them: a picture of width x height, H.264 at the frames'
// own times, without sound; WithRate, WithSound and Queued add what a test needs. StatsOf reads a
// recorder's figures.
#pragma once

#include <gtest/gtest.h>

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

inline TessivoRecorderSettings Queued(TessivoRecorderSettings settings, std::int32_t frames,
                                      bool drop) {
    settings.queueFrames = frames;
    settings.dropWhenFull = drop ? 1 : 0;
    return settings;
}

inline TessivoRecorderStats StatsOf(void* recorder) {
    TessivoRecorderStats stats{};
    stats.structSize = sizeof stats;
    EXPECT_EQ(Tessivo_GetRecorderStats(recorder, &stats), 1);
    return stats;
}

}  // namespace tessivo::test
