// Every starter of the library as one row of one table, for the tests that go over them all:
// how to start it, which family it belongs to, how to free it, and the command line it writes.
#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

#include "tessivo/tessivo.h"

namespace tessivo::test {

enum class Family { Video, Audio, Relay, OneShot };

// What a row's start takes from the test; every other parameter is fixed in the row.
struct StartArgs {
    const char* output = "out";
    // No such program exists, so a start with the defaults composes its line but runs nothing.
    const char* executable = R"(C:\ffmpeg\ffmpeg.exe)";
    // Every input the one-shot jobs read; the feeding starters have none.
    const char* input = "in";
    const char* secondInput = "in2";
    // Frame size of the video starters and the still.
    std::int32_t width = 64;
    std::int32_t height = 36;
};

struct Starter {
    const char* name;
    Family family;
    void* (*start)(const StartArgs& args);
    // A clean of another starter's name where there is one: any clean frees any session.
    void (*clean)(void* session);
    // The command line the row writes for the default StartArgs, as the library writes it.
    const char* golden;
};

inline void PrintTo(const Starter& starter, std::ostream* out) { *out << starter.name; }

inline const Starter kStarters[] = {
    {"VodCapture", Family::Video,
     [](const StartArgs& a) {
         return Tessivo_StartVodCapture(TESSIVO_ENCODER_H264, a.width, a.height, 900, 30, 0, 0, 11,
                                        22, a.output, a.executable);
     },
     Tessivo_CleanScreenshot,
     R"("C:\ffmpeg\ffmpeg.exe" -y -f rawvideo -pix_fmt rgba -r 30 -s 64x36 -i - -pix_fmt yuv420p -vcodec libx264 -r 30 -b:v 900k "out")"},
    {"VodStreaming", Family::Video,
     [](const StartArgs& a) {
         return Tessivo_StartVodStreaming(a.width, a.height, 2500, 30, 0, 0, 0, 0, a.output,
                                          a.executable);
     },
     Tessivo_CleanVodCapture,
     R"("C:\ffmpeg\ffmpeg.exe" -y -f rawvideo -pix_fmt rgba -r 30 -s 64x36 -i - -pix_fmt yuv420p -vcodec libx264 -crf 30 -r 30 -b:v 2500k -f flv "out")"},
    {"LiveCapture", Family::Video,
     [](const StartArgs& a) {
         return Tessivo_StartLiveCapture(a.width, a.height, 0, 60, 1, 0, 7, 8, a.output,
                                         a.executable);
     },
     Tessivo_CleanVodStreaming,
     R"("C:\ffmpeg\ffmpeg.exe" -y -f rawvideo -pix_fmt rgba -r 60 -s 64x36 -i - -pix_fmt yuv420p -vcodec libx264 -crf 30 -vf vflip -r 60 -tune zerolatency "out")"},
    {"Screenshot", Family::Video,
     [](const StartArgs& a) {
         return Tessivo_StartScreenshot(a.width, a.height, 0, 1, 7, 8, a.output, a.executable);
     },
     Tessivo_CleanLiveCapture,
     R"("C:\ffmpeg\ffmpeg.exe" -y -f rawvideo -pix_fmt rgba -s 64x36 -i - -pix_fmt yuvj420p -vcodec mjpeg -vf hflip "out")"},
    {"AudioCapture", Family::Audio,
     [](const StartArgs& a) { return Tessivo_StartAudioCapture(48000, a.output, a.executable); },
     Tessivo_CleanLiveStreaming, R"("C:\ffmpeg\ffmpeg.exe" -y -f f32le -ar 48000 -ac 2 -i - "out")"},
    {"LiveRelay", Family::Relay,
     [](const StartArgs& a) { return Tessivo_StartLiveStreaming(a.output, a.executable); },
     Tessivo_CleanAudioCapture,
     R"("C:\ffmpeg\ffmpeg.exe" -re -f flv -i - -vcodec libx264 -preset ultrafast -pix_fmt yuv420p -tune zerolatency -f flv "out")"},
    {"FlvMuxing", Family::OneShot,
     [](const StartArgs& a) {
         return Tessivo_StartMuxingProcess(0, 900, a.output, a.input, a.secondInput, a.executable,
                                           1);
     },
     Tessivo_CleanExtractProcess,
     R"("C:\ffmpeg\ffmpeg.exe" -i "in" -i "in2" -vcodec copy -pix_fmt yuv420p -f flv "out")"},
    {"GeneralMuxing", Family::OneShot,
     [](const StartArgs& a) {
         return Tessivo_StartMuxingProcess(0, 900, a.output, a.input, a.secondInput, a.executable,
                                           0);
     },
     Tessivo_CleanLiveStreamProcess_Deprecated,
     R"("C:\ffmpeg\ffmpeg.exe" -y -i "in" -i "in2" -vcodec copy -b:v 900k "out")"},
    {"SequenceEncode", Family::OneShot,
     [](const StartArgs& a) {
         return Tessivo_StartSeqEncodeProcess(TESSIVO_ENCODER_H264_LOSSLESS, 12, a.output, a.input,
                                              a.executable);
     },
     Tessivo_CleanMuxingProcess,
     R"("C:\ffmpeg\ffmpeg.exe" -y -f image2 -r 12 -i "in" -pix_fmt yuv420p -vcodec libx264 -preset ultrafast -crf 0 "out")"},
    {"Extract", Family::OneShot,
     [](const StartArgs& a) {
         return Tessivo_StartExtractProcess(-2, a.width, a.height, a.output, a.input,
                                            a.executable);
     },
     Tessivo_CleanSeqEncodeProcess,
     R"("C:\ffmpeg\ffmpeg.exe" -i "in" -y -f image2 -ss  -2 -vframes 1 -s 64x36 "out")"},
    {"Restream", Family::OneShot,
     [](const StartArgs& a) {
         return Tessivo_StartLiveStreamProcess_Deprecated(a.output, a.input, a.executable);
     },
     Tessivo_CleanMuxingProcess,
     R"("C:\ffmpeg\ffmpeg.exe" -re -i "in" -vcodec libx264 -pix_fmt yuv420p -preset ultrafast -tune zerolatency -f flv "out")"},
};

// The rows of the feeding families (video, audio, relay), and those of the one-shot jobs.
inline std::vector<Starter> FeedingStarters() {
    std::vector<Starter> rows;
    for (const Starter& row : kStarters) {
        if (row.family != Family::OneShot) rows.push_back(row);
    }
    return rows;
}

inline std::vector<Starter> OneShotStarters() {
    std::vector<Starter> rows;
    for (const Starter& row : kStarters) {
        if (row.family == Family::OneShot) rows.push_back(row);
    }
    return rows;
}

}  // namespace tessivo::test
