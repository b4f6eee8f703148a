/*
 * Tessivo: record and stream what a host application renders, through FFmpeg.
 *
 * Every function here runs on the caller's thread. Sessions are opaque pointers: a starter
 * returns one, the host feeds it, stops it and hands it back to exactly one clean call.
 * Every function that takes a session accepts NULL and then does nothing, reporting 0 where it
 * has a result. A session of another family than a function serves (an audio session passed to
 * a frame write, say) is refused the same way; the stops, the cleans, Tessivo_WaitForExit and
 * Tessivo_GetMessages serve every family, and any clean frees any session. A pointer that never
 * was a session, or a session already cleaned, is outside what the library can check: nothing is
 * promised for it. Booleans are one byte: any non-zero value is true, results are 1 or 0.
 * Strings are NUL-terminated 8-bit strings owned by the host; an empty string means "no value".
 * New functions are added at the end of their family, never in between.
 *
 * Threads. Each function's comment says which threads may call it and alongside which others;
 * where it says nothing more, this holds. Every function runs on the caller's thread (the
 * recorder's queue, its conversion strips and the library's finisher run on threads of the
 * library's own, named where they are). One session is called from one thread at a time: any
 * thread, but the host orders the calls, a write, the stop that follows it, the wait and the clean.
 * Different sessions share nothing and may be used from different threads at once. A clean is
 * never called alongside another call on its session, and nothing is called on a session after
 * its clean. The exceptions are named at their functions: a recorder takes its picture and each of
 * its sound tracks on threads of their own at once, and its statistics and replay saves from any
 * thread at any time; Tessivo_FinishSession may be called from another thread while a write of
 * its session is blocked in the pipe. The functions that take no session (Tessivo_FindFFmpeg,
 * Tessivo_ProbeEncoder, Tessivo_CheckRecorderSettings, Tessivo_GetVersion) take any thread at any
 * time, and Tessivo_GetLastRefusal answers for the thread that calls it.
 */
#ifndef TESSIVO_TESSIVO_H
#define TESSIVO_TESSIVO_H

#include <stdint.h>

#define TESSIVO_VERSION_MAJOR 0
#define TESSIVO_VERSION_MINOR 4
#define TESSIVO_VERSION_PATCH 0

#if defined(_WIN32)
#if defined(TESSIVO_BUILDING_LIBRARY)
#define TESSIVO_API __declspec(dllexport)
#else
#define TESSIVO_API __declspec(dllimport)
#endif
#else
#define TESSIVO_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* A session, as the starters return it. A plain void, so that code written with void* stays
 * valid and the ABI is the same. */
typedef void TessivoSession;

/* Codec settings chosen by the encoderKind parameter. Any other value selects H264; the
 * starters know 0 to 7, the recorder and Tessivo_ProbeEncoder all of them. */
enum TessivoEncoderKind {
    TESSIVO_ENCODER_H264 = 0,          /* libx264, yuv420p */
    TESSIVO_ENCODER_H264_NVENC = 1,    /* h264_nvenc, yuv420p (needs an NVIDIA GPU) */
    TESSIVO_ENCODER_H264_LOSSLESS = 2, /* libx264, yuv420p, preset ultrafast, crf 0 */
    TESSIVO_ENCODER_HEVC = 3,          /* libx265, yuv420p */
    TESSIVO_ENCODER_HEVC_NVENC = 4,    /* hevc_nvenc, yuv420p (needs an NVIDIA GPU) */
    TESSIVO_ENCODER_FFV1 = 5,          /* ffv1, pixel format left to FFmpeg */
    TESSIVO_ENCODER_VP8 = 6,           /* libvpx, yuv420p */
    TESSIVO_ENCODER_VP9 = 7,           /* libvpx-vp9, pixel format left to FFmpeg */
    /* The recorder's own kinds; for the starters, as any other value, they select H264. */
    TESSIVO_ENCODER_PRORES = 8,        /* prores_ks, 4444 (yuv444p10le), for MOV */
    TESSIVO_ENCODER_H264_QSV = 9,      /* h264_qsv, nv12 (needs an Intel GPU) */
    TESSIVO_ENCODER_HEVC_QSV = 10,     /* hevc_qsv, nv12 (needs an Intel GPU) */
    TESSIVO_ENCODER_H264_AMF = 11,     /* h264_amf, nv12 (needs an AMD GPU, Windows) */
    TESSIVO_ENCODER_HEVC_AMF = 12,     /* hevc_amf, nv12 (needs an AMD GPU, Windows) */
    TESSIVO_ENCODER_H264_VAAPI = 13,   /* h264_vaapi, from /dev/dri/renderD128 (Linux) */
    TESSIVO_ENCODER_HEVC_VAAPI = 14    /* hevc_vaapi, from /dev/dri/renderD128 (Linux) */
};

/* ---- Video capture ------------------------------------------------------------------------ */

/*
 * Starts FFmpeg reading raw RGBA frames of width x height from a pipe and encoding them to
 * outputPath. frameRate is used for input and output (0: not given); videoBitrateKbps 0 means not
 * given. flipVertical wins over flipHorizontal. auxValue1 and auxValue2 are kept, never read.
 * Always returns a session unless memory ran out (NULL); when FFmpeg could not be started, every
 * write on the session reports 0.
 */
TESSIVO_API TessivoSession* Tessivo_StartVodCapture(int32_t encoderKind, int32_t width,
                                                    int32_t height, int32_t videoBitrateKbps,
                                                    int32_t frameRate, uint8_t flipVertical,
                                                    uint8_t flipHorizontal, int32_t auxValue1,
                                                    int32_t auxValue2, const char* outputPath,
                                                    const char* executablePath);

/*
 * Writes one frame of exactly width * height * 4 bytes. Blocks until the pipe has taken it.
 * Reports 0 when FFmpeg is not running, has stopped reading, or the session was stopped.
 * The four names are the same operation and accept any video session.
 */
TESSIVO_API uint8_t Tessivo_CaptureVodFrame(TessivoSession* session, const void* frame);
TESSIVO_API uint8_t Tessivo_CaptureLiveFrame(TessivoSession* session, const void* frame);
TESSIVO_API uint8_t Tessivo_StreamVodFrame(TessivoSession* session, const void* frame);
TESSIVO_API uint8_t Tessivo_CaptureScreenshot(TessivoSession* session, const void* frame);

/*
 * Writes the same frame count times. Reports 0 at the first refused write; a count of 0 or less
 * writes nothing and reports 1. The three names are the same operation.
 */
TESSIVO_API uint8_t Tessivo_CaptureVodFrames(TessivoSession* session, const void* frame,
                                             int32_t count);
TESSIVO_API uint8_t Tessivo_CaptureLiveFrames(TessivoSession* session, const void* frame,
                                              int32_t count);
TESSIVO_API uint8_t Tessivo_StreamVodFrames(TessivoSession* session, const void* frame,
                                            int32_t count);

/*
 * Ends the input: FFmpeg finishes its output and exits on its own; stop does not wait for it.
 * Reports 0 when the session was already stopped or FFmpeg never started. The six names are the
 * same operation and stop a session of any kind.
 */
TESSIVO_API uint8_t Tessivo_StopVodCapture(TessivoSession* session);
TESSIVO_API uint8_t Tessivo_StopVodStreaming(TessivoSession* session);
TESSIVO_API uint8_t Tessivo_StopLiveCapture(TessivoSession* session);
TESSIVO_API uint8_t Tessivo_StopScreenshot(TessivoSession* session);
TESSIVO_API uint8_t Tessivo_StopAudioCapture(TessivoSession* session);
TESSIVO_API uint8_t Tessivo_StopLiveStreaming(TessivoSession* session);

/*
 * Frees a video session. Stop it first; a session still open is stopped here so that FFmpeg
 * still sees the end of its input. The four names are the same operation, and like every clean
 * they free a session of any family.
 */
TESSIVO_API void Tessivo_CleanVodCapture(TessivoSession* session);
TESSIVO_API void Tessivo_CleanVodStreaming(TessivoSession* session);
TESSIVO_API void Tessivo_CleanLiveCapture(TessivoSession* session);
TESSIVO_API void Tessivo_CleanScreenshot(TessivoSession* session);

/* ---- Streaming, live capture and screenshots ----------------------------------------------- */
/* Video sessions like the one above, with fixed codec settings; fed, stopped and freed with the
 * video operations above under any of their names. */

/*
 * libx264 at crf 30 in FLV, to a file or a stream address (rtmp://...). videoBitrateKbps 0 means
 * not given. The two int32_t parameters before outputPath are ignored: they hold the places of
 * Tessivo_StartLiveCapture's host values. The command line has no I/O timeout: a server that
 * stops answering holds FFmpeg until Tessivo_FinishSession ends it (the recorder's streams give
 * up by themselves).
 */
TESSIVO_API TessivoSession* Tessivo_StartVodStreaming(int32_t width, int32_t height,
                                                      int32_t videoBitrateKbps, int32_t frameRate,
                                                      uint8_t flipVertical, uint8_t flipHorizontal,
                                                      int32_t ignored1, int32_t ignored2,
                                                      const char* outputPath,
                                                      const char* executablePath);

/*
 * libx264 at crf 30 tuned for zero latency; FFmpeg picks the container from outputPath. The third
 * parameter is ignored: it holds the place of Tessivo_StartVodStreaming's bit rate.
 */
TESSIVO_API TessivoSession* Tessivo_StartLiveCapture(int32_t width, int32_t height, int32_t ignored,
                                                     int32_t frameRate, uint8_t flipVertical,
                                                     uint8_t flipHorizontal, int32_t auxValue1,
                                                     int32_t auxValue2, const char* outputPath,
                                                     const char* executablePath);

/*
 * Every frame fed becomes one JPEG picture (mjpeg, yuvj420p); outputPath such as "shot%03d.jpg"
 * gives one file per frame. No frame rate: FFmpeg's default applies.
 */
TESSIVO_API TessivoSession* Tessivo_StartScreenshot(int32_t width, int32_t height,
                                                    uint8_t flipVertical, uint8_t flipHorizontal,
                                                    int32_t auxValue1, int32_t auxValue2,
                                                    const char* outputPath,
                                                    const char* executablePath);

/* ---- Audio capture ------------------------------------------------------------------------- */

/* Size of every audio chunk: 1024 stereo sample frames of little-endian 32-bit floats. */
#define TESSIVO_AUDIO_CHUNK_BYTES 8192

/*
 * Starts FFmpeg reading f32le stereo at audioSampleRate (0: not given); FFmpeg picks codec and
 * container from outputPath. Stop it with Tessivo_StopAudioCapture (or any stop name) and free it
 * with Tessivo_CleanAudioCapture or Tessivo_CleanLiveStreaming.
 */
TESSIVO_API TessivoSession* Tessivo_StartAudioCapture(int32_t audioSampleRate,
                                                      const char* outputPath,
                                                      const char* executablePath);

/*
 * Writes exactly TESSIVO_AUDIO_CHUNK_BYTES from samples. Blocks until the pipe has taken them.
 * Takes an audio or a relay session.
 */
TESSIVO_API uint8_t Tessivo_CaptureAudioFrame(TessivoSession* session, const void* samples);

/*
 * Frees an audio or relay session. Stop it first; a session still open is stopped here. The two
 * names are the same operation, and like every clean they free a session of any family.
 */
TESSIVO_API void Tessivo_CleanAudioCapture(TessivoSession* session);
TESSIVO_API void Tessivo_CleanLiveStreaming(TessivoSession* session);

/* ---- Live streaming relay ------------------------------------------------------------------ */

/*
 * Starts FFmpeg reading one FLV stream from the pipe at its native rate, re-encoding the video
 * with libx264 (ultrafast, zerolatency) and publishing FLV to outputPath. Stop it with
 * Tessivo_StopLiveStreaming and free it with Tessivo_CleanLiveStreaming.
 */
TESSIVO_API TessivoSession* Tessivo_StartLiveStreaming(const char* outputPath,
                                                       const char* executablePath);

/*
 * Sends the bytes of one whole file, unchanged; successive files form one stream. The file is
 * opened for reading only and streamed in chunks, so files of any size are sent. Blocks until
 * every byte is in the pipe (FFmpeg reads at the media's pace). Reports 0 when the file cannot
 * be opened or read, or the relay does not take it. Takes a relay or an audio session.
 */
TESSIVO_API uint8_t Tessivo_SendLiveVideo(TessivoSession* session, const char* filePath);
/* ---- One-shot jobs ------------------------------------------------------------------------ */

/*
 * Each starter runs FFmpeg to its end on the caller's thread, with no time limit, and returns only
 * after FFmpeg has exited or failed to start. It always returns a session unless memory ran out
 * (NULL); Tessivo_WaitForExit then tells whether FFmpeg succeeded. Free the session with one of
 * the process cleans.
 */

/*
 * Joins primaryInput and secondInput (usually the recorded audio) into outputPath, copying the
 * video as it is. With flvOutput non-zero the output is FLV and an existing outputPath is kept
 * (FFmpeg then writes nothing); otherwise FFmpeg picks the format by the output's name,
 * overwrites it, videoBitrateKbps is passed on when non-zero, and an empty secondInput is left
 * out. The first parameter is reserved and ignored.
 */
TESSIVO_API TessivoSession* Tessivo_StartMuxingProcess(
    int32_t reserved, int32_t videoBitrateKbps, const char* outputPath, const char* primaryInput,
    const char* secondInput, const char* executablePath, uint8_t flvOutput);

/*
 * Encodes the images that inputPattern names (FFmpeg's image2 pattern, such as "frame%04d.png"),
 * read at inputFrameRate (0: FFmpeg's default), into outputPath with the codec settings of
 * encoderKind, as for a recording.
 */
TESSIVO_API TessivoSession* Tessivo_StartSeqEncodeProcess(int32_t encoderKind,
                                                          int32_t inputFrameRate,
                                                          const char* outputPath,
                                                          const char* inputPattern,
                                                          const char* executablePath);

/* Writes the frame at offsetSeconds of inputPath, scaled to width x height, as one image. */
TESSIVO_API TessivoSession* Tessivo_StartExtractProcess(int32_t offsetSeconds, int32_t width,
                                                        int32_t height, const char* outputPath,
                                                        const char* inputPath,
                                                        const char* executablePath);

/*
 * Re-streams inputPath in real time as FLV, its video encoded again with H.264 at low latency, to
 * the address outputPath. Returns about as long after the call as the file plays.
 */
TESSIVO_API TessivoSession* Tessivo_StartLiveStreamProcess_Deprecated(const char* outputPath,
                                                                      const char* inputPath,
                                                                      const char* executablePath);

/*
 * Frees a session of any one-shot starter. The four names are the same operation, and like every
 * clean they free a session of any family.
 */
TESSIVO_API void Tessivo_CleanMuxingProcess(TessivoSession* session);
TESSIVO_API void Tessivo_CleanSeqEncodeProcess(TessivoSession* session);
TESSIVO_API void Tessivo_CleanExtractProcess(TessivoSession* session);
TESSIVO_API void Tessivo_CleanLiveStreamProcess_Deprecated(TessivoSession* session);

/* ---- The recorder: picture and sound in one FFmpeg ---------------------------------------- */

/*
 * One FFmpeg per recording reads one pipe that carries both streams with their timestamps, so
 * picture and sound stay in step whatever the host's frame times. Fill every field; a later
 * layout only adds fields at the end, and structSize tells which layout the host was built with.
 */
typedef struct TessivoRecorderSettings {
    uint32_t structSize;           /* sizeof(TessivoRecorderSettings) */
    const char* executablePath;    /* the FFmpeg program */
    const char* outputPath;        /* a stream address (rtmp://, rtmps://), else the file of exactly that name */
    const char* outputFormat;      /* FFmpeg's -f name; NULL or "": from the name, flv for rtmp(s):// */
    int32_t encoderKind;           /* the video codec settings, as encoderKind of the starters */
    int32_t width, height;         /* frame size; 0 x 0: no video stream */
    int32_t frameRateNum, frameRateDen; /* output rate, e.g. 30000/1001; 0: keep each frame's own time */
    int32_t videoBitrateKbps;      /* 0: not given */
    uint8_t flipVertical, flipHorizontal;
    int32_t audioSampleRate;       /* 0: no audio stream */
    int32_t audioChannels;         /* 1 or 2, interleaved 32-bit float */
    int32_t audioBitrateKbps;      /* 0: the codec's default */
    int32_t queueFrames;           /* 0: a video write waits until FFmpeg has the frame; N > 0: N frame buffers */
    uint8_t dropWhenFull;          /* with a queue: 1 drops a frame that finds every buffer in use, 0 waits */
    /* added by the second layout */
    int32_t keyframeIntervalMs;    /* the longest time between two keyframes; 0: 2000 */
    uint8_t plainOutput;           /* 1: the container as FFmpeg writes it, without crash-safe writing */
    uint8_t keepAlpha;             /* 1: keep the frames' alpha where the kind and container carry it */
    int32_t fallbackEncoderKind;   /* the kind used when encoderKind cannot encode here; -1: none */
    int32_t audioTracks;           /* 0 or 1: one sound track; 2 to 8: see Tessivo_RecordAudioTrack */
    const char* alsoStreamTo;      /* NULL or "": one output; else a second output of the same encode */
    int32_t replaySeconds;         /* 0: none; N > 0: keep the last N seconds for Tessivo_SaveReplay */
    /* added by the third layout */
    int32_t pixelFormat;           /* TESSIVO_PIXELS_*: what a frame holds; 0: RGBA */
    int32_t rowBytes;              /* bytes from one row's start to the next (Y's for I420, NV12); 0: packed */
    int32_t quality;               /* 0: the kind's default; 1 (smallest) to 100 (best: lossless where the kind has it) */
    int32_t speed;                 /* 0: the kind's default; 1 (slowest, smallest) to 10 (fastest) */
    const char* const* encoderOptions; /* NULL, or "name", "value", ..., NULL: options for the video encoder */
    /* added by the fourth layout */
    uint8_t indexFirst;            /* MP4, MOV, M4A: 0: finished in place at the stop; 1: a copy with the index first */
    int32_t splitSeconds;          /* 0: one file; N > 0: a new part at the first keyframe N s after a part began */
    int64_t splitBytes;            /* 0: no limit; N >= 1 MiB: each part below N bytes, cut at a keyframe chosen in time */
    /* parts (either above 0): MP4, MOV or M4A files "take-0001.mp4", ...; see "Parts" below */
} TessivoRecorderSettings;

/* What a frame of the recorder holds, row after row from the top (rowBytes apart, or packed). */
enum TessivoPixels {
    TESSIVO_PIXELS_RGBA = 0,    /* 4 bytes: R, G, B, A */
    TESSIVO_PIXELS_BGRA = 1,    /* 4 bytes: B, G, R, A */
    TESSIVO_PIXELS_RGB24 = 2,   /* 3 bytes: R, G, B */
    TESSIVO_PIXELS_BGR24 = 3,   /* 3 bytes: B, G, R */
    TESSIVO_PIXELS_GRAY8 = 4,   /* 1 byte */
    TESSIVO_PIXELS_I420 = 5,    /* Y plane, then U and V at half width and height */
    TESSIVO_PIXELS_NV12 = 6     /* Y plane, then interleaved U, V at half width and height */
};

/*
 * Starts FFmpeg for a recording and returns the recorder, a session like any other: the stops
 * (any name) end its input, Tessivo_WaitForExit tells when the file is complete,
 * Tessivo_GetMessages why FFmpeg failed, and the cleans free it.
 *
 * Layouts: a host built with the first layout (which ends at dropWhenFull) passes its smaller
 * structSize and gets the default of every field added since, as if it had filled them with 0.
 *
 * FFmpeg: executablePath NULL or "" runs the program Tessivo_FindFFmpeg finds
 * (TESSIVO_REFUSAL_FFMPEG_NOT_FOUND when it finds none). The encoder: a kind whose encoder needs a
 * device the machine may lack (the NVENC kinds) is first probed as Tessivo_ProbeEncoder does, once
 * per program and kind in the life of the process (about 50 ms for an encoder that is missing,
 * nothing after). When it cannot encode here the recording uses fallbackEncoderKind instead (left
 * 0: software H.264; probed in turn when it needs a device too), its messages
 * (Tessivo_GetMessages) begin with why, and encoderKindInUse in the statistics tells; with a
 * negative fallbackEncoderKind, or a fallback that cannot encode either, the start refuses
 * (TESSIVO_REFUSAL_ENCODER_MISSING, with FFmpeg's words).
 *
 * Refusals: the start returns NULL, starting nothing and leaving nothing behind, for every reason
 * of TessivoRefusal, and Tessivo_GetLastRefusal on the same thread then says which and why. In
 * the order they are looked at: the settings (a NULL pointer, a structSize smaller than the first
 * layout, an encoderKind or fallbackEncoderKind that is not a TESSIVO_ENCODER_* value, a negative
 * number in any count, size, rate or bit rate, only one of width and height 0, no stream at all, a
 * rate numerator with a zero denominator, a frame of more than 4 GiB, an audioSampleRate above
 * 768000, audioChannels other than 1 or 2 with sound, audioTracks above 8, keepAlpha 1 with a kind
 * that records opaque, a pixelFormat that is not a TESSIVO_PIXELS_* value, a rowBytes above 0 but
 * below a row's bytes, keepAlpha 1 with a pixelFormat without alpha, a replaySeconds above 86400
 * or more than 500000 keyframe intervals, an
 * empty outputPath without a replay, a negative splitSeconds, a splitBytes below 1 MiB but above
 * 0, and parts with what they do not take: see "Parts" below); the containers (the output's, by
 * outputFormat or else by its extension, from one table: MP4 carries H.264, HEVC and VP9; MOV H.264, HEVC, FFV1 and ProRes;
 * M4V, M4A and 3GP H.264 only, and 3GP no sound; WebM VP8 and VP9; FLV, and so stream addresses
 * and alsoStreamTo, H.264 only; Ogg VP8 only; GIF none of the kinds and no sound; WAV, MP3, FLAC,
 * AAC, Opus and Matroska audio no picture; VP9's alpha only Matroska and WebM; a replay's MPEG-TS
 * H.264 and HEVC with AAC only; parts MP4, MOV and M4A only; any container not named is FFmpeg's
 * to judge); the program (a path
 * that is missing, a folder, or not executable, in the system's words; a name without a folder
 * is looked for on the PATH by the start itself); the output's folder and that of a second output
 * that is a file (missing, or not taking a new file: a file of the library's own is made there and
 * removed at once to tell); the encoder's probe; then FFmpeg's own start (the system's words), the
 * replay's folder, and memory, threads or descriptors running out (the queue's buffers are made at
 * the start). Tessivo_CheckRecorderSettings makes the same checks up to the output's folders
 * without starting anything. The fields of a layout later than the library's (a structSize larger
 * than its own) are not read.
 *
 * Video: the frames are width x height pixels, encoded as encoderKind selects, flipVertical winning
 * over flipHorizontal. With a rate, the output's times are slots of that rate and no frame is ever
 * repeated: each frame goes out at the time of the slot nearest its timestamp (halfway between
 * two, the earlier); a frame whose slot an earlier frame has taken is left out; a slot that no
 * frame falls in stays empty, the frame before lasting until the next. Frames given "right after
 * the previous" timestamps fill every slot: exactly that constant rate. Frames stamped with the
 * host's clock keep the host's timeline, its gaps included, and a slow encoder is given no more
 * frames than the host sent. With 0 the frames keep their own times (variable rate, for
 * containers that allow it).
 *
 * Keyframes: the recorder asks for one at the first frame, then at the first frame at least
 * keyframeIntervalMs after the last it asked for (IDR frames for HEVC and NVENC), and the encoder
 * may add its own; so no two keyframes are more than the interval and one frame apart, whatever
 * the frames' times. With FFV1 every frame is a keyframe. To a stream
 * address the encoder also looks at no later frame before it sends one: libx264 and libx265 are
 * tuned for zero latency, NVENC gets its low-latency preset without B-frames or delay, libvpx
 * encodes in real time without lag. The FLV of stream addresses carries H.264 only in FFmpeg 4.1
 * and 5.1: the other kinds are refused. Audio: AAC for MP4, MOV, M4A, Matroska, FLV and stream
 * addresses, Opus for WebM, FFmpeg's default for any other container (WAV: PCM); one track, or
 * several (audioTracks, see Tessivo_RecordAudioTrack).
 * A stream address gets an I/O timeout of 5 s: when its server stops taking data, FFmpeg gives up and
 * exits (FFmpeg 5.1 some 15 s later, as its closing messages wait too), and the writes report 0.
 *
 * Pictures: a frame of pixelFormat is height rows from the top, each rowBytes after the one before
 * (0: packed). A packed row is width x 4 bytes for RGBA and BGRA, width x 3 for RGB24 and BGR24,
 * width for GRAY8, and the bytes past it up to rowBytes are never shown. I420 is a Y plane of
 * height rows, rowBytes apart (0: width), then a U and a V plane of (height + 1) / 2 rows,
 * (rowBytes + 1) / 2 apart, each of (width + 1) / 2 samples; NV12 the same Y plane, then one plane
 * of (height + 1) / 2 rows, rowBytes rounded up to even apart, its U and V samples interleaved, U
 * first. I420 and NV12 are BT.601 limited range. GRAY8 is an intensity, 0 black and 255 white, R, G
 * and B alike, as FFmpeg reads its gray. No byte past a frame's last plane is read. With keepAlpha
 * 0 every kind records opaque, whatever the frames' alpha bytes. For every kind but FFV1 and ProRes
 * the recorder converts each frame to I420 itself (BT.601, limited range, as FFmpeg would; flipped
 * as asked), FFmpeg reads the smaller frames and the output is yuv420p, VP9's too. An I420 frame is
 * that I420 already: it goes to FFmpeg as it is, without a copy when packed, unflipped, of a size
 * the kind takes and without a queue. The QSV, AMF and VAAPI kinds, whose encoders take NV12, get
 * an NV12 frame as NV12 in the same way; every other kind gets it converted to I420. FFV1 and
 * ProRes get every frame as RGBA, converted by the recorder from the other formats (I420 and NV12
 * with the same matrix, GRAY8 as R = G = B) and flipped by FFmpeg: FFV1 keeps the RGB losslessly
 * (bgr0); FFmpeg converts it for ProRes to 4:4:4 at 10 bits (yuv444p10le) with the same matrix.
 *
 * Alpha: only RGBA and BGRA frames have alpha to keep, and keepAlpha 1 with any other pixelFormat
 * is refused. With keepAlpha 1 the alpha reaches the file, and the frames' colours are recorded as
 * they are, premultiplied or not as the host made them. Three kinds keep it. FFV1 keeps it
 * losslessly with the RGB (bgra). VP9 records yuva420p: the recorder converts to I420 as without
 * alpha and sends the host's alpha as a plane of its own, which libvpx codes, lossy, as a second
 * picture beside the first. Only Matroska and WebM carry that picture (and mark the stream
 * alpha_mode 1, which browsers look for); a decoder reads it through libvpx, and FFmpeg's own VP9
 * decoder shows the picture opaque. ProRes records ProRes 4444 with its alpha channel
 * (yuva444p10le, the alpha coded losslessly at 16 bits): FFmpeg converts the RGBA, the alpha to 10
 * bits, which FFmpeg 5.1 scales (255 is 1023) and FFmpeg 4.1 shifts (255 is 1020 of 1023). The
 * start returns NULL for keepAlpha 1 with any other kind, and with VP9 into any container but
 * Matroska and WebM (by outputFormat, or else by the output's name); without a picture keepAlpha
 * is not read. The colours are tagged as without alpha.
 *
 * Every output names its range, matrix, primaries and transfer: BT.601 limited range, or RGB full
 * range for FFV1, with sRGB's primaries and transfer. Matroska, WebM, MP4 and MOV carry them,
 * H.264 and HEVC in their own stream too; FFV1's stream has no room for them, and of its
 * containers Matroska holds all four. H.264, HEVC (their hardware kinds too) and ProRes encode
 * only even sizes: an odd width or height is recorded one larger, the picture's last column or
 * row (as flipped) repeated, its alpha too. VP8, VP9 and FFV1 keep the odd size.
 *
 * Quality and speed: the same words for every kind, on each codec's own scale (docs/ARCHITECTURE.md
 * has the table). quality 1 is the smallest file and 100 the best, lossless where the codec has a
 * lossless mode: libx264 (CRF 0), libx265, VP9 and NVENC; FFV1 is always lossless and takes no
 * quality. On the CRF scales (libx264, libx265: 51 to 0) a quality q is CRF round((100 - q) * 51 /
 * 99), so libx264's default CRF 23 is about quality 55; libvpx's are 63 to 0, ProRes's quantiser
 * 64 to 1. speed 1 is the slowest and smallest and 10 the fastest: libx264's and libx265's presets
 * placebo, veryslow, slower, slow, medium (5, their default), fast, faster, veryfast, superfast,
 * ultrafast; libvpx's good deadline with cpu-used 0 to 5, then real time with 5 to 8; FFV1 more
 * slices from 6 on (for a picture of at least 6 x 6); ProRes none. 0 leaves the kind's own:
 * TESSIVO_ENCODER_H264_LOSSLESS is libx264 whose default speed is ultrafast and default quality
 * CRF 0, and takes both as the H.264 kind does. With a videoBitrateKbps, the bit rate caps the quality: libx264, libx265, NVENC and
 * QSV get it as their maximum rate (with two seconds of it as the buffer) in place of an average,
 * libvpx as the rate of its constrained quality (VP8's quantiser goes no finer than the quality's
 * and coarser where the rate needs it), VAAPI as its QVBR's; AMF, which has no quality under a
 * cap, encodes at the bit rate. To a stream address, alsoStreamTo or a replay the
 * low-latency options come after the speed's and win where they meet. A quality outside 0 to 100
 * or a speed outside 0 to 10 refuses the start (TESSIVO_REFUSAL_SETTINGS).
 *
 * Encoder options: encoderOptions, NULL or "name", "value", ..., NULL, gives FFmpeg options for
 * the video encoder, after every option of the recorder's own, so that the host's win. Each name
 * and value is one argument, never split or read: the name with one leading '-' (given or not)
 * and ":v" unless it names a stream specifier of its own ("preset", "ultrafast" reaches FFmpeg
 * as -preset:v ultrafast). The start refuses (TESSIVO_REFUSAL_SETTINGS, quoting the name) a name
 * without its value, an empty name, a name of anything but letters, digits, '_', '-' and ':'
 * (after the one leading '-') or one that starts with '-' or ':', and the options through which the
 * recorder sets its input, devices, streams, codecs, filters, timing, outputs and FFmpeg's reports
 * (such as i, f, map, c, vcodec, vf, filter_complex, r, vsync, t, frames, force_key_frames,
 * pix_fmt, s, y, progress, loglevel, and those that print and exit), and FFmpeg's options that
 * take no value (dump, autoscale, and their "no" forms), whose value FFmpeg would read as the name
 * of another output. Every other name and every value is FFmpeg's to take: one it refuses ends
 * the recording as it starts, and Tessivo_GetMessages opens with FFmpeg's words ("Tessivo: FFmpeg
 * exited with code 1: Unrecognized option 'no_such_option:v'."). An option of another of FFmpeg's
 * encoders (of encoderKind's, when the recording falls back to another kind) is left unused, with
 * FFmpeg's warning in the messages.
 *
 * Queue: with queueFrames 0 a video write returns once the frame is in the pipe, waiting while
 * FFmpeg is behind. With N > 0 the recorder owns N frame buffers and one thread of its own that
 * feeds FFmpeg: a write converts (or copies) the frame into a free buffer and returns. When all N are in use,
 * dropWhenFull 0 waits for one (nothing is lost), and 1 drops the frame, counts it and returns 1 at
 * once. Sound then goes through a bounded buffer of its own, in the order of the calls: with
 * dropWhenFull 0 it holds two seconds of every track, a sound call waits for room and nothing is
 * lost. With 1 it holds four, no call waits for the encoder, and the picture gives way before the
 * sound: once more than a second of sound waits, the frames queued and not yet being sent are
 * dropped and so is every new frame, until the sound has gone to FFmpeg, so that an encoder
 * slower than real time catches up on a recording whose sound stays whole. Only when even that
 * leaves no room (FFmpeg reads nothing for three seconds or more) is the rest of a sound call
 * dropped; it still returns 1. A dropped frame keeps its place in time (the frame before lasts
 * until the next), and dropped sound leaves a gap of silence: neither moves what follows.
 * Tessivo_BorrowVideoFrame lets the host write a frame straight into one of the N
 * buffers and leaves its conversion to the recorder's own thread (see there).
 * videoFramesDropped counts every frame dropped, those that had been queued too, which then move
 * out of videoFramesAccepted, so that no frame it counts was dropped; sound dropped is not
 * counted in audioSampleFramesAccepted, so that the sample frames sent less those accepted are
 * those lost. A stop sends what is queued before it ends the input.
 *
 * On Linux a frame of 1 MiB or more in the pipe goes in without a copy: the pipe takes the pages
 * of the recorder's own buffer (vmsplice), which the recorder writes again only once FFmpeg has
 * read them. Without a queue the recorder then converts into two frames in turn; a queue has one
 * buffer more than N, for the frame FFmpeg is reading, never counted as queued. Each queue buffer
 * is large enough for the host's frame and for the pipe's, and where a borrowed frame is converted
 * the queue has two buffers of the pipe's frame more (three when lent) to convert into; a buffer
 * takes memory only once a frame has used it. The host's own
 * buffer is never lent: it is free again when the write returns, as everywhere. Frames larger
 * than 2560x1440 are converted in strips on a few threads of the recorder's own, made at the
 * start and ended at the clean. TESSIVO_PIPE_COPY=1 in the environment at the start copies the
 * frames into the pipe instead, and TESSIVO_CONVERSION_THREADS=N converts on N threads (1: the
 * host's alone), for measurements.
 *
 * Output, crash-safe by default: a file that FFmpeg, the host or the machine leaves in the middle
 * of a recording plays up to about 2 s before the end (plus what the encoder held back: libx264
 * looks some 40 frames ahead). While recording, FFmpeg writes each packet to the file as soon as
 * it is muxed; MP4, MOV and M4A go in fragments of at most a second, Matroska and WebM in clusters
 * of at most a second; FLV and MPEG-TS need nothing more. A host that is killed or returns without
 * a stop leaves a complete file with every frame: FFmpeg reads the end of its input and finishes
 * it (an MP4 then stays fragmented, which players read as any MP4). After a clean stop the output
 * is the standard file: once FFmpeg has finished an MP4, MOV or M4A, the library finishes it where
 * it lies, without a copy of its media: one regular index for the fragments' media, appended at
 * the end (with the chapter marks, as a QuickTime chapter track and a Nero list), and the boxes
 * that made it fragmented turned into free space, in writes that each leave a file that plays
 * (the fragmented one until a single write of a few bytes makes it the regular one); a file it
 * cannot read whole stays fragmented. Tessivo_WaitForExit reports 1 once that is done.
 * indexFirst 1 copies the file instead, stream for stream and with the index before the media
 * (streamable from a web server while it downloads), into "<name>.tessivo-finishing.<ext>"
 * beside the output, which then replaces it in one rename; that costs a second or two a GB and
 * as much disk again for that time. A temporary file left by a host that died during that copy is
 * removed by the next recording of the same output. A machine that dies keeps what
 * the system had written to its disk, which it does in its own time. plainOutput 1 turns all of
 * this off: the container as FFmpeg writes it (an MP4 unplayable until FFmpeg has finished it).
 * Stream addresses are written as FFmpeg writes them. A recording in parts (splitSeconds,
 * splitBytes; "Parts" below) writes no file at outputPath: its numbered parts are each written in
 * fragments as they come, then finished in place.
 *
 * Second output: a non-empty alsoStreamTo makes the one encode feed two outputs through FFmpeg's
 * tee muxer: outputPath as it would be alone (its container, crash-safe writing and the pass into
 * the standard file; a file FFmpeg cannot write ends the recording, as alone) and alsoStreamTo in
 * FLV, with the I/O timeout of a stream address. The whole
 * encode is then the live one of a stream address (no lookahead), and FLV needs H.264 and AAC.
 * Of several sound tracks the stream gets the first, or their mix where the file's container
 * mixes them too. The stream is written from a queue of its own (FFmpeg's fifo): a server that is slow loses
 * stream packets, never the file's, and one that refuses, goes away or stops answering (for the
 * 5 s of the timeout) ends the stream only; the file goes on and keeps every frame. One that
 * stops answering holds FFmpeg, and so the writes, while the stream's ending and its closing
 * messages wait out the timeout in turn (some 10 s, measured with FFmpeg 5.1); a queue that drops
 * keeps the host from waiting then. Tessivo_GetMessages
 * then holds FFmpeg's line "Slave muxer #1 failed: <why>, continuing with 1/2 slaves." (2/3 with
 * a replay; for a stream FFmpeg 4.1 could not open, its fifo's "Error opening <address>: <why>"
 * instead): with several outputs FFmpeg leaves out the progress line it renews every half
 * second, so that this line stays among its last messages. Host strings reach the tee's syntax
 * escaped: no path or address can add an output or an option. outputBytes in the statistics is
 * then the size of the file at outputPath as the library reads it (FFmpeg's tee reports none):
 * -1 before the file exists, for a stream address and without an output.
 *
 * Parts: with splitSeconds or splitBytes above 0 the recording goes into numbered files instead of
 * outputPath: its name with a four-digit number before the extension ("take.mp4": "take-0001.mp4",
 * "take-0002.mp4", ...; a name without extension gets the number at its end, "take-0001"), each a
 * standalone file that starts on a keyframe with its own times from 0. FFmpeg writes one fragmented
 * file into a pipe, a fragment at each keyframe, and a thread of the library's cuts it between two
 * fragments into the parts: no frame or sample is lost or repeated across a cut, and each part
 * keeps picture and sound in step, the sound that ends by the keyframe going into the part before
 * it, so that one part ends where the next one's picture begins, give or take a sound packet
 * (AAC's: 21 ms at 48 kHz) by which a part's sound may start before its picture (an offset of the
 * picture). A part ends at the first keyframe splitSeconds after it began, or, with splitBytes, at
 * the last keyframe before it would reach splitBytes once finished, judged from how fast it has
 * grown so far with a margin and room for the index its finishing writes; a part holds at least one
 * keyframe interval (keyframeIntervalMs), so that a limit below what one interval takes cannot be
 * kept. Each part is finished in place (its index written, as a clean stop does) once the next one
 * has begun, and the last once FFmpeg has exited with code 0; a part cut short (FFmpeg failed, the
 * host died) ends with a whole fragment and plays as it is. A second output and a replay go on
 * across the cuts. Parts take MP4, MOV and M4A only (other containers: TESSIVO_REFUSAL_CONTAINER),
 * and a file: a stream address, a replay without an output, plainOutput 1 and indexFirst 1 (which
 * copies the one output at the stop) are refused with them (TESSIVO_REFUSAL_SETTINGS). FFmpeg's
 * progress report is not written then: the statistics come from the parts as they are written (see
 * Tessivo_GetRecorderStats).
 *
 * Replay: with replaySeconds N > 0 the recording is also kept, in MPEG-TS, as files of about one
 * keyframe interval, each starting at a keyframe, in a folder of the library's own made at the
 * start in the system's temporary folder (TMPDIR on POSIX, the user's on Windows). The file names
 * are reused in turn, so that the folder holds at most some 2N seconds and four keyframe intervals
 * of the recording; the clean removes it with its files (the library's finisher does, once FFmpeg
 * has ended, after a clean that did not wait); a host that dies leaves it behind. The encode is the
 * live one, as for a stream, so that a save holds the frames up to its call. outputPath NULL or ""
 * with a replay records only the replay. A replay takes H.264 or HEVC from any of their encoders,
 * and AAC; a folder that cannot be made refuses the start (TESSIVO_REFUSAL_OUTPUT).
 */
TESSIVO_API void* Tessivo_StartRecorder(const TessivoRecorderSettings* settings);

/*
 * Why a recorder was not started. Tessivo_StartRecorder returns NULL for one of these, and
 * Tessivo_GetLastRefusal on the same thread then tells which, with a reason in words that names
 * the field or fields and what they may be, or the program, the folder or the system's words.
 * A host switches on the code and shows the reason; the reason's words may change between
 * versions, the codes never do.
 */
enum TessivoRefusal {
    TESSIVO_REFUSAL_NONE = 0,
    TESSIVO_REFUSAL_SETTINGS = 1,           /* a field out of its range, or fields that cannot go together */
    TESSIVO_REFUSAL_CONTAINER = 2,          /* the output's container cannot carry what was asked */
    TESSIVO_REFUSAL_FFMPEG_NOT_FOUND = 3,   /* no executablePath given and Tessivo_FindFFmpeg found none */
    TESSIVO_REFUSAL_FFMPEG_NOT_STARTED = 4, /* the system would not run it; the reason has the system's words */
    TESSIVO_REFUSAL_ENCODER_MISSING = 5,    /* the kind cannot encode here, and no fallback can */
    TESSIVO_REFUSAL_OUTPUT = 6,             /* the output file's folder is missing or not writable */
    TESSIVO_REFUSAL_RESOURCES = 7           /* memory, threads or descriptors ran out */
};
/* The checks of Tessivo_StartRecorder that need no FFmpeg: TESSIVO_REFUSAL_NONE when it would take
   these settings; otherwise the first refusal, and reason (when not NULL) names the field or fields
   and what they may be, NUL-terminated within capacity. Starts nothing. Any thread. */
TESSIVO_API int32_t Tessivo_CheckRecorderSettings(const TessivoRecorderSettings* settings,
                                                  char* reason, int32_t capacity);
/* Why the calling thread's last Tessivo_StartRecorder returned NULL, with its reason as above;
   TESSIVO_REFUSAL_NONE after one that returned a recorder, or before any. */
TESSIVO_API int32_t Tessivo_GetLastRefusal(char* reason, int32_t capacity);

/*
 * Timestamps are microseconds from the start of the recording on the host's clock. A negative
 * timestamp means "right after the previous one".
 *
 * Sends one frame at timestampUs: `rgba` is the first byte of a frame in the settings'
 * pixelFormat, laid out as Tessivo_StartRecorder's Pictures say (width x height x 4 bytes of R, G,
 * B, A for the default RGBA, packed). A negative timestamp puts the frame
 * one output frame after the previous (0 for the first) and is refused without an output rate.
 * With an output rate the frame goes out at the time of its slot, as Tessivo_StartRecorder says;
 * it is never repeated into a gap, and one whose slot the frame before it has taken is counted
 * as accepted, reported with 1 and left out of the recording.
 * A timestamp not later than the previous frame's is refused, and the recording goes on. Returns
 * 1 when the frame was sent, queued or dropped for a full queue; 0 for a refused frame, a NULL
 * frame, a recorder without video, a stopped recorder, or an FFmpeg that has stopped reading
 * (with a queue, found so by the recorder's thread before this call), and with a waiting queue
 * whose every buffer the host has borrowed (Tessivo_BorrowVideoFrame). The host may reuse its
 * buffer as soon as the call returns.
 * Threads: one thread at a time feeds the picture, alongside the sound tracks' threads, the
 * statistics and replay saves; not alongside the recorder's stop, wait or clean.
 */
TESSIVO_API uint8_t Tessivo_RecordVideoFrame(void* recorder, const void* rgba, int64_t timestampUs);

/* A frame buffer of the recorder's own, of the settings' size and format, for the host to fill in
   place; with a queue only. NULL when none is free and the queue drops (the frame is counted as
   dropped), or for a recorder that cannot take frames; a waiting queue waits for one. */
TESSIVO_API void* Tessivo_BorrowVideoFrame(void* recorder);
/* Sends a borrowed frame at timestampUs, as Tessivo_RecordVideoFrame would; the buffer is the
   recorder's again once the call returns, whatever it returns. */
TESSIVO_API uint8_t Tessivo_SubmitVideoFrame(void* recorder, void* frame, int64_t timestampUs);
/*
 * Borrowing: the host writes its frame straight into one of the queue's buffers (one of its N),
 * in pixelFormat with rowBytes as the settings give them, and hands it back with its timestamp;
 * the recorder's own thread converts it into the pipe's frame (a frame the pipe takes as it is
 * goes in as it is), so that the host's call costs the hand-over alone, not the conversion.
 * Borrow returns NULL for a recorder without a queue or without video, once stopped, and once
 * FFmpeg has stopped reading. A dropping queue with no buffer free returns NULL at once and
 * counts the frame dropped, as a frame that finds the queue full is. A waiting queue waits for a
 * buffer (counted in blockedMicroseconds) and never for ever: when the host holds every one of
 * the N borrowed, with none on its way to FFmpeg, nothing would free one, and Borrow returns NULL
 * at once, counting nothing (so does Tessivo_RecordVideoFrame with 0). A stop or an FFmpeg that
 * stops reading ends the wait with NULL.
 * Submit follows every rule of Tessivo_RecordVideoFrame: its timestamp rules and answers, its
 * counters, a dropping queue's picture giving way to the sound. A frame refused for its time
 * returns 0, and one whose slot is taken returns 1 and is counted accepted; either way the buffer
 * is the recorder's again. A pointer that is not a buffer the host has borrowed and not yet
 * handed back (NULL, the host's own memory, a place inside a buffer, a buffer submitted twice)
 * returns 0 and changes nothing. After the stop, or once FFmpeg has stopped reading, Submit frees
 * the buffer and returns 0. A buffer borrowed and never submitted holds nothing up: the stop and
 * the clean go on without it, and the clean frees it with the recorder.
 * Once handed back the buffer is the recorder's: the host must not write into it again. A host
 * that does changes the picture of that frame, or of a later frame of its own that the buffer
 * comes to hold, and nothing else: the recording keeps every frame, each whole, and every other
 * frame as the host made it (the recorder converts into buffers of its own, never the host's).
 * Each buffer stays valid memory until the clean. A borrowed buffer is one of the N and counts in
 * queuedFrames until it is handed back.
 * A host may mix borrowed frames with Tessivo_RecordVideoFrame's in one recording; the frames
 * keep the order of the calls. The conversion of borrowed frames runs on a thread of the
 * recorder's own (with, for frames larger than 2560x1440, its own strips), never on a converter
 * the host's calls are using, made at the start with the queue and ended at the clean.
 * Threads: both calls are the picture's, as Tessivo_RecordVideoFrame: one thread at a time feeds
 * the picture, whichever of the three calls it makes.
 */

/*
 * Sends sampleFrames frames of audioChannels interleaved 32-bit floats to the first sound track
 * at timestampUs, taken as the sample frame that time falls in; a negative timestamp places them
 * right after the previous samples (0 for the first). Sound may leave gaps, which FFmpeg fills
 * with silence, and may start later than the picture. A timestamp not later than the previous
 * samples' start is refused, and the recording goes on. Returns 1 when the samples were sent,
 * queued, or dropped by a dropping queue that had no room for them (see Queue; 0 sample frames:
 * nothing to send); 0 for a refused call, NULL samples, a negative count, a
 * recorder without audio, or an FFmpeg that has stopped reading (for 0 sample frames: found so by
 * an earlier write, or by the recorder's thread, before this call).
 *
 * The video and the audio call may run at the same time on two threads; each stream takes one
 * thread at a time. Threads: as Tessivo_RecordVideoFrame, for each track.
 * Tessivo_RecordAudioTrack below feeds the other tracks, and also refuses a
 * track that is not one of the recording's.
 */
TESSIVO_API uint8_t Tessivo_RecordAudio(void* recorder, const float* samples, int32_t sampleFrames,
                                        int64_t timestampUs);

/*
 * With audioTracks 2 to 8 the recording has that many sound tracks, all at audioSampleRate and
 * audioChannels, each with its own times: a track may start late and leave gaps as the one track
 * may, and each stays in step with the picture. A container that carries several sound streams
 * (MP4, MOV, M4A, Matroska, WebM, MPEG-TS and every container not named below) gets each track
 * as a stream of its own, in the order of the tracks after the video; many players play only the
 * first. A container that carries one (FLV and so stream addresses, WAV, MP3, AAC, FLAC) gets the
 * tracks mixed into its one stream, each at its own level (the mix is their sum, which may need
 * the host's headroom), whichever tracks are sounding; a track that has not yet sent what follows
 * a gap holds the mix until it does, so that for a stream address a quiet source is best sent as
 * silence. Each of several tracks opens with a sample frame of silence of the library's own at
 * the start, so that a track that starts minutes late, or never (then a stream of a moment's
 * silence), holds nothing up. audioSampleFramesAccepted counts the host's sample frames of every
 * track.
 *
 * Each track keeps its own times, "previous samples" being its own, and takes one thread at a
 * time; different tracks, and the picture, may be fed from different threads at once. With a
 * queue, the tracks share its sound buffer, sized for each. A track outside 0 to audioTracks - 1
 * (only 0 with audioTracks 0 or 1) is refused, as a recorder without audio is.
 */
/* Sends samples for one sound track, 0 to audioTracks - 1, as Tessivo_RecordAudio does for track 0. */
TESSIVO_API uint8_t Tessivo_RecordAudioTrack(void* recorder, int32_t track, const float* samples,
                                             int32_t sampleFrames, int64_t timestampUs);

/*
 * Ends the recorder's input, as every stop does, once every queued frame and sample has been
 * sent (or FFmpeg has stopped reading): 1 when it was still open. Later writes report 0.
 * Threads: the thread that orders the recorder's calls, once the writes it has made have
 * returned; not alongside a write.
 */
TESSIVO_API uint8_t Tessivo_StopRecorder(void* recorder);

typedef struct TessivoRecorderStats {
    uint32_t structSize;              /* sizeof(TessivoRecorderStats) */
    int64_t videoFramesAccepted;      /* calls that took a frame, less those dropped since */
    int64_t videoFramesDropped;       /* frames dropped at the call or from the queue */
    int64_t audioSampleFramesAccepted; /* sample frames taken of every track; dropped ones not */
    int32_t queuedFrames;             /* frames waiting now */
    int32_t maxQueuedFrames;          /* the most that ever waited */
    int64_t blockedMicroseconds;      /* time the host's calls spent waiting, in all */
    int64_t encodedFrames;            /* frames FFmpeg reports done; -1 unknown */
    int32_t encoderSpeedPermille;     /* FFmpeg's speed x 1000 (1000: real time); -1 unknown */
    /* added by the second layout */
    int32_t encoderKindInUse;         /* the kind FFmpeg encodes with: encoderKind or its fallback */
    int64_t outputBytes;              /* bytes FFmpeg reports written; -1 unknown */
    /* added by the third layout */
    int32_t partIndex;                /* the part being written, from 1; 0 for a recording without parts */
} TessivoRecorderStats;

/*
 * Fills stats with the recorder's figures so far, from any thread, during the recording and after
 * its stop, until its clean. Set structSize first: a smaller one (an older layout) is filled up to
 * its size. queuedFrames counts the frames held in the queue's buffers, the one being sent
 * included (always 0 without a queue). blockedMicroseconds is the time the video and audio calls
 * spent waiting for room: in the pipe without a queue, for a buffer with one. encodedFrames and
 * encoderSpeedPermille come from FFmpeg's progress report, which it renews about twice a second;
 * they are -1 before its first report, and encodedFrames is -1 without a video stream.
 * outputBytes is the size FFmpeg reports it has written (-1 before its first report), and
 * encoderKindInUse the kind that encodes the picture (-1 without one). A recording in parts has
 * no report of FFmpeg's: partIndex is the part being written (from 1), outputBytes the bytes of
 * FFmpeg's output written into the parts so far (each part's index, added at its finish, not
 * counted), encodedFrames the frames written into the parts, and
 * encoderSpeedPermille how far they reach against the time since the start. Returns 1
 * when stats was filled; 0 for a NULL recorder or stats, or a structSize of 0.
 * Threads: any thread, alongside any call on the recorder but its clean.
 */
TESSIVO_API uint8_t Tessivo_GetRecorderStats(void* recorder, TessivoRecorderStats* stats);

/*
 * Pausing: while paused, every video write (Tessivo_RecordVideoFrame, Tessivo_SubmitVideoFrame)
 * and sound write (Tessivo_RecordAudio, Tessivo_RecordAudioTrack) returns 1 and sends nothing: a
 * frame is counted in videoFramesDropped, samples are left out of audioSampleFramesAccepted.
 * Tessivo_BorrowVideoFrame still lends a buffer, and a paused submit hands it back. After the
 * resume the recording goes on where it paused, with no gap: frames and samples "right after the
 * previous" follow the last ones sent before the pause; on the host's clock, the paused span is
 * taken out of every stream alike, so that picture and sound stay in step. The first write after
 * the resume that carries a time (of any stream) goes at the recording's end before the pause
 * (the later of the slot after the last frame and the end of the last samples; without an output
 * rate, the last frame's time plus the time from the frame before it), and every later time of
 * every stream moves back by as much. What a stream then gives with a time before its own end
 * (a sound track stamped a little earlier than the frame that came first) is left out up to that
 * end; a frame whose slot is taken is left out as at any time. The timestamp rules hold for the
 * host's own times, paused or not: a time not later than the stream's previous one, given while
 * paused or not, is refused. Any number of pauses; pausing a paused recorder or resuming one that
 * runs changes nothing and returns 1. Keyframes keep their interval across a pause: FFmpeg times
 * them on the frames it is given, and a raw picture carries no mark of its own that FFmpeg 4.1 or
 * 5.1 could make a keyframe of, so the resumed part starts at a keyframe only when the interval
 * falls there. Chapter marks take the time in the recording, the pauses taken out.
 * Returns 1 when the recorder is paused or running as asked; 0 for NULL, a session of another
 * family, a stopped recorder and one whose FFmpeg has stopped reading, which change nothing; a
 * paused write to one of those returns 0 as any write does.
 * Threads: any thread, alongside the writes; a write that runs alongside the call is either
 * taken or left out.
 */
/* 1: frames and sound given from now on are taken and left out, until a call with 0; the recording
   then goes on where it paused, with no gap, picture and sound in step. */
TESSIVO_API uint8_t Tessivo_PauseRecorder(void* recorder, uint8_t paused);
/*
 * Chapters: named marks in the recording that players list and seek to. A file output takes them
 * in MP4, MOV and their kin (M4A, M4V, M4B), Matroska (MKA too) and WebM, by outputFormat or else
 * the extension, alongside alsoStreamTo or a replay as alone, and in parts (splitSeconds,
 * splitBytes), each part holding the marks of its own span at their times from its start; a
 * stream address, a replay without an output, FFmpeg's null output, MP4, MOV and their kin with
 * plainOutput 1 (whose index FFmpeg writes) and every other container take none.
 *
 * A mark goes at the output time of the last frame sent (by Tessivo_RecordVideoFrame or
 * Tessivo_SubmitVideoFrame, one a full queue dropped included; with an output rate, at its
 * slot's time), and at 0 before the first frame; sound does not move it. A recording without
 * picture puts it where the sound sent so far ends, the latest of its tracks. Marks keep the
 * order of the calls, and two with no frame between them share a time.
 *
 * `name` is UTF-8: NULL or "" names the mark "Chapter N", N its number among the recording's
 * marks, from 1. A name longer than 255 bytes is cut after its last whole character within them,
 * so that every container holds the same name. A name that is not valid UTF-8 (a Latin-1 byte, an
 * overlong form, a surrogate, a sequence cut short) is refused and adds no mark.
 *
 * The chapters are written once FFmpeg has exited with code 0, by the wait that completes the
 * recording (Tessivo_WaitForExit, Tessivo_FinishSession) or, after a clean, by the library's
 * finishing thread: each chapter ends where the next one begins, the last where the file ends.
 * A Matroska or WebM file gets them where it lies, without a copy, in a few writes each of which
 * leaves a file that plays: a host that ends among them leaves the recording with or without its
 * chapters, never broken. A file that does not read whole as FFmpeg leaves it (another program
 * changed it since, say) is left byte for byte as it is, without chapters; the recording is
 * complete either way. MP4 and MOV get theirs in the index their fragments are finished with, as
 * QuickTime chapters (a text track, which FFmpeg lists as a data stream) and Nero chapters
 * (udta/chpl); with indexFirst 1 the fragments are finished with them first, and the copy keeps
 * them as FFmpeg writes chapters.
 *
 * Returns 1 when the mark was added; 0 for a NULL recorder or a session of another family, an
 * output that takes no chapters, a refused name, and once the input has ended
 * (Tessivo_StopRecorder, Tessivo_FinishSession).
 * Threads: any thread, alongside any call on the recorder but its clean; marks added from two
 * threads at once are numbered in the order they go in.
 */
/* Adds a chapter mark named `name` at the time of the last frame sent; 1 when it was added. */
TESSIVO_API uint8_t Tessivo_AddChapter(void* recorder, const char* name);

/*
 * Frees the recorder, ending its input first when still open, and returns at once. A recording
 * whose standard file is not yet in place (cleaned without a wait, or after a wait that timed
 * out) is finished by a thread of the library's own: it waits for FFmpeg, finishes the file in
 * place (or, with indexFirst, makes the copy and the rename) and reaps every child, so that none
 * is left behind. A host that exits before then keeps the fragmented file, which FFmpeg still
 * completes, or, ended during the finish in place, the fragmented file or the finished one (a
 * copy under way still writes its temporary file, which the next recording of that output
 * removes). A new recorder of the same
 * output waits in its start until that is done. Unload the library (FreeLibrary, dlclose) only
 * once no such recording is left, as after a wait that reported 1 and its clean.
 * Like every clean it never stops FFmpeg: with a queue it first sends what is queued, for as
 * long as FFmpeg takes to read it; Tessivo_FinishSession before it bounds that.
 * Threads: any thread, once every other call on the recorder has returned.
 */
TESSIVO_API void Tessivo_CleanRecorder(void* recorder);

/*
 * The saved span starts at the latest keyframe at least replaySeconds before the latest packet
 * FFmpeg has written, and ends at that packet: with keyframeIntervalMs K a file holds between N
 * and N + K seconds (less while the recording is younger than that, a little more when the encoder
 * adds a keyframe of its own). Its streams are copied as they were encoded into the container that
 * path's name asks for (MP4, MOV, Matroska, MPEG-TS, FLV: one that holds H.264 or HEVC and AAC);
 * MP4 and MOV get their index before the media. A file of that name is replaced. path is one
 * argument of FFmpeg's command line as every output the library writes, a name starting with '-'
 * included. The call runs a one-shot FFmpeg on the caller's thread and returns once it has ended
 * (docs/PERFORMANCE.md has its time for 30 s of 1080p) while the recording goes on; it takes any
 * thread, and saves of one recorder run one after the other. It works as often as asked, and after
 * the stop until the clean, when it saves the recording's last seconds.
 *
 * 0 for a NULL recorder or a session of another family, a recorder without a replay, a NULL or
 * empty path, a recorder whose FFmpeg never started, before FFmpeg has written the replay's first
 * packet, and when FFmpeg could not write path (a missing folder, a name it has no container for,
 * a container that cannot hold the codecs); the one-shot FFmpeg's messages are not kept.
 */
/* Writes the last replaySeconds (from the keyframe before them) into path; 1 when the file is complete. */
TESSIVO_API uint8_t Tessivo_SaveReplay(void* recorder, const char* path);

/* ---- How FFmpeg ended, and what it said ---------------------------------------------------- */

/*
 * Each takes a session of any kind, before its clean.
 *
 * Waits up to timeoutMs milliseconds (negative: without a limit; 0: only looks) for the session's
 * FFmpeg to exit. Returns 1 when it has exited with code 0; 0 when it still runs at the end of
 * the timeout, exited with another code or by a signal, never started, or session is NULL. It
 * never stops FFmpeg. After a feeding session's stop, 1 means the output is complete; on a
 * one-shot session it answers at once. On a recorder, 1 means the output is in its final form:
 * for MP4, MOV and M4A written crash-safe, once FFmpeg has exited with 0 and the file has been
 * finished in place, or with indexFirst the standard file has replaced the fragmented one (should
 * either fail, on a full disk say, the fragmented file stays, complete, and the wait still
 * reports 1). The timeout covers FFmpeg and the copy; the finish in place, which reads the
 * fragments' tables and writes an index (about 5 ms for ten minutes of 1080p), runs to its end
 * within the call. A wait that ends during the copy reports 0 and a later wait goes on with it.
 * A recording whose FFmpeg exited with code 0 but left no file at outputPath is not complete:
 * the wait reports 0 (and Tessivo_FinishSession TESSIVO_FINISH_FAILED).
 * Threads: the thread that orders the session's calls; for a recorder, alongside its writes on
 * other threads, its statistics and its replay saves; not alongside another wait, a
 * Tessivo_GetMessages or a Tessivo_FinishSession of the same session.
 */
TESSIVO_API uint8_t Tessivo_WaitForExit(TessivoSession* session, int32_t timeoutMs);

/*
 * Copies the last part of what FFmpeg wrote on its standard error into buffer: at most
 * capacity - 1 bytes, starting at a line start where the part holds one, then a NUL. Where the
 * library has something to say about the run (a recorder that had to change its encoder), its
 * words come first, each line beginning "Tessivo: ". Returns 1 when anything was copied. With a
 * capacity of 0 or less nothing is written to buffer.
 *
 * For a recorder whose FFmpeg has ended without a complete output, the first line is the
 * library's own on how: "Tessivo: FFmpeg exited with code 1: <FFmpeg's line on why>" (or "ended
 * by signal N"), or "Tessivo: FFmpeg exited with code 0 but left no file at ..."; a run the stop
 * ladder asked or forced to end has none. FFmpeg runs without its banner, so that its last lines
 * are its own words on the run. Threads: as Tessivo_WaitForExit, which it stands beside: it looks
 * at FFmpeg as a wait of 0 does.
 */
TESSIVO_API uint8_t Tessivo_GetMessages(TessivoSession* session, char* buffer, int32_t capacity);

/*
 * The stop ladder, for a host that must not wait for ever: at its own end, say, or for an FFmpeg
 * whose network output stopped answering.
 *
 * Rungs: the input ends, as every stop ends it (a recorder first sends what its queue holds);
 * FFmpeg gets until timeoutMs has passed to finish by itself; then one request to stop, and a
 * grace of 10 seconds to finish its output; then force. On POSIX the request is SIGINT, which
 * FFmpeg answers by dropping the input it has not read yet, draining its encoder and writing the
 * container's ending: the output is whole but may lack its last frames. Only one is sent, as a
 * second would make FFmpeg skip that ending. The grace is twice the longest such finish measured
 * (a 1080p H.264 recording on two loaded cores). On Windows there is no request that reaches a
 * windowless FFmpeg without the host's console: after the deadline FFmpeg is ended by force at
 * once (TerminateProcess), and the result is TESSIVO_FINISH_KILLED, never _STOPPED. Force leaves
 * the output as it was: an MP4 without its index, for one, cannot be played.
 *
 * The call returns once FFmpeg has ended, at the latest about timeoutMs plus the grace after the
 * call, and no FFmpeg of the session is left running. A negative timeoutMs waits without a limit,
 * as Tessivo_WaitForExit does, and so never asks or forces; 0 asks at once an FFmpeg that is
 * still running. A one-shot session, whose FFmpeg has ended before its starter returned, answers
 * at once, and so does a session whose FFmpeg ended earlier: a later call gives the same answer.
 * When a recorder's FFmpeg stops reading, the ladder goes on at the deadline all the same, and the
 * end of FFmpeg makes every write still waiting in its pipe report 0. The returned value is a
 * TessivoFinish; FFmpeg's exit code stays for Tessivo_WaitForExit (after a request, FFmpeg exits
 * with 255) and its words for Tessivo_GetMessages, until the clean. For a recorder that writes
 * MP4, MOV or M4A in fragments, COMPLETE comes once its standard file is in place, as a wait's 1
 * does: the finish in place, or with indexFirst the copy, a local one, runs to its end within
 * the call.
 */
enum TessivoFinish {
    TESSIVO_FINISH_NONE = 0,            /* NULL or not a session; FFmpeg never started */
    TESSIVO_FINISH_COMPLETE = 1,        /* FFmpeg ended by itself with code 0: the output is complete */
    TESSIVO_FINISH_FAILED = 2,          /* FFmpeg ended by itself with another code or a signal */
    TESSIVO_FINISH_STOPPED = 3,         /* it ended when asked to stop, after the deadline */
    TESSIVO_FINISH_KILLED = 4           /* it was ended by force */
};
/* Ends the session's input (as every stop does), waits up to timeoutMs for FFmpeg to finish, then
   asks it once to stop and waits a short grace, then ends it by force. Any family. It may be
   called from another thread while a write of the session waits in a pipe FFmpeg no longer reads:
   that write returns 0 once FFmpeg has ended, and no byte of it goes anywhere else. */
TESSIVO_API int32_t Tessivo_FinishSession(TessivoSession* session, int32_t timeoutMs);

/* ---- The FFmpeg program and its encoders --------------------------------------------------- */

/*
 * 1 when the FFmpeg at executablePath (NULL or "": the one Tessivo_FindFFmpeg finds) can encode
 * with encoderKind on this machine, found by a short real encode; otherwise 0, and reason (when
 * not NULL) holds FFmpeg's own words, NUL-terminated within capacity.
 *
 * The encode is five frames of a 256x256 test picture, thrown away: an encoder that FFmpeg lists
 * may still lack its device or driver here, and only opening it on real frames tells. It runs on
 * the caller's thread. The answer for a program and kind is kept for the life of the process, so
 * that only the first call pays for it. An empty reason goes with 1; when no FFmpeg could be
 * found or started, reason says so in the library's words.
 * Threads: any thread, at any time; probes of different programs or kinds run side by side.
 */
TESSIVO_API uint8_t Tessivo_ProbeEncoder(const char* executablePath, int32_t encoderKind,
                                         char* reason, int32_t capacity);

/*
 * Finds an FFmpeg program: the TESSIVO_FFMPEG environment variable, then ffmpeg (ffmpeg.exe) beside
 * the Tessivo library's own file, then the PATH. 1 and the path, NUL-terminated within capacity.
 *
 * Each place counts only when it names an existing program file (on POSIX, one this user may
 * run); empty entries of the PATH, which some systems take as the current folder, are skipped, so
 * a program is never picked up from wherever the host happens to run. 0, with an empty string in
 * path when capacity allows, when none is found or the path does not fit whole in capacity.
 * The starters never search: their hosts pass FFmpeg's path.
 * Threads: any thread, at any time.
 */
TESSIVO_API uint8_t Tessivo_FindFFmpeg(char* path, int32_t capacity);

/* ---- The library ----------------------------------------------------------------------- */

/* The loaded library's version: (major << 16) | (minor << 8) | patch. */
TESSIVO_API uint32_t Tessivo_GetVersion(void);

#ifdef __cplusplus
}
#endif

#endif /* TESSIVO_TESSIVO_H */
