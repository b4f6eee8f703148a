// A recording of picture and sound in one FFmpeg: frames of Width x Height in the settings'
// PixelFormat, top row first, and interleaved 32-bit float samples, each write with its time in microseconds from the start
// of the recording, so that the two stay in step whatever the host's frame times. The picture and
// each sound track may be fed from threads of their own, one each; Stop and Dispose come after
// all are done.
using System;

namespace Tessivo
{
    public sealed partial class Recorder : TessivoSession
    {
        // As a timestamp: right after the previous frame, or the previous samples.
        public const long Next = -1;

        private const string Refusals =
            "its time is not later than the previous one's, FFmpeg was not started or has exited, " +
            "or the recorder was stopped";

        // The last time the host gave each stream, once the library took it; -1 before any. The
        // library's own check covers the times that follow Next, which only it knows. Each track's
        // thread touches its own element only.
        private long lastFrameTime = -1;
        private readonly long[] lastSamplesTimes;

        private Recorder(IntPtr session, RecorderSettings settings) : base(session, SessionKind.Recorder)
        {
            Width = settings.Width;
            Height = settings.Height;
            PixelFormat = settings.PixelFormat;
            RowBytes = settings.RowBytes;
            FrameBytes = settings.Width > 0 && settings.Height > 0
                ? PixelLayout.FrameBytes(settings.PixelFormat, settings.Width, settings.Height, settings.RowBytes)
                : 0;
            HasQueue = settings.QueueFrames > 0;
            DropsWhenFull = HasQueue && settings.DropWhenFull;
            HasFrameRate = settings.FrameRateNumerator > 0;
            SampleRate = settings.AudioSampleRate;
            Channels = settings.AudioSampleRate > 0 ? settings.AudioChannels : 0;
            KeepsReplay = settings.ReplaySeconds > 0;
            AudioTracks = settings.AudioSampleRate > 0 ? Math.Max(settings.AudioTracks, 1) : 0;
            lastSamplesTimes = new long[AudioTracks];
            for (int i = 0; i < AudioTracks; ++i) lastSamplesTimes[i] = -1;
        }

        // Whether the recorder keeps its last seconds for SaveReplay.
        public bool KeepsReplay { get; private set; }

        public int Width { get; private set; }
        public int Height { get; private set; }

        // What every frame holds, and the bytes from one row's start to the next (0: packed).
        public PixelFormat PixelFormat { get; private set; }
        public int RowBytes { get; private set; }

        // The size of every frame in its PixelFormat (Width * Height * 4 for RGBA, packed); 0 when
        // the recording has no picture.
        public long FrameBytes { get; private set; }

        // Whether the recorder owns frame buffers (QueueFrames > 0), which BorrowFrame lends.
        public bool HasQueue { get; private set; }
        public bool DropsWhenFull { get; private set; }

        // Whether the output has a constant rate, which lets a frame's time be Next.
        public bool HasFrameRate { get; private set; }

        // 0 when the recording has no sound.
        public int SampleRate { get; private set; }
        public int Channels { get; private set; }

        // The sound tracks, 1 to 8; 0 when the recording has no sound.
        public int AudioTracks { get; private set; }

        public bool HasVideo { get { return FrameBytes > 0; } }
        public bool HasAudio { get { return SampleRate > 0; } }

        // Starts FFmpeg for the recording. Throws RecorderRefusedException, with the library's
        // Refusal and reason, when the library does not start it.
        public static Recorder Start(RecorderSettings settings)
        {
            if (settings == null) throw new ArgumentNullException("settings");
            TessivoLibrary.RequireSupported();
            IntPtr session = settings.WithNative((ref NativeMethods.TessivoRecorderSettings native) =>
                NativeMethods.Tessivo_StartRecorder(ref native));
            // Asked on this thread, right after the start it explains.
            if (session == IntPtr.Zero) throw RecorderRefusedException.OfLastStart();
            return new Recorder(session, settings);
        }

        // Writes one frame of exactly FrameBytes bytes in the PixelFormat at timestampUs, or at
        // Next: one output frame after the previous. Without a queue, blocks until the pipe has
        // taken it; with one, until a buffer is free, or not at all with DropWhenFull, which drops
        // the frame when none is.
        public void RecordVideoFrame(byte[] frame, long timestampUs)
        {
            if (frame == null) throw new ArgumentNullException("frame");
            CheckFrame(frame.Length, timestampUs);
            IntPtr session = NativeSession;
            FrameTaken(NativeMethods.Tessivo_RecordVideoFrame(session, frame, timestampUs), timestampUs);
        }

        // A frame in native memory; length says how many bytes it holds.
        public void RecordVideoFrame(IntPtr frame, long length, long timestampUs)
        {
            if (frame == IntPtr.Zero) throw new ArgumentNullException("frame");
            CheckFrame(length, timestampUs);
            IntPtr session = NativeSession;
            FrameTaken(NativeMethods.Tessivo_RecordVideoFrame(session, frame, timestampUs), timestampUs);
        }

        // Writes every sample of the array to the first sound track: a whole number of
        // Channels-float sample frames, at timestampUs or at Next, right after the previous samples.
        public void RecordAudio(float[] samples, long timestampUs)
        {
            RecordAudioTrack(0, samples, timestampUs);
        }

        // Writes the first sampleFrames sample frames of the array; 0 writes nothing.
        public void RecordAudio(float[] samples, int sampleFrames, long timestampUs)
        {
            RecordAudioTrack(0, samples, sampleFrames, timestampUs);
        }

        // sampleFrames * Channels floats in native memory.
        public void RecordAudio(IntPtr samples, int sampleFrames, long timestampUs)
        {
            RecordAudioTrack(0, samples, sampleFrames, timestampUs);
        }

        // The same for one sound track, 0 to AudioTracks - 1, each with its own times: a track may
        // start late and leave gaps, and stays in step with the picture.
        public void RecordAudioTrack(int track, float[] samples, long timestampUs)
        {
            if (samples == null) throw new ArgumentNullException("samples");
            RecordAudioTrack(track, samples, WholeSampleFrames(samples.Length), timestampUs);
        }

        public void RecordAudioTrack(int track, float[] samples, int sampleFrames, long timestampUs)
        {
            if (samples == null) throw new ArgumentNullException("samples");
            CheckSamples(track, sampleFrames, timestampUs);
            CheckHeld(samples.Length, sampleFrames);
            if (sampleFrames == 0) return;
            IntPtr session = NativeSession;
            SamplesTaken(track,
                NativeMethods.Tessivo_RecordAudioTrack(session, track, samples, sampleFrames, timestampUs),
                timestampUs);
        }

        public void RecordAudioTrack(int track, IntPtr samples, int sampleFrames, long timestampUs)
        {
            if (samples == IntPtr.Zero) throw new ArgumentNullException("samples");
            CheckSamples(track, sampleFrames, timestampUs);
            if (sampleFrames == 0) return;
            IntPtr session = NativeSession;
            SamplesTaken(track,
                NativeMethods.Tessivo_RecordAudioTrack(session, track, samples, sampleFrames, timestampUs),
                timestampUs);
        }

        // Writes the kept seconds, from the keyframe before them, into path, a file of the container
        // its name asks for, while the recording goes on, and returns once FFmpeg has written it:
        // true then; false before FFmpeg has kept anything and when FFmpeg could not write path.
        // From any thread, and after Stop until Dispose.
        public bool SaveReplay(string path)
        {
            if (!KeepsReplay) throw new InvalidOperationException("This recorder keeps no replay: its ReplaySeconds is 0.");
            byte[] file = Arguments.Text(path, "path");
            IntPtr session = NativeSession;
            bool saved = NativeMethods.Tessivo_SaveReplay(session, file);
            GC.KeepAlive(this);
            return saved;
        }

        // true: every frame and sample written from now on is taken and left out (a frame counts in
        // VideoFramesDropped), until Pause(false); the recording then goes on where it paused,
        // without a gap, picture and sound in step, whether the writes give their own times (the
        // paused span is taken out of every stream alike) or Next. Their times still follow the
        // rules while paused: each later than the previous one. Pausing twice, or resuming a
        // recording that runs, changes nothing. Throws TessivoException, with FFmpeg's messages, for
        // a stopped recorder and one whose FFmpeg has exited. From any thread.
        public void Pause(bool paused)
        {
            IntPtr session = NativeSession;
            bool done = NativeMethods.Tessivo_PauseRecorder(session, paused);
            GC.KeepAlive(this);
            if (!done)
                throw new TessivoException("The recorder could not " + (paused ? "pause" : "resume") +
                                           ": FFmpeg was not started or has exited, or the recorder was stopped.",
                                           Messages);
        }

        // A chapter mark at the time of the last frame sent, named name (null or empty: "Chapter N"):
        // true where the container carries chapters (MP4, MOV, Matroska, WebM), false elsewhere.
        public bool AddChapter(string name)
        {
            byte[] text = name == null ? null : NativeMethods.Utf8(name);
            IntPtr session = NativeSession;
            bool added = NativeMethods.Tessivo_AddChapter(session, text);
            GC.KeepAlive(this);
            return added;
        }

        // The figures so far, from any thread, during the recording and after Stop, until Dispose.
        public RecorderStats GetStats()
        {
            IntPtr session = NativeSession;
            NativeMethods.TessivoRecorderStats native = NativeMethods.TessivoRecorderStats.Create();
            bool filled = NativeMethods.Tessivo_GetRecorderStats(session, ref native);
            GC.KeepAlive(this);
            // The library fills them for every live recorder: this would be a binding's fault.
            if (!filled) throw new TessivoException("Tessivo did not fill the recorder's statistics.", "");
            return new RecorderStats(native);
        }

        private void CheckFrame(long length, long timestampUs)
        {
            if (!HasVideo) throw new InvalidOperationException("This recording has no picture: its frame size is 0 x 0.");
            Arguments.Exactly(length, FrameBytes, "frame of " + Width + "x" + Height + " " + PixelFormat +
                (RowBytes > 0 ? " with rows " + RowBytes + " bytes apart" : ""), "frame");
            if (timestampUs < 0 && !HasFrameRate)
                throw new ArgumentOutOfRangeException("timestampUs", timestampUs,
                    "Without a frame rate every frame needs its own time.");
            CheckLater(timestampUs, lastFrameTime, "frame's");
        }

        // The message is made for a refusal only: a write taken allocates nothing.
        private void FrameTaken(bool taken, long timestampUs)
        {
            if (taken) ++framesTaken;
            Taken(taken, taken ? null : "frame at " + Describe(timestampUs), Refusals);
            if (timestampUs >= 0) lastFrameTime = timestampUs;
        }

        private int WholeSampleFrames(long floats)
        {
            RequireAudio();
            if (floats % Channels != 0)
                throw new ArgumentException("The samples hold " + floats + " floats, not a whole number of " +
                                            Channels + "-channel sample frames.", "samples");
            return (int)(floats / Channels);
        }

        private void CheckSamples(int track, int sampleFrames, long timestampUs)
        {
            RequireAudio();
            if (track < 0 || track >= AudioTracks)
                throw new ArgumentOutOfRangeException("track", track,
                    "The recording's sound tracks are 0 to " + (AudioTracks - 1) + ".");
            Arguments.NotNegative(sampleFrames, "sampleFrames");
            CheckLater(timestampUs, lastSamplesTimes[track], "samples'");
        }

        private void CheckHeld(long floats, int sampleFrames)
        {
            long needed = (long)sampleFrames * Channels;
            if (needed > floats)
                throw new ArgumentException(sampleFrames + " sample frames of " + Channels + " channels are " + needed +
                                            " floats; the samples hold " + floats + ".", "samples");
        }

        private void RequireAudio()
        {
            if (!HasAudio) throw new InvalidOperationException("This recording has no sound: its sample rate is 0.");
        }

        private void SamplesTaken(int track, bool taken, long timestampUs)
        {
            Taken(taken, taken ? null : "samples at " + Describe(timestampUs), Refusals);
            if (timestampUs >= 0) lastSamplesTimes[track] = timestampUs;
        }

        private static void CheckLater(long timestampUs, long previous, string what)
        {
            if (timestampUs >= 0 && timestampUs <= previous)
                throw new ArgumentOutOfRangeException("timestampUs", timestampUs,
                    "The time must be later than the previous " + what + ", " + previous + " microseconds.");
        }

        private static string Describe(long timestampUs)
        {
            return timestampUs < 0 ? "the next time" : timestampUs + " microseconds";
        }
    }
}
