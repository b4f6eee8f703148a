// Tests of the C# binding against the real library and the real FFmpeg, run under Mono:
//   mono TessivoBindingTests.exe <case> key=value...
// Cases: declarations (exports=<list> header=<tessivo.h>), layout (layout=<the program that prints
// the C layout>), video, audio-and-jobs, recorder (also header=), pictures, relay, errors, finish,
// host-children, which take ffmpeg=<path> ffprobe=<path>; older-library (older=told|untold),
// against a stand-in for an older library. Compiled with TESSIVO_SPAN against a binding built with it, they
// also write through spans.
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.Globalization;
using System.IO;
using System.Linq;
using System.Reflection;
using System.Runtime.InteropServices;
using System.Text;
using System.Text.RegularExpressions;
using System.Threading;
using Tessivo;

internal static class BindingTests
{
    private static readonly TimeSpan FinishLimit = TimeSpan.FromMinutes(2);
    private static Dictionary<string, string> options;
    private static int failures;

    private static string Ffmpeg { get { return options["ffmpeg"]; } }

    private static int Main(string[] args)
    {
        if (args.Length == 0) return Usage();
        options = args.Skip(1).Select(a => a.Split(new[] { '=' }, 2)).ToDictionary(p => p[0], p => p[1]);
        var cases = new Dictionary<string, Action>
        {
            { "declarations", Declarations },
            { "layout", Layout },
            { "video", Video },
            { "audio-and-jobs", AudioAndJobs },
            { "recorder", RecorderRecordings },
            { "pictures", Pictures },
            { "relay", Relay },
            { "errors", Errors },
            { "finish", FinishRungs },
            { "host-children", HostChildren },
            { "older-library", OlderLibrary },
        };
        Action run;
        if (!cases.TryGetValue(args[0], out run)) return Usage();
        try
        {
            run();
        }
        catch (Exception e)
        {
            Fail("unexpected " + e);
        }
        Console.WriteLine(failures == 0 ? "passed: " + args[0] : failures + " failed: " + args[0]);
        return failures == 0 ? 0 : 1;
    }

    private static int Usage()
    {
        Console.Error.WriteLine("usage: TessivoBindingTests.exe <case> key=value...");
        return 2;
    }

    // ---- Declarations: NativeMethods holds exactly the exported names, each as the header has it

    private static void Declarations()
    {
        var exported = new HashSet<string>(File.ReadAllLines(options["exports"])
            .Select(l => l.Trim()).Where(l => l.Length > 0 && !l.StartsWith("#")));
        Dictionary<string, Prototype> header = ReadHeader(options["header"]);
        Expect(exported.SetEquals(header.Keys), "the export list and the header name the same functions");

        var declared = new HashSet<string>();
        foreach (MethodInfo method in typeof(NativeMethods).GetMethods(BindingFlags.Public | BindingFlags.Static))
        {
            var import = (DllImportAttribute)Attribute.GetCustomAttribute(method, typeof(DllImportAttribute));
            if (import == null) continue;
            string name = import.EntryPoint ?? method.Name;
            declared.Add(name);
            Expect(import.Value == "tessivo" && import.CallingConvention == CallingConvention.Cdecl &&
                   import.ExactSpelling && name == method.Name, name + " imports from tessivo, Cdecl, exactly");
            Prototype prototype;
            if (header.TryGetValue(name, out prototype))
                CheckSignature(method, prototype);
        }
        foreach (string missing in exported.Except(declared)) Fail("NativeMethods lacks " + missing);
        foreach (string extra in declared.Except(exported)) Fail("NativeMethods declares " + extra + ", which is not exported");
    }

    private sealed class Prototype
    {
        public string Result;
        public string[] Parameters;
    }

    // The prototypes of tessivo.h: "TESSIVO_API <result> <name>(<type> <name>, ...);".
    private static Dictionary<string, Prototype> ReadHeader(string path)
    {
        var prototypes = new Dictionary<string, Prototype>();
        var pattern = new Regex(@"TESSIVO_API\s+([^;()]*?)\s*\b(Tessivo_\w+)\s*\(([^)]*)\)\s*;");
        foreach (Match match in pattern.Matches(File.ReadAllText(path)))
        {
            string list = match.Groups[3].Value.Trim();
            string[] parameters = list == "void" || list.Length == 0
                ? new string[0]
                : list.Split(',').Select(p => Regex.Replace(p.Trim(), @"\s*\b\w+$", "")).Select(Normalize).ToArray();
            prototypes[match.Groups[2].Value] =
                new Prototype { Result = Normalize(match.Groups[1].Value), Parameters = parameters };
        }
        return prototypes;
    }

    private static string Normalize(string cType)
    {
        return Regex.Replace(Regex.Replace(cType.Trim(), @"\s+", " "), @"\s*\*", "*");
    }

    private static void CheckSignature(MethodInfo method, Prototype prototype)
    {
        string name = method.Name;
        Expect(Matches(prototype.Result, method.ReturnType, method.ReturnParameter), name + " returns " + prototype.Result);
        ParameterInfo[] parameters = method.GetParameters();
        if (parameters.Length != prototype.Parameters.Length)
        {
            Fail(name + " takes " + prototype.Parameters.Length + " parameters, not " + parameters.Length);
            return;
        }
        for (int i = 0; i < parameters.Length; ++i)
            Expect(Matches(prototype.Parameters[i], parameters[i].ParameterType, parameters[i]),
                name + " parameter " + (i + 1) + " (" + parameters[i].Name + ") is a " + prototype.Parameters[i]);
    }

    // The managed types that carry each C type of the header unchanged.
    private static bool Matches(string cType, Type type, ParameterInfo parameter)
    {
        var marshal = (MarshalAsAttribute)Attribute.GetCustomAttribute(parameter, typeof(MarshalAsAttribute));
        switch (cType)
        {
            case "void": return type == typeof(void);
            case "int32_t": return type == typeof(int) && marshal == null;
            case "uint32_t": return type == typeof(uint) && marshal == null;
            case "uint8_t": return type == typeof(bool) && marshal != null && marshal.Value == UnmanagedType.U1;
            case "int64_t": return type == typeof(long) && marshal == null;
            case "void*":
            case "TessivoSession*": return type == typeof(IntPtr);
            case "const TessivoRecorderSettings*":
                return type == typeof(NativeMethods.TessivoRecorderSettings).MakeByRefType() && !parameter.IsOut;
            // Not out: the library reads structSize before it fills the rest.
            case "TessivoRecorderStats*":
                return type == typeof(NativeMethods.TessivoRecorderStats).MakeByRefType() && !parameter.IsOut;
            case "const float*":
                return type == typeof(IntPtr) || type == typeof(float).MakeByRefType() ||
                       (type == typeof(float[]) && !parameter.IsOut && marshal == null);
            case "const char*": return type == typeof(byte[]) && !parameter.IsOut && marshal == null;
            case "char*": return type == typeof(byte[]) && parameter.IsOut && marshal == null;
            case "const void*":
                return type == typeof(IntPtr) || type == typeof(byte).MakeByRefType() ||
                       ((type == typeof(byte[]) || type == typeof(float[])) && !parameter.IsOut && marshal == null);
            default: return false;
        }
    }

    // ---- Layout: the recorder's structs lie where the C compiler puts their fields ------------------

    private static void Layout()
    {
        // "TessivoRecorderSettings.width=20": each struct's offsets, and its size as "sizeof".
        var cLayouts = new Dictionary<string, Dictionary<string, int>>();
        foreach (string line in RunText(options["layout"], "").Split('\n'))
        {
            Match entry = Regex.Match(line.Trim(), @"^(\w+)\.(\w+)=(\d+)$");
            if (!entry.Success) continue;
            string type = entry.Groups[1].Value;
            if (!cLayouts.ContainsKey(type)) cLayouts[type] = new Dictionary<string, int>();
            cLayouts[type][entry.Groups[2].Value] = int.Parse(entry.Groups[3].Value, CultureInfo.InvariantCulture);
        }
        CheckLayout(typeof(NativeMethods.TessivoRecorderSettings), cLayouts,
            NativeMethods.TessivoRecorderSettings.Create().structSize);
        CheckLayout(typeof(NativeMethods.TessivoRecorderStats), cLayouts,
            NativeMethods.TessivoRecorderStats.Create().structSize);
    }

    private static void CheckLayout(Type layout, Dictionary<string, Dictionary<string, int>> cLayouts, uint created)
    {
        Dictionary<string, int> cOffsets;
        if (!cLayouts.TryGetValue(layout.Name, out cOffsets))
        {
            Fail("the layout program gives no layout for " + layout.Name);
            return;
        }
        int cSize;
        Expect(cOffsets.TryGetValue("sizeof", out cSize), "the layout program gives " + layout.Name + "'s size");
        cOffsets.Remove("sizeof");

        Expect(Marshal.SizeOf(layout) == cSize,
            layout.Name + " is " + cSize + " bytes, as in C: " + Marshal.SizeOf(layout));
        Expect(created == cSize, layout.Name + ".Create sets structSize to " + cSize + ": " + created);
        string[] fields = layout.GetFields(BindingFlags.Public | BindingFlags.Instance).Select(f => f.Name).ToArray();
        Expect(new HashSet<string>(fields).SetEquals(cOffsets.Keys),
            "the C# fields of " + layout.Name + " are the C fields: " + string.Join(" ", fields));
        foreach (KeyValuePair<string, int> field in cOffsets)
        {
            if (!fields.Contains(field.Key)) continue;
            int offset = Marshal.OffsetOf(layout, field.Key).ToInt32();
            Expect(offset == field.Value, layout.Name + "." + field.Key + " at " + field.Value + ", as in C: " + offset);
        }
    }

    // ---- Video: the three kinds of frame reach FFmpeg byte for byte -----------------------------

    private const int Width = 64;
    private const int Height = 48;

    private static void Video()
    {
        using (var scratch = new Scratch())
        {
            // FFV1 is lossless: the decoded frames must be exactly the bytes written.
            string lossless = scratch.File("frames.mkv");
            var frames = Enumerable.Range(0, 6).Select(Pattern).ToArray();
            var expected = new List<byte[]>();
            using (var recorder = VideoRecorder.Record(Ffmpeg, lossless, Width, Height, 10, EncoderKind.Ffv1))
            {
                recorder.WriteFrame(frames[0]);
                expected.Add(frames[0]);
#if TESSIVO_SPAN
                recorder.WriteFrame(new ReadOnlySpan<byte>(frames[1]));
                expected.Add(frames[1]);
#endif
                WithNativeCopy(frames[2], (pointer, length) => recorder.WriteFrame(pointer, length));
                expected.Add(frames[2]);
                recorder.WriteFrames(frames[3], 2);
                expected.AddRange(new[] { frames[3], frames[3] });
#if TESSIVO_SPAN
                recorder.WriteFrames(new ReadOnlySpan<byte>(frames[4]), 2);
                expected.AddRange(new[] { frames[4], frames[4] });
#endif
                WithNativeCopy(frames[5], (pointer, length) => recorder.WriteFrames(pointer, length, 2));
                expected.AddRange(new[] { frames[5], frames[5] });
                recorder.WriteFrames(frames[0], 0);
                recorder.Finish(FinishLimit);
            }
            Expect(Decode(lossless).SequenceEqual(expected.SelectMany(f => f)), "FFV1 frames decode to the bytes written");

            var flips = new[] { Flip.Vertical, Flip.Horizontal };
            foreach (Flip flip in flips)
            {
                string flipped = scratch.File("flip-" + flip + ".mkv");
                using (var recorder = VideoRecorder.Record(Ffmpeg, flipped, Width, Height, 10, EncoderKind.Ffv1, 0, flip))
                {
                    recorder.WriteFrame(frames[1]);
                    recorder.Finish(FinishLimit);
                }
                Expect(Decode(flipped).SequenceEqual(Mirrored(frames[1], flip)), "the frame arrives mirrored: " + flip);
            }

            string clip = scratch.File("clip.mp4");
            using (var recorder = VideoRecorder.Record(Ffmpeg, clip, Width, Height, 10, EncoderKind.H264, 500))
            {
                for (int i = 0; i < 15; ++i) recorder.WriteFrame(Pattern(i));
                recorder.Finish(FinishLimit);
            }
            Dictionary<string, string> stream = ProbeVideo(clip);
            Expect(stream["codec_name"] == "h264" && stream["width"] == "64" && stream["height"] == "48" &&
                   stream["nb_read_frames"] == "15", "the H.264 clip has 15 frames of 64x48: " + Describe(stream));

            // Screenshots, then the pictures encoded again as an image sequence.
            using (var shots = VideoRecorder.Screenshots(Ffmpeg, scratch.File("shot%03d.jpg"), Width, Height))
            {
                for (int i = 0; i < 3; ++i) shots.WriteFrame(Pattern(i));
                shots.Finish(FinishLimit);
            }
            Expect(Directory.GetFiles(scratch.Path, "shot*.jpg").Length == 3, "three screenshots");
            string sequence = scratch.File("sequence.mkv");
            Jobs.EncodeSequence(Ffmpeg, sequence, scratch.File("shot%03d.jpg"), 5, EncoderKind.Ffv1);
            Expect(ProbeVideo(sequence)["nb_read_frames"] == "3", "the image sequence has 3 frames");
        }
    }

    // A frame whose every byte depends on its place and the frame's number.
    private static byte[] Pattern(int number)
    {
        var frame = new byte[Width * Height * 4];
        for (int i = 0; i < frame.Length; ++i) frame[i] = (byte)(i * 7 + number * 31 + i / 256);
        return frame;
    }

    // The frame as the recorder keeps it without KeepAlpha: every kind records opaque.
    private static byte[] Opaque(byte[] frame)
    {
        var result = (byte[])frame.Clone();
        for (int i = 3; i < result.Length; i += 4) result[i] = 255;
        return result;
    }

    private static byte[] Mirrored(byte[] frame, Flip flip)
    {
        var result = new byte[frame.Length];
        for (int y = 0; y < Height; ++y)
            for (int x = 0; x < Width; ++x)
            {
                int from = flip == Flip.Vertical ? (Height - 1 - y) * Width + x : y * Width + (Width - 1 - x);
                Array.Copy(frame, from * 4, result, (y * Width + x) * 4, 4);
            }
        return result;
    }

    private static void WithNativeCopy(byte[] bytes, Action<IntPtr, long> use)
    {
        IntPtr memory = Marshal.AllocHGlobal(bytes.Length);
        try
        {
            Marshal.Copy(bytes, 0, memory, bytes.Length);
            use(memory, bytes.Length);
        }
        finally
        {
            Marshal.FreeHGlobal(memory);
        }
    }

    private static byte[] Decode(string path)
    {
        return RunBytes(Ffmpeg, "-v error -i \"" + path + "\" -f rawvideo -pix_fmt rgba -");
    }

    // ---- Audio and the one-shot jobs --------------------------------------------------------------

    private static void AudioAndJobs()
    {
        string reason;
        Expect(FFmpegProgram.CanEncode(EncoderKind.H264, out reason, Ffmpeg) && reason == "",
            "FFmpeg encodes H.264 here: " + reason);
        Expect(!FFmpegProgram.CanEncode(EncoderKind.H264Nvenc, out reason, Ffmpeg) && reason.Length > 0,
            "no NVIDIA encoder here, and FFmpeg says why: " + reason);
        Expect(FFmpegProgram.Find() != null, "an FFmpeg is found on the PATH, at the least");
        using (var scratch = new Scratch())
        {
            string audio = scratch.File("tone.wav");
            int chunks = 3;
            using (var recorder = AudioRecorder.Record(Ffmpeg, audio, 48000))
            {
                float[] samples = Tone(0);
                recorder.WriteChunk(samples);
                byte[] bytes = new byte[AudioRecorder.ChunkBytes];
                Buffer.BlockCopy(Tone(1), 0, bytes, 0, bytes.Length);
                recorder.WriteChunk(bytes);
#if TESSIVO_SPAN
                recorder.WriteChunk(new ReadOnlySpan<byte>(bytes));
                ++chunks;
#endif
                WithNativeCopy(bytes, (pointer, length) => recorder.WriteChunk(pointer, length));
                recorder.Finish(FinishLimit);
            }
            string samplesWritten = (chunks * AudioRecorder.ChunkSamples / 2).ToString(); // left/right pairs
            Dictionary<string, string> sound = Probe(audio, "a", "stream=sample_rate,channels,duration_ts");
            Expect(sound["sample_rate"] == "48000" && sound["channels"] == "2" && sound["duration_ts"] == samplesWritten,
                "the audio has " + samplesWritten + " stereo samples at 48 kHz: " + Describe(sound));

            string video = scratch.File("video.mp4");
            using (var recorder = VideoRecorder.Record(Ffmpeg, video, Width, Height, 10))
            {
                recorder.WriteFrames(Pattern(0), 10);
                recorder.Finish(FinishLimit);
            }
            string joined = scratch.File("joined.mkv");
            Jobs.Mux(Ffmpeg, joined, video, audio);
            Expect(Probe(joined, "v", "stream=codec_name")["codec_name"] == "h264" &&
                   Probe(joined, "a", "stream=channels")["channels"] == "2", "muxing keeps the video and adds the audio");

            string still = scratch.File("still.png");
            Jobs.ExtractFrame(Ffmpeg, still, video, 0, 32, 24);
            Dictionary<string, string> picture = ProbeVideo(still);
            Expect(picture["width"] == "32" && picture["height"] == "24", "the still is 32x24: " + Describe(picture));
        }
    }

    private static float[] Tone(int chunk)
    {
        var samples = new float[AudioRecorder.ChunkSamples];
        for (int i = 0; i < samples.Length; ++i)
            samples[i] = 0.25f * (float)Math.Sin((chunk * samples.Length + i) * 0.05);
        return samples;
    }

    // ---- The recorder: picture and sound in one FFmpeg, each write at its time --------------------

    private static void RecorderRecordings()
    {
        Version version = TessivoLibrary.Version;
        Expect(version == HeaderVersion() && version >= TessivoLibrary.OldestSupported,
            "the library tells its header's version: " + version);
        using (var scratch = new Scratch())
        {
            RecordASecondIntoMp4(scratch.File("take.mp4"));
            RecordLosslessAtNextTimes(scratch.File("take.recording"));
            RecordSoundAlone(scratch.File("sound.wav"));
            RecordPictureAtItsOwnTimes(scratch.File("variable.mkv"));
            RecordThroughAQueueAndCount(scratch.File("queued.mp4"));
            RecordWithAPauseAndChapters(scratch.File("paused.mp4"));
            RecordBesideAStreamAndSaveAReplay(scratch);
            RecordTransparentFfv1(scratch.File("alpha.mkv"));
            RecordTwoSoundTracks(scratch.File("tracks.mp4"));
            RecordWithTheFallbackOfAMissingGpu(scratch.File("fallback.mkv"));
            RefuseWhatTheRecorderCannotTake(scratch);
        }
    }

    // No NVIDIA encoder here: the recording is made with the fallback, the default software H.264,
    // and the statistics say so; without a fallback the start is refused.
    private static void RecordWithTheFallbackOfAMissingGpu(string clip)
    {
        RecorderSettings settings = PictureAndSound(clip);
        settings.Encoder = EncoderKind.H264Nvenc;
        settings.Width = settings.Height = 256;
        settings.AudioSampleRate = 0;
        using (var recorder = Recorder.Start(settings))
        {
            for (int i = 0; i < 5; ++i) recorder.RecordVideoFrame(new byte[256 * 256 * 4], Recorder.Next);
            Expect(recorder.GetStats().EncoderInUse == EncoderKind.H264, "the fallback encodes: " +
                   Describe(recorder.GetStats()));
            recorder.Finish(FinishLimit);
        }
        Expect(ProbeVideo(clip)["codec_name"] == "h264", "the file is H.264");
        settings.FallbackEncoder = null;
        var refused = Throws<RecorderRefusedException>(() => Recorder.Start(settings).Dispose(),
            "no fallback for a missing GPU");
        Expect(refused != null && refused.Refusal == Refusal.EncoderMissing &&
               refused.Message.Contains("encoderKind 1 cannot encode here"), "the encoder is missing, by its kind");
    }

    private static RecorderSettings PictureAndSound(string output)
    {
        return new RecorderSettings
        {
            FfmpegPath = Ffmpeg,
            OutputPath = output,
            Width = Width,
            Height = Height,
            FrameRateNumerator = 10,
            AudioSampleRate = 48000,
        };
    }

    // A second at 10 fps, frame i at i * 100 ms; the sound in chunks of 1024 sample frames at
    // their sample-accurate times, the last one short, through every kind of buffer.
    private static void RecordASecondIntoMp4(string clip)
    {
        RecorderSettings settings = PictureAndSound(clip);
        settings.VideoBitrateKbps = 500;
        settings.AudioBitrateKbps = 96;
        const int SampleFrames = 48000;
        const int Chunk = 1024;
        float[] tone = ToneOf(SampleFrames, 2);
        using (var recorder = Recorder.Start(settings))
        {
            int sent = 0;
            for (int i = 0; i < 10; ++i)
            {
                long frameTime = i * 100000L;
                byte[] frame = Pattern(i);
                switch (i % 3)
                {
                    case 0: recorder.RecordVideoFrame(frame, frameTime); break;
                    case 1: WithNativeCopy(frame, (pointer, length) => recorder.RecordVideoFrame(pointer, length, frameTime)); break;
#if TESSIVO_SPAN
                    default: recorder.RecordVideoFrame(new ReadOnlySpan<byte>(frame), frameTime); break;
#else
                    default: recorder.RecordVideoFrame(frame, frameTime); break;
#endif
                }
                // The sound up to the end of this frame.
                for (; sent < SampleFrames && sent * 10L < (i + 1) * 48000L; sent += Chunk)
                {
                    int frames = Math.Min(Chunk, SampleFrames - sent);
                    // Rounded up: the library reads a time as the sample frame it falls in.
                    long time = (sent * 1000000L + 47999) / 48000;
                    float[] chunk = new float[frames * 2];
                    Array.Copy(tone, sent * 2, chunk, 0, chunk.Length);
                    switch (sent / Chunk % 3)
                    {
                        case 0: recorder.RecordAudio(chunk, time); break;
                        case 1: WithNativeCopy(chunk, pointer => recorder.RecordAudio(pointer, frames, time)); break;
#if TESSIVO_SPAN
                        default: recorder.RecordAudio(new ReadOnlySpan<float>(tone, sent * 2, frames * 2), time); break;
#else
                        default: recorder.RecordAudio(tone.Skip(sent * 2).ToArray(), frames, time); break;
#endif
                    }
                }
            }
            recorder.Finish(FinishLimit);
        }
        Dictionary<string, string> picture = ProbeVideo(clip);
        Expect(picture["codec_name"] == "h264" && picture["width"] == "64" && picture["height"] == "48" &&
               picture["nb_read_frames"] == "10", "the recording has 10 frames of 64x48 H.264: " + Describe(picture));
        Dictionary<string, string> sound = Probe(clip, "a", "stream=codec_name,channels,sample_rate,duration");
        Expect(sound["codec_name"] == "aac" && sound["channels"] == "2" && sound["sample_rate"] == "48000" &&
               Math.Abs(Seconds(sound["duration"]) - 1.0) < 0.1,
            "the recording has a second of 48 kHz stereo AAC: " + Describe(sound));
    }

    // The recorder's FFV1 decodes to the colours written, opaque, so the picture shows that width,
    // height, codec, flip and the format's name crossed the struct; every time is Next, and the
    // sound is mono.
    private static void RecordLosslessAtNextTimes(string clip)
    {
        RecorderSettings settings = PictureAndSound(clip);
        settings.Encoder = EncoderKind.Ffv1;
        settings.Flip = Flip.Vertical;
        settings.OutputFormat = "matroska";
        settings.AudioChannels = 1;
        var expected = new List<byte>();
        using (var recorder = Recorder.Start(settings))
        {
            for (int i = 0; i < 4; ++i)
            {
                recorder.RecordVideoFrame(Pattern(i), Recorder.Next);
                expected.AddRange(Opaque(Mirrored(Pattern(i), Flip.Vertical)));
            }
            float[] tone = ToneOf(4800 * 3, 1);
            for (int i = 0; i < 3; ++i) recorder.RecordAudio(tone.Skip(i * 4800).Take(4800).ToArray(), Recorder.Next);
            recorder.Finish(FinishLimit);
        }
        Expect(Probe(clip, "v", "format=format_name")["format_name"].StartsWith("matroska"),
            "the output format given is the one written");
        Expect(Decode(clip).SequenceEqual(expected), "the frames decode to the colours written, flipped");
        Expect(Probe(clip, "a", "stream=channels")["channels"] == "1", "the sound is mono");
    }

    // No frame size: a recording of sound alone, in WAV, where every sample written is counted.
    private static void RecordSoundAlone(string output)
    {
        var settings = new RecorderSettings { FfmpegPath = Ffmpeg, OutputPath = output, AudioSampleRate = 48000 };
        using (var recorder = Recorder.Start(settings))
        {
            Expect(!recorder.HasVideo && recorder.HasAudio, "a recorder without a frame size has sound only");
            Throws<InvalidOperationException>(() => recorder.RecordVideoFrame(Pattern(0), 0), "a frame for sound alone");
            float[] tone = ToneOf(3000, 2);
            recorder.RecordAudio(tone, 1000, 0);
            recorder.RecordAudio(tone, 2000, Recorder.Next);
            recorder.RecordAudio(tone, 0, Recorder.Next);
            recorder.Finish(FinishLimit);
        }
        Dictionary<string, string> sound = Probe(output, "a", "stream=codec_name,channels,duration_ts");
        Expect(sound["codec_name"].StartsWith("pcm_") && sound["channels"] == "2" && sound["duration_ts"] == "3000",
            "the WAV holds the 3000 stereo sample frames written: " + Describe(sound));
    }

    // No frame rate: every frame keeps the time it was given, gaps and all, and Next is refused.
    private static void RecordPictureAtItsOwnTimes(string clip)
    {
        var settings = new RecorderSettings
        {
            FfmpegPath = Ffmpeg, OutputPath = clip, Encoder = EncoderKind.Ffv1, Width = Width, Height = Height,
        };
        using (var recorder = Recorder.Start(settings))
        {
            Throws<ArgumentOutOfRangeException>(() => recorder.RecordVideoFrame(Pattern(0), Recorder.Next),
                "Next without a frame rate");
            Throws<InvalidOperationException>(() => recorder.RecordAudio(new float[2], 0), "sound for a silent recording");
            foreach (long time in new[] { 0L, 100000L, 350000L }) recorder.RecordVideoFrame(Pattern((int)(time / 1000)), time);
            recorder.Finish(FinishLimit);
        }
        string times = RunText(options["ffprobe"], "-v error -select_streams v:0 -show_entries frame=pts_time " +
                                                   "-of csv=p=0 \"" + clip + "\"");
        double[] seconds = times.Split(new[] { '\n' }, StringSplitOptions.RemoveEmptyEntries).Select(Seconds).ToArray();
        Expect(seconds.Length == 3 && Math.Abs(seconds[1] - seconds[0] - 0.1) < 0.002 &&
               Math.Abs(seconds[2] - seconds[0] - 0.35) < 0.002,
            "three frames 100 ms and 350 ms after the first: " + times.Replace('\n', ' '));
    }

    // A queue of 4 that waits when full: every frame and sample written is counted and reaches the
    // file, and the figures stay readable after the stop, FFmpeg's own among them, until Dispose.
    private static void RecordThroughAQueueAndCount(string clip)
    {
        RecorderSettings settings = PictureAndSound(clip);
        settings.QueueFrames = 4;
        const int Frames = 20;
        const int SampleFramesPerFrame = 4800;
        Recorder disposed;
        using (var recorder = Recorder.Start(settings))
        {
            float[] tone = ToneOf(SampleFramesPerFrame, 2);
            for (int i = 0; i < Frames; ++i)
            {
                recorder.RecordVideoFrame(Pattern(i), i * 100000L);
                recorder.RecordAudio(tone, Recorder.Next);
            }
            RecorderStats during = recorder.GetStats();
            Expect(during.VideoFramesAccepted == Frames && during.VideoFramesDropped == 0 &&
                   during.AudioSampleFramesAccepted == Frames * SampleFramesPerFrame,
                "the figures count every frame and sample frame written: " + Describe(during));
            Expect(during.MaxQueuedFrames >= 1 && during.MaxQueuedFrames <= 4 && during.QueuedFrames <= 4,
                "the queue held between 1 and its 4 frames: " + Describe(during));

            Expect(recorder.Stop() && recorder.WaitForExit(FinishLimit), "FFmpeg finished the queued recording");
            RecorderStats after = recorder.GetStats();
            Expect(after.VideoFramesAccepted == Frames && after.QueuedFrames == 0,
                "nothing is left in the queue after the stop: " + Describe(after));
            // FFmpeg's last report, written as it exits, counts every frame of the file.
            Expect(after.EncodedFrames == Frames && after.EncoderSpeed > 0 && after.OutputBytes > 0,
                "FFmpeg's report gives its frames, speed and bytes once it has exited: " + Describe(after));
            Expect(after.EncoderInUse == settings.Encoder, "FFmpeg encodes with the kind asked for: " + Describe(after));
            disposed = recorder;
        }
        Throws<ObjectDisposedException>(() => disposed.GetStats(), "the figures of a disposed recorder");
        Expect(ProbeVideo(clip)["nb_read_frames"] == Frames.ToString(CultureInfo.InvariantCulture),
            "the file holds the " + Frames + " queued frames");
    }

    // Three seconds at 10 fps, the second paused: the file holds the first and the third, back to
    // back, and the figures count the paused frames dropped and none of their samples. The
    // settings' fourth layout reaches the library's checks; a chapter reaches the library.
    private static void RecordWithAPauseAndChapters(string clip)
    {
        RecorderSettings settings = PictureAndSound(clip);
        settings.IndexFirst = true;
        settings.SplitSeconds = 0;
        settings.SplitBytes = 0;
        const int SampleFramesPerFrame = 4800;
        string reason;
        RecorderSettings parts = PictureAndSound(clip);
        parts.SplitSeconds = 60;
        parts.SplitBytes = 1L << 40;
        Expect(parts.Check(out reason) == Refusal.None, "parts pass the checks: " + reason);
        Recorder stopped;
        using (var recorder = Recorder.Start(settings))
        {
            float[] tone = ToneOf(SampleFramesPerFrame, 2);
            for (int i = 0; i < 30; ++i)
            {
                if (i == 10) { recorder.Pause(true); recorder.Pause(true); }
                if (i == 20) recorder.Pause(false);
                recorder.RecordVideoFrame(Pattern(i), i * 100000L);
                recorder.RecordAudio(tone, i * 100000L);
            }
            recorder.AddChapter("Intro");
            recorder.AddChapter(null);
            Throws<ArgumentException>(() => recorder.AddChapter("a\0b"), "a chapter's name with a NUL");
            RecorderStats stats = recorder.GetStats();
            Expect(stats.VideoFramesAccepted == 20 && stats.VideoFramesDropped == 10 &&
                   stats.AudioSampleFramesAccepted == 20 * SampleFramesPerFrame && stats.PartIndex == 0,
                "the paused frames count dropped, their samples not at all: " + Describe(stats));
            recorder.Finish(FinishLimit);
            stopped = recorder;
            Throws<TessivoException>(() => stopped.Pause(false), "a resume after the finish");
        }
        Expect(ProbeVideo(clip)["nb_read_frames"] == "20", "the file holds the 20 frames not paused");
        Dictionary<string, string> sound = Probe(clip, "a", "stream=duration");
        Expect(Math.Abs(Seconds(sound["duration"]) - 2.0) < 0.1, "two seconds of sound: " + Describe(sound));
    }

    // Three seconds at 10 fps beside a stream that nobody answers, which ends alone; after the stop
    // the replay of a second holds the last keyframe interval (2 s) or less, from its keyframe.
    private static void RecordBesideAStreamAndSaveAReplay(Scratch scratch)
    {
        string clip = scratch.File("beside.mkv");
        string replay = scratch.File("replay.mp4");
        RecorderSettings settings = PictureAndSound(clip);
        settings.AudioSampleRate = 0;
        settings.AlsoStreamTo = "rtmp://127.0.0.1:1/live/nobody";
        settings.ReplaySeconds = 1;
        using (var recorder = Recorder.Start(settings))
        {
            for (int i = 0; i < 30; ++i) recorder.RecordVideoFrame(Pattern(i), Recorder.Next);
            Expect(recorder.Stop() && recorder.WaitForExit(FinishLimit), "FFmpeg finished beside the lost stream");
            Expect(recorder.SaveReplay(replay), "the replay is saved after the stop");
        }
        Expect(ProbeVideo(clip)["nb_read_frames"] == "30", "the file holds every frame");
        int kept = int.Parse(ProbeVideo(replay)["nb_read_frames"], CultureInfo.InvariantCulture);
        Expect(kept >= 10 && kept <= 20, "the replay holds from 1 to 2 seconds: " + kept + " frames");
        using (var plain = Recorder.Start(PictureAndSound(scratch.File("plain.mkv"))))
        {
            Throws<InvalidOperationException>(() => plain.SaveReplay(replay), "a replay of a recorder that keeps none");
        }
    }

    // Two sound tracks, each a stream of its own: the second from a thread of its own, half a
    // second late, with its own times; a track past the last is refused.
    private static void RecordTwoSoundTracks(string clip)
    {
        RecorderSettings settings = PictureAndSound(clip);
        settings.AudioTracks = 2;
        float[] tone = ToneOf(48000, 2);
        using (var recorder = Recorder.Start(settings))
        {
            Expect(recorder.AudioTracks == 2, "the recorder has the two tracks asked for");
            Throws<ArgumentOutOfRangeException>(() => recorder.RecordAudioTrack(2, tone, 0), "a third track of two");
            Exception failed = null;
            var second = new Thread(() =>
            {
                try
                {
                    recorder.RecordAudioTrack(1, tone, 24000, 500000);
                    WithNativeCopy(tone, pointer => recorder.RecordAudioTrack(1, pointer, 24000, Recorder.Next));
                }
                catch (Exception e)
                {
                    failed = e;
                }
            });
            second.Start();
            for (int i = 0; i < 10; ++i) recorder.RecordVideoFrame(Pattern(i), i * 100000L);
            recorder.RecordAudio(tone, 0);
            second.Join();
            Expect(failed == null, "the second track took its samples: " + failed);
            Throws<ArgumentOutOfRangeException>(() => recorder.RecordAudioTrack(1, tone, 500000),
                "the second track's samples at its own previous time");
            RecorderStats stats = recorder.GetStats();
            Expect(stats.AudioSampleFramesAccepted == 96000, "the figures count both tracks: " + Describe(stats));
            recorder.Finish(FinishLimit);
        }
        string types = RunText(options["ffprobe"], "-v error -show_entries stream=codec_type -of csv=p=0 \"" + clip + "\"");
        Expect(types.Replace("\r", "").Trim() == "video\naudio\naudio", "a video and two sound streams: " + types);
        string durations = RunText(options["ffprobe"], "-v error -select_streams a -show_entries stream=duration " +
                                                       "-of csv=p=0 \"" + clip + "\"");
        double[] seconds = durations.Split(new[] { '\n' }, StringSplitOptions.RemoveEmptyEntries).Select(Seconds).ToArray();
        Expect(seconds.Length == 2 && Math.Abs(seconds[0] - 1.0) < 0.1 && Math.Abs(seconds[1] - 1.5) < 0.1,
            "the first track lasts 1 s, the late one 1.5 s from the start: " + durations.Replace('\n', ' '));
    }

    private static string Describe(RecorderStats stats)
    {
        return string.Format(CultureInfo.InvariantCulture,
            "accepted={0} dropped={1} samples={2} queued={3} max={4} blocked={5} encoded={6} speed={7} " +
            "kind={8} bytes={9} part={10}",
            stats.VideoFramesAccepted, stats.VideoFramesDropped, stats.AudioSampleFramesAccepted,
            stats.QueuedFrames, stats.MaxQueuedFrames, stats.Blocked, stats.EncodedFrames, stats.EncoderSpeed,
            stats.EncoderInUse, stats.OutputBytes, stats.PartIndex);
    }

    // KeepAlpha reaches the library: FFV1 writes bgra, and every pixel's alpha decodes as written.
    private static void RecordTransparentFfv1(string clip)
    {
        RecorderSettings settings = PictureAndSound(clip);
        settings.Encoder = EncoderKind.Ffv1;
        settings.Flip = Flip.Horizontal;
        settings.KeepAlpha = true;
        var expected = new List<byte>();
        using (var recorder = Recorder.Start(settings))
        {
            for (int i = 0; i < 3; ++i)
            {
                recorder.RecordVideoFrame(Pattern(i), Recorder.Next);
                expected.AddRange(Mirrored(Pattern(i), Flip.Horizontal));
            }
            recorder.Finish(FinishLimit);
        }
        Expect(Probe(clip, "v", "stream=pix_fmt")["pix_fmt"] == "bgra", "FFV1 with its alpha is bgra");
        Expect(Decode(clip).SequenceEqual(expected), "the frames decode to the bytes written, alpha and all");
    }

    // TESSIVO_VERSION_MAJOR, _MINOR and _PATCH of tessivo.h.
    private static Version HeaderVersion()
    {
        string header = File.ReadAllText(options["header"]);
        Func<string, int> part = name => int.Parse(
            Regex.Match(header, @"#define TESSIVO_VERSION_" + name + @"\s+(\d+)").Groups[1].Value, CultureInfo.InvariantCulture);
        return new Version(part("MAJOR"), part("MINOR"), part("PATCH"));
    }

    private sealed class RefusedSettings
    {
        public string What;
        public Action<RecorderSettings> Change;
        public Refusal Refusal;
        public string Field;    // as the library's reason names it
        public string Setting;  // the RecorderSettings property it maps to
    }

    private static RefusedSettings Refused(string what, Action<RecorderSettings> change, Refusal refusal, string field,
        string setting)
    {
        return new RefusedSettings { What = what, Change = change, Refusal = refusal, Field = field, Setting = setting };
    }

    // The library's refusals come through as they are: the code, the reason naming the field, and
    // the property; Check tells the same without a start.
    private static void RefuseWhatTheRecorderCannotTake(Scratch scratch)
    {
        string clip = scratch.File("refusals.mkv");
        var refusals = new[]
        {
            Refused("no stream", s => { s.Width = 0; s.Height = 0; s.AudioSampleRate = 0; }, Refusal.Settings,
                "audioSampleRate", null),
            Refused("a width alone", s => s.Height = 0, Refusal.Settings, "height", null),
            Refused("a frame over 4 GiB", s => { s.Width = 65536; s.Height = 65536; }, Refusal.Settings, "4 GiB", null),
            Refused("three channels", s => s.AudioChannels = 3, Refusal.Settings, "audioChannels", "AudioChannels"),
            Refused("a rate over a zero denominator", s => s.FrameRateDenominator = 0, Refusal.Settings,
                "frameRateDen", "FrameRateNumerator"),
            Refused("a negative queue", s => s.QueueFrames = -1, Refusal.Settings, "queueFrames", "QueueFrames"),
            Refused("nine sound tracks", s => s.AudioTracks = 9, Refusal.Settings, "audioTracks", "AudioTracks"),
            Refused("alpha from H.264", s => s.KeepAlpha = true, Refusal.Settings, "keepAlpha", "KeepAlpha"),
            Refused("VP9's alpha into MP4", s => { s.KeepAlpha = true; s.Encoder = EncoderKind.Vp9; s.OutputFormat = "mp4"; },
                Refusal.Container, "keepAlpha", "OutputFormat"),
            Refused("a replay of VP9", s => { s.ReplaySeconds = 2; s.Encoder = EncoderKind.Vp9; }, Refusal.Container,
                "encoderKind", null),
            Refused("a quality past the best", s => s.Quality = 101, Refusal.Settings, "quality", "Quality"),
            Refused("a speed past the fastest", s => s.Speed = 11, Refusal.Settings, "speed", "Speed"),
            Refused("a filter among the encoder's options",
                s => s.EncoderOptions = new Dictionary<string, string> { { "vf", "hflip" } }, Refusal.Settings,
                "encoderOptions", "EncoderOptions"),
            Refused("alpha from RGB", s => { s.KeepAlpha = true; s.Encoder = EncoderKind.Ffv1; s.PixelFormat = PixelFormat.Rgb24; },
                Refusal.Settings, "keepAlpha", "KeepAlpha"),
            Refused("rows shorter than a row", s => { s.PixelFormat = PixelFormat.Bgr24; s.RowBytes = Width * 2; },
                Refusal.Settings, "rowBytes", "RowBytes"),
        };
        foreach (RefusedSettings bad in refusals)
        {
            RecorderSettings settings = PictureAndSound(clip);
            bad.Change(settings);
            string reason;
            Refusal checkedRefusal = settings.Check(out reason);
            var refused = Throws<RecorderRefusedException>(() => Recorder.Start(settings).Dispose(), bad.What);
            if (refused == null) continue;
            Expect(refused.Refusal == bad.Refusal && refused.Message.Contains(bad.Field) &&
                   (bad.Setting == null || refused.Setting == bad.Setting),
                bad.What + ": " + refused.Refusal + ", " + refused.Setting + ", \"" + refused.Message + "\"");
            Expect(checkedRefusal == refused.Refusal && reason == refused.Message,
                bad.What + ": the check tells " + checkedRefusal + ", \"" + reason + "\"");
        }
        Expect(!File.Exists(clip), "no refused start made a file");
        string none;
        Expect(PictureAndSound(clip).Check(out none) == Refusal.None && none == "", "good settings pass the check");
        Throws<ArgumentNullException>(() => Recorder.Start(null), "a recorder without settings");
        RecorderSettings nul = PictureAndSound(clip);
        nul.OutputFormat = "mat\0roska";
        Throws<ArgumentException>(() => Recorder.Start(nul), "a NUL in the format");

        // Refused writes leave the recording going: the file has the frames that were taken.
        RecorderSettings lossless = PictureAndSound(clip);
        lossless.Encoder = EncoderKind.Ffv1;
        using (var recorder = Recorder.Start(lossless))
        {
            byte[] frame = Pattern(0);
            var wrongWrites = new Dictionary<string, Action>
            {
                { "a short frame", () => recorder.RecordVideoFrame(new byte[frame.Length - 1], 0) },
                { "a pointer to a short frame", () => WithNativeCopy(frame, (p, length) => recorder.RecordVideoFrame(p, length - 4, 0)) },
#if TESSIVO_SPAN
                { "a long span", () => recorder.RecordVideoFrame(new ReadOnlySpan<byte>(new byte[frame.Length + 4]), 0) },
                { "a span of half a stereo frame", () => recorder.RecordAudio(new ReadOnlySpan<float>(new float[3]), 0) },
#endif
                { "half a stereo sample frame", () => recorder.RecordAudio(new float[3], 0) },
                { "more sample frames than the array holds", () => recorder.RecordAudio(new float[8], 5, 0) },
                { "a negative count", () => recorder.RecordAudio(new float[8], -1, 0) },
            };
            foreach (KeyValuePair<string, Action> write in wrongWrites) Throws<ArgumentException>(write.Value, write.Key);
            Throws<ArgumentNullException>(() => recorder.RecordVideoFrame((byte[])null, 0), "a null frame");
            Throws<ArgumentNullException>(() => recorder.RecordAudio(IntPtr.Zero, 1, 0), "null samples");

            recorder.RecordVideoFrame(Pattern(1), 0);
            recorder.RecordVideoFrame(Pattern(2), 100000);
            Throws<ArgumentOutOfRangeException>(() => recorder.RecordVideoFrame(Pattern(9), 100000), "a frame at the same time");
            Throws<ArgumentOutOfRangeException>(() => recorder.RecordVideoFrame(Pattern(9), 50000), "a frame back in time");
            recorder.RecordVideoFrame(Pattern(3), Recorder.Next);  // 200 ms
            // The time Next gave the last frame: only the library knows it.
            var refused = Throws<TessivoException>(() => recorder.RecordVideoFrame(Pattern(9), 200000),
                "a frame at the time Next gave the previous one");
            Expect(refused != null && refused.Message.Contains("not later"), "the refusal names the time as a reason");
            recorder.RecordVideoFrame(Pattern(4), 300000);

            recorder.RecordAudio(new float[2048], 0);
            Throws<ArgumentOutOfRangeException>(() => recorder.RecordAudio(new float[2048], 0), "samples at the same time");
            recorder.Finish(FinishLimit);
        }
        Expect(Decode(clip).SequenceEqual(new[] { 1, 2, 3, 4 }.SelectMany(i => Opaque(Pattern(i)))),
            "the taken frames alone were recorded");

        // A program the system cannot run, and a folder that is not there: refused at the start.
        RecorderSettings missing = PictureAndSound(clip);
        missing.FfmpegPath = scratch.File("no-such-ffmpeg");
        var notStarted = Throws<RecorderRefusedException>(() => Recorder.Start(missing).Dispose(), "a missing FFmpeg");
        Expect(notStarted != null && notStarted.Refusal == Refusal.FFmpegNotStarted &&
               notStarted.Message.Contains(missing.FfmpegPath), "a missing FFmpeg is not started, by its path");
        RecorderSettings nowhere = PictureAndSound(scratch.File("no-such-folder/take.mkv"));
        var noFolder = Throws<RecorderRefusedException>(() => Recorder.Start(nowhere).Dispose(), "a missing folder");
        Expect(noFolder != null && noFolder.Refusal == Refusal.Output, "a missing folder is refused as the output");
    }

    // A 440 Hz sine at 48 kHz, the same in every channel.
    private static float[] ToneOf(int sampleFrames, int channels)
    {
        var samples = new float[sampleFrames * channels];
        for (int i = 0; i < samples.Length; ++i)
            samples[i] = 0.25f * (float)Math.Sin(2 * Math.PI * 440 * (i / channels) / 48000.0);
        return samples;
    }

    private static void WithNativeCopy(float[] samples, Action<IntPtr> use)
    {
        IntPtr memory = Marshal.AllocHGlobal(samples.Length * sizeof(float));
        try
        {
            Marshal.Copy(samples, 0, memory, samples.Length);
            use(memory);
        }
        finally
        {
            Marshal.FreeHGlobal(memory);
        }
    }

    private static double Seconds(string text)
    {
        double seconds;
        return double.TryParse(text.Trim(), NumberStyles.Float, CultureInfo.InvariantCulture, out seconds) ? seconds : double.NaN;
    }

    // ---- Pictures: every pixel format, the frame's size for it, borrowed frames, quality ----------

    private static void Pictures()
    {
        using (var scratch = new Scratch())
        {
            RecordRedInEveryFormat(scratch);
            RefuseFramesOfAnotherFormatsSize(scratch.File("sizes.mkv"));
            RecordBorrowedFrames(scratch.File("borrowed.mkv"));
            DisposeTheRecorderWhileAFrameIsLent(scratch.File("lent.mkv"));
            PassQualitySpeedAndOptions(scratch);
        }
    }

    private static readonly byte[] Red = { 255, 0, 0 };

    // A red frame of each format decodes red; the packed ones through every kind of buffer.
    private static void RecordRedInEveryFormat(Scratch scratch)
    {
        int chroma = (Width / 2) * (Height / 2);
        var formats = new Dictionary<PixelFormat, byte[]>
        {
            { PixelFormat.Rgba, Filled(Width * Height, 255, 0, 0, 255) },
            { PixelFormat.Bgra, Filled(Width * Height, 0, 0, 255, 255) },
            { PixelFormat.Rgb24, Filled(Width * Height, 255, 0, 0) },
            { PixelFormat.Bgr24, Filled(Width * Height, 0, 0, 255) },
            // BT.601 limited range: red is Y 81, U 90, V 240.
            { PixelFormat.I420, Filled(Width * Height, 81).Concat(Filled(chroma, 90)).Concat(Filled(chroma, 240)).ToArray() },
            { PixelFormat.Nv12, Filled(Width * Height, 81).Concat(Filled(chroma, 90, 240)).ToArray() },
        };
        foreach (KeyValuePair<PixelFormat, byte[]> format in formats)
        {
            string clip = scratch.File(format.Key + ".mkv");
            RecorderSettings settings = PictureAndSound(clip);
            settings.AudioSampleRate = 0;
            settings.PixelFormat = format.Key;
            using (var recorder = Recorder.Start(settings))
            {
                Expect(recorder.PixelFormat == format.Key && recorder.FrameBytes == format.Value.Length,
                    format.Key + " frames are " + format.Value.Length + " bytes: " + recorder.FrameBytes);
                recorder.RecordVideoFrame(format.Value, Recorder.Next);
                WithNativeCopy(format.Value, (pointer, length) => recorder.RecordVideoFrame(pointer, length, Recorder.Next));
#if TESSIVO_SPAN
                recorder.RecordVideoFrame(new Span<byte>(format.Value), Recorder.Next);
#endif
                recorder.Finish(FinishLimit);
            }
            ExpectColour(clip, Red, format.Key + " decodes red");
        }

        // Rows wider than the frame: the left half of an image twice as wide.
        string wide = scratch.File("wide.mkv");
        RecorderSettings rows = PictureAndSound(wide);
        rows.AudioSampleRate = 0;
        rows.PixelFormat = PixelFormat.Rgb24;
        rows.RowBytes = Width * 6;
        byte[] image = new byte[Width * 6 * Height];
        for (int y = 0; y < Height; ++y) Array.Copy(Filled(Width, 255, 0, 0), 0, image, y * Width * 6, Width * 3);
        using (var recorder = Recorder.Start(rows))
        {
            recorder.RecordVideoFrame(image, Recorder.Next);
            recorder.Finish(FinishLimit);
        }
        ExpectColour(wide, Red, "an RGB24 frame of rows twice as long decodes red");
    }

    private static byte[] Filled(int pixels, params byte[] pixel)
    {
        var bytes = new byte[pixels * pixel.Length];
        for (int i = 0; i < bytes.Length; ++i) bytes[i] = pixel[i % pixel.Length];
        return bytes;
    }

    // Every decoded pixel within a few steps of the colour.
    private static void ExpectColour(string clip, byte[] rgb, string what)
    {
        byte[] decoded = RunBytes(Ffmpeg, "-v error -i \"" + clip + "\" -f rawvideo -pix_fmt rgb24 -");
        int worst = 0;
        for (int i = 0; i < decoded.Length; ++i) worst = Math.Max(worst, Math.Abs(decoded[i] - rgb[i % 3]));
        Expect(decoded.Length > 0 && decoded.Length % (Width * Height * 3) == 0 && worst <= 8,
            what + ": " + decoded.Length + " bytes, " + worst + " steps off at worst");
    }

    private static void RefuseFramesOfAnotherFormatsSize(string clip)
    {
        RecorderSettings settings = PictureAndSound(clip);
        settings.AudioSampleRate = 0;
        settings.PixelFormat = PixelFormat.Rgb24;
        using (var recorder = Recorder.Start(settings))
        {
            var wrong = Throws<ArgumentException>(() => recorder.RecordVideoFrame(new byte[Width * Height * 4], 0),
                "an RGBA frame for RGB24");
            Expect(wrong != null && wrong.Message.Contains("frame of 64x48 Rgb24 must be exactly " + Width * Height * 3 +
                                                           " bytes; this one has " + Width * Height * 4),
                "the refusal names the format and its size: " + (wrong == null ? "" : wrong.Message));
#if TESSIVO_SPAN
            Throws<ArgumentException>(() => recorder.RecordVideoFrame(new Span<byte>(new byte[Width * Height]), 0),
                "a grey span for RGB24");
#endif
            recorder.RecordVideoFrame(new byte[Width * Height * 3], 0);
            recorder.Finish(FinishLimit);
        }
        Expect(ProbeVideo(clip)["nb_read_frames"] == "1", "the frame of the right size alone was recorded");
    }

    // Frames filled in the recorder's own buffers decode to the bytes written (FFV1 keeps RGB);
    // a frame disposed of unsent records nothing, and a lent frame's buffer is gone after Submit.
    private static void RecordBorrowedFrames(string clip)
    {
        RecorderSettings settings = PictureAndSound(clip);
        settings.AudioSampleRate = 0;
        settings.Encoder = EncoderKind.Ffv1;
        settings.QueueFrames = 2;
        var expected = new List<byte>();
        using (var recorder = Recorder.Start(settings))
        {
            for (int i = 0; i < 5; ++i)
            {
                byte[] frame = Opaque(Pattern(i));
                using (BorrowedFrame lent = recorder.BorrowFrame())
                {
                    Expect(lent != null && lent.Length == recorder.FrameBytes, "a waiting queue lends a whole frame");
                    Throws<InvalidOperationException>(() => recorder.BorrowFrame(), "a second frame while one is lent");
                    if (i == 2)
                    {
                        Marshal.Copy(Pattern(99), 0, lent.Address, frame.Length);
                        continue;  // disposed of unsent
                    }
#if TESSIVO_SPAN
                    frame.AsSpan().CopyTo(lent.Pixels);
#else
                    Marshal.Copy(frame, 0, lent.Address, frame.Length);
#endif
                    // Times without a gap, which the decoder would fill.
                    lent.Submit(expected.Count / frame.Length * 100000L);
                    Throws<ObjectDisposedException>(() => { IntPtr gone = lent.Address; }, "a submitted frame's buffer");
#if TESSIVO_SPAN
                    Throws<ObjectDisposedException>(() => lent.Pixels.Fill(0), "a submitted frame's pixels");
#endif
                }
                expected.AddRange(frame);
            }
            using (BorrowedFrame late = recorder.BorrowFrame())
            {
                Throws<ArgumentOutOfRangeException>(() => late.Submit(100000), "a borrowed frame back in time");
                Expect(!late.IsLent, "a refused submit hands the buffer back");
            }
            Expect(recorder.GetStats().VideoFramesAccepted == 4, "four frames were taken: " + Describe(recorder.GetStats()));
            recorder.Finish(FinishLimit);
        }
        byte[] decoded = Decode(clip);
        Expect(decoded.SequenceEqual(expected), "the borrowed frames decode to the bytes drawn: " + decoded.Length /
               (Width * Height * 4) + " frames of " + expected.Count / (Width * Height * 4) + ", the first wrong byte " +
               Enumerable.Range(0, Math.Min(decoded.Length, expected.Count)).FirstOrDefault(i => decoded[i] != expected[i]));

        RecorderSettings unqueued = PictureAndSound(clip);
        using (var recorder = Recorder.Start(unqueued))
        {
            Throws<InvalidOperationException>(() => recorder.BorrowFrame(), "a borrowed frame without a queue");
        }
    }

    // The recorder's buffers stay while a frame is lent: its clean waits for the frame's end.
    private static void DisposeTheRecorderWhileAFrameIsLent(string clip)
    {
        RecorderSettings settings = PictureAndSound(clip);
        settings.AudioSampleRate = 0;
        settings.QueueFrames = 1;
        var recorder = Recorder.Start(settings);
        recorder.RecordVideoFrame(Pattern(0), Recorder.Next);
        BorrowedFrame lent = recorder.BorrowFrame();
        recorder.Dispose();
        Expect(recorder.IsDisposed, "the recorder is disposed of");
        Marshal.Copy(Pattern(1), 0, lent.Address, Width * Height * 4);
        Throws<ObjectDisposedException>(() => lent.Submit(Recorder.Next), "a submit to a disposed recorder");
        lent.Dispose();
        Expect(!lent.IsLent, "the frame is given back");
    }

    private static void PassQualitySpeedAndOptions(Scratch scratch)
    {
        var random = new Random(5);
        byte[][] noise = Enumerable.Range(0, 10).Select(_ =>
        {
            var frame = new byte[Width * Height * 4];
            random.NextBytes(frame);
            return frame;
        }).ToArray();
        var sizes = new Dictionary<int, long>();
        foreach (int quality in new[] { 1, 100 })
        {
            string clip = scratch.File("quality" + quality + ".mkv");
            RecorderSettings settings = PictureAndSound(clip);
            settings.AudioSampleRate = 0;
            settings.Quality = quality;
            using (var recorder = Recorder.Start(settings))
            {
                foreach (byte[] frame in noise) recorder.RecordVideoFrame(frame, Recorder.Next);
                recorder.Finish(FinishLimit);
            }
            sizes[quality] = new FileInfo(clip).Length;
        }
        Expect(sizes[1] * 4 < sizes[100], "quality 1 is a fraction of quality 100: " + sizes[1] + " and " + sizes[100] + " bytes");

        string fast = scratch.File("fast.mp4");
        RecorderSettings options = PictureAndSound(fast);
        options.AudioSampleRate = 0;
        options.Speed = 10;
        options.EncoderOptions = new List<KeyValuePair<string, string>> { new KeyValuePair<string, string>("profile", "baseline") };
        using (var recorder = Recorder.Start(options))
        {
            foreach (byte[] frame in noise) recorder.RecordVideoFrame(frame, Recorder.Next);
            recorder.Finish(FinishLimit);
        }
        Dictionary<string, string> video = Probe(fast, "v", "stream=profile,nb_read_frames", "-count_frames");
        Expect(video["profile"] == "Constrained Baseline" && video["nb_read_frames"] == "10",
            "the fastest speed records every frame in the profile asked for: " + Describe(video));
        options.EncoderOptions = new Dictionary<string, string> { { "profile", null } };
        Throws<ArgumentException>(() => Recorder.Start(options), "an encoder option without a value");
    }

    // ---- The relay and the restream, into files ------------------------------------------------

    private static void Relay()
    {
        using (var scratch = new Scratch())
        {
            string source = scratch.File("source.flv");
            using (var recorder = VideoRecorder.Stream(Ffmpeg, source, Width, Height, 10))
            {
                recorder.WriteFrames(Pattern(0), 5);
                recorder.Finish(FinishLimit);
            }
            string relayed = scratch.File("relayed.flv");
            using (var relay = LiveRelay.Start(Ffmpeg, relayed))
            {
                relay.SendFile(source);
                relay.Finish(FinishLimit);
            }
            Expect(ProbeVideo(relayed)["nb_read_frames"] == "5", "the relay passes the 5 frames on");

            string restreamed = scratch.File("restreamed.flv");
            Jobs.Restream(Ffmpeg, restreamed, source);
            Expect(ProbeVideo(restreamed)["nb_read_frames"] == "5", "the restream passes the 5 frames on");
        }
    }

    // ---- Errors: checks before native calls, refused writes, Dispose ------------------------------

    private static void Errors()
    {
        using (var scratch = new Scratch())
        {
            string clip = scratch.File("checked.mkv");
            using (var recorder = VideoRecorder.Record(Ffmpeg, clip, Width, Height, 10, EncoderKind.Ffv1))
            {
                byte[] frame = Pattern(0);
                var wrongSizes = new Action[]
                {
                    () => recorder.WriteFrame(new byte[frame.Length - 1]),
                    () => recorder.WriteFrame(new byte[frame.Length + 4]),
#if TESSIVO_SPAN
                    () => recorder.WriteFrame(new ReadOnlySpan<byte>(frame, 0, frame.Length - 4)),
#endif
                    () => recorder.WriteFrames(new byte[0], 1),
                    () => WithNativeCopy(frame, (pointer, length) => recorder.WriteFrame(pointer, length - 1)),
                };
                foreach (Action write in wrongSizes) Throws<ArgumentException>(write, "a frame of the wrong size");
                Throws<ArgumentNullException>(() => recorder.WriteFrame((byte[])null), "a null frame");
                Throws<ArgumentNullException>(() => recorder.WriteFrame(IntPtr.Zero, frame.Length), "a null pointer");
                Throws<ArgumentOutOfRangeException>(() => recorder.WriteFrames(frame, -1), "a negative count");
                recorder.WriteFrame(frame);
                recorder.Finish(FinishLimit);
            }
            Expect(Decode(clip).SequenceEqual(Pattern(0)), "only the one right frame reached FFmpeg");

            using (var recorder = AudioRecorder.Record(Ffmpeg, scratch.File("checked.wav"), 48000))
            {
                Throws<ArgumentException>(() => recorder.WriteChunk(new byte[AudioRecorder.ChunkBytes - 1]), "a short chunk");
                Throws<ArgumentException>(() => recorder.WriteChunk(new float[AudioRecorder.ChunkSamples + 1]), "a long chunk");
            }

            var badStarts = new Action[]
            {
                () => VideoRecorder.Record(Ffmpeg, clip, 0, Height, 10),
                () => VideoRecorder.Record(Ffmpeg, clip, Width, Height, -1),
                () => VideoRecorder.Record(Ffmpeg, clip, 65536, 65536, 10),
                () => AudioRecorder.Record(Ffmpeg, clip, -1),
                () => Jobs.ExtractFrame(Ffmpeg, clip, clip, -1, Width, Height),
            };
            foreach (Action start in badStarts) Throws<ArgumentOutOfRangeException>(start, "a start with a bad number");
            Throws<ArgumentNullException>(() => VideoRecorder.Record(null, clip, Width, Height, 10), "no FFmpeg path");
            Throws<ArgumentException>(() => LiveRelay.Start(Ffmpeg, ""), "an empty address");
            Throws<ArgumentException>(() => VideoRecorder.Record(Ffmpeg, "a\0b.mp4", Width, Height, 10), "a NUL in a path");

            // Dispose twice; the wrapper is then closed to every call.
            var disposed = VideoRecorder.Record(Ffmpeg, scratch.File("disposed.mkv"), Width, Height, 10, EncoderKind.Ffv1);
            disposed.WriteFrame(Pattern(0));
            disposed.Dispose();
            disposed.Dispose();
            Expect(disposed.IsDisposed, "a disposed recorder says so");
            Throws<ObjectDisposedException>(() => disposed.WriteFrame(Pattern(0)), "a write after Dispose");
            Throws<ObjectDisposedException>(() => disposed.Stop(), "a stop after Dispose");

            // An FFmpeg that never started: the first write is refused, with nothing to say.
            using (var recorder = VideoRecorder.Record(scratch.File("no-such-ffmpeg"), clip, Width, Height, 10))
            {
                var refused = Throws<TessivoException>(() => recorder.WriteFrame(Pattern(0)),
                    "a write to an FFmpeg that never started");
                Expect(refused != null && refused.FFmpegMessages == "", "no messages from an FFmpeg that never ran");
                Expect(!recorder.WaitForExit(0), "an FFmpeg that never started did not exit well");
            }

            // An FFmpeg that exits at once: writes are refused once it is gone, with its reason.
            string unwritable = Path.Combine(scratch.File("missing-folder"), "out.mp4");
            using (var recorder = VideoRecorder.Record(Ffmpeg, unwritable, Width, Height, 10))
            {
                TessivoException refused = null;
                byte[] frame = Pattern(0);
                for (int i = 0; i < 100000 && refused == null; ++i)
                {
                    try { recorder.WriteFrame(frame); }
                    catch (TessivoException e) { refused = e; }
                }
                Expect(refused != null && refused.FFmpegMessages.Contains("No such file or directory"),
                    "the refused write carries FFmpeg's reason: " + (refused == null ? "no refusal" : refused.FFmpegMessages));
                Expect(refused != null && refused.Message.Contains(refused.FFmpegMessages.Trim()),
                    "the message includes FFmpeg's reason");
                Throws<TessivoException>(() => recorder.Finish(FinishLimit), "finishing an FFmpeg that failed");
            }

            var failedJob = Throws<TessivoException>(
                () => Jobs.ExtractFrame(Ffmpeg, scratch.File("still.png"), scratch.File("missing.mp4"), 0, 8, 8),
                "a job whose FFmpeg failed");
            Expect(failedJob != null && failedJob.FFmpegMessages.Contains("missing.mp4"),
                "the failed job carries FFmpeg's messages");
        }
    }

    // ---- The stop ladder: which rung ended FFmpeg -----------------------------------------------

    // An FFmpeg that finishes by itself, and one that waits for ever on a server that took its
    // connection and never answers, until it is asked to stop.
    private static void FinishRungs()
    {
        using (var scratch = new Scratch())
        {
            string clip = scratch.File("finished.mkv");
            using (var recorder = Recorder.Start(PictureAndSound(clip)))
            {
                for (int i = 0; i < 3; ++i) recorder.RecordVideoFrame(Pattern(i), Recorder.Next);
                FinishResult finished = recorder.FinishWithin(FinishLimit);
                Expect(finished == FinishResult.Complete, "a recording that ends by itself is complete: " + finished);
                Expect(recorder.FinishWithin(TimeSpan.Zero) == FinishResult.Complete, "a second finish says the same");
            }
            Expect(ProbeVideo(clip)["nb_read_frames"] == "3", "the finished recording has its 3 frames");

            var silent = new System.Net.Sockets.TcpListener(System.Net.IPAddress.Loopback, 0);
            silent.Start();
            int port = ((System.Net.IPEndPoint)silent.LocalEndpoint).Port;
            RecorderSettings stream = PictureAndSound("rtmp://127.0.0.1:" + port + "/live/tessivo");
            stream.AudioSampleRate = 0;
            using (var recorder = Recorder.Start(stream))
            {
                // FFmpeg opens its output once it has a frame to encode.
                var waited = Stopwatch.StartNew();
                for (int i = 0; !silent.Pending() && waited.Elapsed < FinishLimit; ++i)
                {
                    recorder.RecordVideoFrame(Pattern(i), Recorder.Next);
                    Thread.Sleep(10);
                }
                Expect(silent.Pending(), "FFmpeg connects to the server");
                FinishResult asked = recorder.FinishWithin(TimeSpan.Zero);
                Expect(asked == FinishResult.Stopped, "an FFmpeg waiting on a silent server is stopped when asked: " + asked);
                Disposed(recorder, r => r.FinishWithin(TimeSpan.Zero));
            }
            silent.Stop();
        }
    }

    private static void Disposed(Recorder recorder, Action<Recorder> call)
    {
        recorder.Dispose();
        Throws<ObjectDisposedException>(() => call(recorder), "a finish after Dispose");
    }

    // ---- A library older than the binding: refused by its version, at every way in ----------------

    private static void OlderLibrary()
    {
        bool told = options["older"] == "told";
        string expected = "The Tessivo library " +
                          (told ? "is version 0.3.9" : "is older than 0.4.0 (it has no Tessivo_GetVersion)") +
                          "; this binding needs Tessivo 0.4.0 or newer.";
        if (told) Expect(TessivoLibrary.Version == new Version(0, 3, 9), "the stand-in tells 0.3.9");
        var ways = new Dictionary<string, Action>
        {
            { "the version's check", TessivoLibrary.RequireSupported },
            { "a recorder", () => Recorder.Start(PictureAndSound("never.mkv")) },
            { "a settings check", () => { string reason; PictureAndSound("never.mkv").Check(out reason); } },
            { "a video recorder", () => VideoRecorder.Record(Ffmpeg, "never.mkv", Width, Height, 10) },
            { "the FFmpeg search", () => FFmpegProgram.Find() },
            { "the check again", TessivoLibrary.RequireSupported },
        };
        foreach (KeyValuePair<string, Action> way in ways)
        {
            var refused = Throws<LibraryVersionException>(way.Value, way.Key);
            Expect(refused == null || (refused.Message == expected && refused.OldestSupported == new Version(0, 4, 0) &&
                                       (told ? refused.LibraryVersion == new Version(0, 3, 9) : refused.LibraryVersion == null)),
                way.Key + ": " + (refused == null ? "" : refused.Message));
        }
        if (!told) Throws<LibraryVersionException>(() => { Version unknown = TessivoLibrary.Version; }, "the version untold");
    }

    // ---- A host runtime that starts children of its own ------------------------------------------

    // Mono starts children for System.Diagnostics.Process and reaps them on SIGCHLD; the
    // library's children and their exit codes must survive that in either order.
    private static void HostChildren()
    {
        using (var scratch = new Scratch())
        {
            for (int round = 0; round < 3; ++round)
            {
                string clip = scratch.File("clip" + round + ".mp4");
                using (var recorder = VideoRecorder.Record(Ffmpeg, clip, Width, Height, 10))
                {
                    RunText(options["ffprobe"], "-version");
                    recorder.WriteFrames(Pattern(round), 5);
                    recorder.Stop();
                    // A child of the runtime's exits while FFmpeg finishes.
                    RunText(options["ffprobe"], "-version");
                    Expect(recorder.WaitForExit(FinishLimit), "round " + round + ": FFmpeg's exit code 0 is seen");
                }
                Expect(ProbeVideo(clip)["nb_read_frames"] == "5", "round " + round + ": the clip is whole");
                Jobs.ExtractFrame(Ffmpeg, scratch.File("still" + round + ".png"), clip, 0, 16, 16);
            }
        }
    }

    // ---- Helpers ----------------------------------------------------------------------------------

    private sealed class Scratch : IDisposable
    {
        public Scratch()
        {
            Path = System.IO.Path.Combine(System.IO.Path.GetTempPath(), "tessivo-cs-" + Guid.NewGuid().ToString("N"));
            Directory.CreateDirectory(Path);
        }

        public string Path { get; private set; }
        public string File(string name) { return System.IO.Path.Combine(Path, name); }
        public void Dispose() { Directory.Delete(Path, true); }
    }

    private static Dictionary<string, string> ProbeVideo(string path)
    {
        return Probe(path, "v", "stream=codec_name,width,height,nb_read_frames", "-count_frames");
    }

    private static Dictionary<string, string> Probe(string path, string streams, string entries, string extra = "")
    {
        string text = RunText(options["ffprobe"], "-v error " + extra + " -select_streams " + streams + ":0 -show_entries " +
                                                  entries + " -of default=noprint_wrappers=1 \"" + path + "\"");
        var values = new Dictionary<string, string>();
        foreach (string line in text.Split('\n'))
        {
            string[] pair = line.Trim().Split(new[] { '=' }, 2);
            if (pair.Length == 2) values[pair[0]] = pair[1];
        }
        foreach (string key in entries.Substring(entries.IndexOf('=') + 1).Split(','))
            if (!values.ContainsKey(key)) values[key] = "(none)";
        return values;
    }

    private static string Describe(Dictionary<string, string> values)
    {
        return string.Join(" ", values.Select(p => p.Key + "=" + p.Value).ToArray());
    }

    private static string RunText(string program, string arguments)
    {
        return Encoding.UTF8.GetString(RunBytes(program, arguments));
    }

    private static byte[] RunBytes(string program, string arguments)
    {
        var start = new ProcessStartInfo(program, arguments)
        {
            UseShellExecute = false,
            RedirectStandardOutput = true,
            RedirectStandardInput = true,
        };
        using (Process process = Process.Start(start))
        using (var output = new MemoryStream())
        {
            process.StandardInput.Close();
            process.StandardOutput.BaseStream.CopyTo(output);
            process.WaitForExit();
            if (process.ExitCode != 0) Fail(program + " " + arguments + " exited with " + process.ExitCode);
            return output.ToArray();
        }
    }

    private static T Throws<T>(Action action, string what) where T : Exception
    {
        try
        {
            action();
        }
        catch (T e)
        {
            return e;
        }
        catch (Exception e)
        {
            Fail(what + ": threw " + e.GetType().Name + " instead of " + typeof(T).Name + ": " + e.Message);
            return null;
        }
        Fail(what + ": no " + typeof(T).Name);
        return null;
    }

    private static void Expect(bool condition, string what)
    {
        if (!condition) Fail(what);
    }

    private static void Fail(string what)
    {
        ++failures;
        Console.Error.WriteLine("FAILED: " + what);
    }
}
