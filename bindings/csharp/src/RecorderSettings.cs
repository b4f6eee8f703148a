using System.Collections.Generic;

namespace Tessivo
{
    // What a recording holds and where it goes, for Recorder.Start. A frame size of 0 x 0 leaves
    // the picture out, a sample rate of 0 the sound; a recording has one of them at least.
    // Without a queue (QueueFrames 0, the default) a write waits while FFmpeg is behind.
    public sealed partial class RecorderSettings
    {
        public RecorderSettings()
        {
            FrameRateDenominator = 1;
            AudioChannels = 2;
            FallbackEncoder = EncoderKind.H264;
        }

        // Null or empty: the program FFmpegProgram.Find finds.
        public string FfmpegPath { get; set; }

        // A file, or a stream address (rtmp://, rtmps://).
        public string OutputPath { get; set; }

        // FFmpeg's -f name; null or empty: from the output's name, flv for a stream address.
        public string OutputFormat { get; set; }

        public EncoderKind Encoder { get; set; }
        public int Width { get; set; }
        public int Height { get; set; }

        // The output's constant rate, FrameRateNumerator / FrameRateDenominator frames a second
        // (30000 / 1001, say). A numerator of 0 keeps each frame at its own time instead.
        public int FrameRateNumerator { get; set; }
        public int FrameRateDenominator { get; set; }

        // 0: not given.
        public int VideoBitrateKbps { get; set; }
        public Flip Flip { get; set; }

        // 0: no sound.
        public int AudioSampleRate { get; set; }

        // 1 or 2, interleaved in the samples written.
        public int AudioChannels { get; set; }

        // 0: the codec's default.
        public int AudioBitrateKbps { get; set; }

        // 0 or 1: one sound track; 2 to 8: that many, all at AudioSampleRate and AudioChannels, fed
        // by Recorder.RecordAudioTrack, each a stream of its own, or mixed into one for a container
        // that carries one sound stream (FLV and stream addresses, WAV).
        public int AudioTracks { get; set; }

        // N > 0: the recorder copies each frame into one of N buffers of its own and its own
        // thread feeds FFmpeg, so a write returns at once while a buffer is free.
        public int QueueFrames { get; set; }

        // With a queue whose every buffer is in use: true drops the frame (counted in the
        // statistics) and returns at once; false, the default, waits for a buffer.
        public bool DropWhenFull { get; set; }

        // The longest time between two keyframes, in milliseconds; 0: 2000.
        public int KeyframeIntervalMs { get; set; }

        // True: the container as FFmpeg writes it, without the crash-safe writing that keeps a
        // playable file when FFmpeg, the host or the machine dies.
        public bool PlainOutput { get; set; }

        // A second output of the same encode, in FLV: a stream address (rtmp://, rtmps://) whose
        // server may go away without ending the file. Null or empty: the one output.
        public string AlsoStreamTo { get; set; }

        // N > 0: the recorder keeps the last N seconds (at most 86400) for Recorder.SaveReplay;
        // OutputPath may then be left null to keep only those. It takes H.264 or HEVC and AAC.
        public int ReplaySeconds { get; set; }
        // True: the frames' alpha reaches the file, with EncoderKind.Ffv1 (bgra), EncoderKind.Vp9
        // (yuva420p, into Matroska or WebM only) or EncoderKind.ProRes (ProRes 4444 with alpha).
        // The library refuses it with any other kind or container.
        public bool KeepAlpha { get; set; }

        // The kind used when a hardware Encoder cannot encode on this machine (found by a short
        // real encode before the start); null: no fallback, and the start fails.
        public EncoderKind? FallbackEncoder { get; set; }

        // What every frame holds; Rgba, the default, is 4 bytes a pixel. Recorder.FrameBytes is
        // then the size of one frame (PixelLayout.FrameBytes).
        public PixelFormat PixelFormat { get; set; }

        // Bytes from one row's start to the next (the Y plane's for I420 and NV12), for frames that
        // are part of a wider image; 0: packed rows.
        public int RowBytes { get; set; }

        // 0: the kind's default; 1 (smallest) to 100 (best: lossless where the kind has it), which
        // the library maps onto each encoder's own scale.
        public int Quality { get; set; }

        // 0: the kind's default; 1 (slowest, smallest) to 10 (fastest).
        public int Speed { get; set; }

        // Options for the video encoder by FFmpeg's names, without the dash, in their order: a
        // Dictionary<string, string>, or a list of KeyValuePair for a name given twice. The
        // library refuses a name it sets itself. Null: none.
        public IEnumerable<KeyValuePair<string, string>> EncoderOptions { get; set; }

        // MP4, MOV and M4A: true puts the index before the media (streamable from a web server), by
        // a copy once FFmpeg has finished; false finishes the file in place.
        public bool IndexFirst { get; set; }

        // N > 0: the recording in parts (take-0001.mp4, take-0002.mp4, ...), a new one at the first
        // keyframe N seconds after a part began; 0: one file.
        public int SplitSeconds { get; set; }

        // N > 0: each part below N bytes; 0: no limit.
        public long SplitBytes { get; set; }
    }
}
