// The recording that the crash tests make, in the test process and in the host program they
// start (tests/e2e/recording_host.cpp): small frames at 30 fps with their sound, H.264 and AAC
// (VP8 and Opus in WebM), sound only in M4A, each frame a shade of its own.
#pragma once

#include <chrono>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string_view>
#include <thread>
#include <vector>

#include "tessivo/tessivo.h"

namespace tessivo::test {

inline constexpr std::int32_t kCrashWidth = 160;
inline constexpr std::int32_t kCrashHeight = 96;
inline constexpr std::int32_t kCrashFrameRate = 30;
inline constexpr std::int32_t kCrashSampleRate = 48000;
inline constexpr std::int32_t kCrashSampleFramesPerFrame = kCrashSampleRate / kCrashFrameRate;

inline bool EndsWith(std::string_view text, std::string_view end) {
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

inline bool IsSoundOnly(std::string_view output) { return EndsWith(output, ".m4a"); }

inline TessivoRecorderSettings CrashRecordingSettings(const char* ffmpeg, const char* output) {
    TessivoRecorderSettings settings{};
    settings.structSize = sizeof settings;
    settings.executablePath = ffmpeg;
    settings.outputPath = output;
    settings.encoderKind = EndsWith(output, ".webm") ? TESSIVO_ENCODER_VP8 : TESSIVO_ENCODER_H264;
    if (!IsSoundOnly(output)) {
        settings.width = kCrashWidth;
        settings.height = kCrashHeight;
        settings.frameRateNum = kCrashFrameRate;
        settings.frameRateDen = 1;
    }
    settings.audioSampleRate = kCrashSampleRate;
    settings.audioChannels = 1;
    return settings;
}

// Frames 0 to frames - 1 (their times only, for sound only) with a frame's length of sound each;
// `paced` sends each one at its time on the clock, as a host that renders in real time does. False
// when a call was refused.
inline bool SendCrashRecording(void* recorder, bool withPicture, int frames, bool paced) {
    std::vector<std::uint8_t> picture(std::size_t{kCrashWidth} * kCrashHeight * 4);
    std::vector<float> sound(kCrashSampleFramesPerFrame);
    const auto start = std::chrono::steady_clock::now();
    for (int frame = 0; frame < frames; ++frame) {
        if (paced) {
            std::this_thread::sleep_until(
                start +
                std::chrono::microseconds(std::int64_t{frame} * 1'000'000 / kCrashFrameRate));
        }
        const std::int64_t timeUs = std::int64_t{frame} * 1'000'000 / kCrashFrameRate;
        for (std::size_t byte = 0; byte < picture.size(); ++byte) {
            picture[byte] = byte % 4 == 3 ? 255 : static_cast<std::uint8_t>(frame * 7 + byte / 640);
        }
        for (std::size_t i = 0; i < sound.size(); ++i) {
            const double t =
                (double(frame) * kCrashSampleFramesPerFrame + double(i)) / kCrashSampleRate;
            sound[i] = static_cast<float>(0.4 * std::sin(2 * std::numbers::pi * 440 * t));
        }
        if (withPicture && Tessivo_RecordVideoFrame(recorder, picture.data(), timeUs) != 1) {
            return false;
        }
        if (Tessivo_RecordAudio(recorder, sound.data(), kCrashSampleFramesPerFrame, timeUs) != 1) {
            return false;
        }
    }
    return true;
}

}  // namespace tessivo::test
