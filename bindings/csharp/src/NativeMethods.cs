// P/Invoke declarations of every function the native library exports, in the order of
// tessivo.h. They are the ABI as it is: a session is an IntPtr, an int is int32_t, a bool is one
// byte, a string is a NUL-terminated UTF-8 byte array (make one with Utf8), a buffer is an IntPtr
// or a managed array, which the runtime pins for the call without copying it. An int64_t is a
// long, and the recorder's settings and statistics are structs passed by reference.
using System;
using System.Runtime.InteropServices;
using System.Text;

namespace Tessivo
{
    public static partial class NativeMethods
    {
        // Resolves to Tessivo.dll on Windows and libtessivo.so on Linux (see README.md).
        public const string LibraryName = "tessivo";

        // Size of every audio chunk: 1024 stereo sample frames of 32-bit floats.
        public const int AudioChunkBytes = 8192;

        // A string as the library reads it: UTF-8 with a terminating NUL. Null becomes the empty
        // string, which the library reads as "no value".
        public static byte[] Utf8(string value)
        {
            if (value == null) return new byte[1];
            if (value.IndexOf('\0') >= 0)
                throw new ArgumentException("A string passed to Tessivo cannot hold a NUL character.");
            byte[] bytes = new byte[Encoding.UTF8.GetByteCount(value) + 1];
            Encoding.UTF8.GetBytes(value, 0, value.Length, bytes, 0);
            return bytes;
        }

        // The NUL-terminated UTF-8 text the library wrote into a buffer.
        public static string FromUtf8(byte[] buffer)
        {
            int length = Array.IndexOf(buffer, (byte)0);
            return Encoding.UTF8.GetString(buffer, 0, length < 0 ? buffer.Length : length);
        }

        // ---- Video capture --------------------------------------------------------------------

        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern IntPtr Tessivo_StartVodCapture(int encoderKind, int width, int height,
            int videoBitrateKbps, int frameRate, [MarshalAs(UnmanagedType.U1)] bool flipVertical,
            [MarshalAs(UnmanagedType.U1)] bool flipHorizontal, int auxValue1, int auxValue2,
            byte[] outputPath, byte[] executablePath);

        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        [return: MarshalAs(UnmanagedType.U1)]
        public static extern bool Tessivo_CaptureVodFrame(IntPtr session, byte[] frame);
        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        [return: MarshalAs(UnmanagedType.U1)]
        public static extern bool Tessivo_CaptureVodFrame(IntPtr session, IntPtr frame);

        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        [return: MarshalAs(UnmanagedType.U1)]
        public static extern bool Tessivo_CaptureLiveFrame(IntPtr session, byte[] frame);
        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        [return: MarshalAs(UnmanagedType.U1)]
        public static extern bool Tessivo_CaptureLiveFrame(IntPtr session, IntPtr frame);

        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        [return: MarshalAs(UnmanagedType.U1)]
        public static extern bool Tessivo_StreamVodFrame(IntPtr session, byte[] frame);
        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        [return: MarshalAs(UnmanagedType.U1)]
        public static extern bool Tessivo_StreamVodFrame(IntPtr session, IntPtr frame);

        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        [return: MarshalAs(UnmanagedType.U1)]
        public static extern bool Tessivo_CaptureScreenshot(IntPtr session, byte[] frame);
        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        [return: MarshalAs(UnmanagedType.U1)]
        public static extern bool Tessivo_CaptureScreenshot(IntPtr session, IntPtr frame);

        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        [return: MarshalAs(UnmanagedType.U1)]
        public static extern bool Tessivo_CaptureVodFrames(IntPtr session, byte[] frame, int count);
        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        [return: MarshalAs(UnmanagedType.U1)]
        public static extern bool Tessivo_CaptureVodFrames(IntPtr session, IntPtr frame, int count);

        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        [return: MarshalAs(UnmanagedType.U1)]
        public static extern bool Tessivo_CaptureLiveFrames(IntPtr session, byte[] frame, int count);
        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        [return: MarshalAs(UnmanagedType.U1)]
        public static extern bool Tessivo_CaptureLiveFrames(IntPtr session, IntPtr frame, int count);

        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        [return: MarshalAs(UnmanagedType.U1)]
        public static extern bool Tessivo_StreamVodFrames(IntPtr session, byte[] frame, int count);
        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        [return: MarshalAs(UnmanagedType.U1)]
        public static extern bool Tessivo_StreamVodFrames(IntPtr session, IntPtr frame, int count);

        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        [return: MarshalAs(UnmanagedType.U1)]
        public static extern bool Tessivo_StopVodCapture(IntPtr session);
        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        [return: MarshalAs(UnmanagedType.U1)]
        public static extern bool Tessivo_StopVodStreaming(IntPtr session);
        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        [return: MarshalAs(UnmanagedType.U1)]
        public static extern bool Tessivo_StopLiveCapture(IntPtr session);
        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        [return: MarshalAs(UnmanagedType.U1)]
        public static extern bool Tessivo_StopScreenshot(IntPtr session);
        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        [return: MarshalAs(UnmanagedType.U1)]
        public static extern bool Tessivo_StopAudioCapture(IntPtr session);
        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        [return: MarshalAs(UnmanagedType.U1)]
        public static extern bool Tessivo_StopLiveStreaming(IntPtr session);

        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern void Tessivo_CleanVodCapture(IntPtr session);
        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern void Tessivo_CleanVodStreaming(IntPtr session);
        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern void Tessivo_CleanLiveCapture(IntPtr session);
        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern void Tessivo_CleanScreenshot(IntPtr session);

        // ---- Streaming, live capture and screenshots ------------------------------------------

        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern IntPtr Tessivo_StartVodStreaming(int width, int height,
            int videoBitrateKbps, int frameRate, [MarshalAs(UnmanagedType.U1)] bool flipVertical,
            [MarshalAs(UnmanagedType.U1)] bool flipHorizontal, int ignored1, int ignored2,
            byte[] outputPath, byte[] executablePath);

        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern IntPtr Tessivo_StartLiveCapture(int width, int height, int ignored,
            int frameRate, [MarshalAs(UnmanagedType.U1)] bool flipVertical,
            [MarshalAs(UnmanagedType.U1)] bool flipHorizontal, int auxValue1, int auxValue2,
            byte[] outputPath, byte[] executablePath);

        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern IntPtr Tessivo_StartScreenshot(int width, int height,
            [MarshalAs(UnmanagedType.U1)] bool flipVertical,
            [MarshalAs(UnmanagedType.U1)] bool flipHorizontal, int auxValue1, int auxValue2,
            byte[] outputPath, byte[] executablePath);

        // ---- Audio capture --------------------------------------------------------------------

        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern IntPtr Tessivo_StartAudioCapture(int audioSampleRate, byte[] outputPath,
            byte[] executablePath);

        // samples: AudioChunkBytes bytes, or 2048 floats (1024 left/right pairs).
        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        [return: MarshalAs(UnmanagedType.U1)]
        public static extern bool Tessivo_CaptureAudioFrame(IntPtr session, byte[] samples);
        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        [return: MarshalAs(UnmanagedType.U1)]
        public static extern bool Tessivo_CaptureAudioFrame(IntPtr session, float[] samples);
        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        [return: MarshalAs(UnmanagedType.U1)]
        public static extern bool Tessivo_CaptureAudioFrame(IntPtr session, IntPtr samples);

        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern void Tessivo_CleanAudioCapture(IntPtr session);
        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern void Tessivo_CleanLiveStreaming(IntPtr session);

        // ---- Live streaming relay -------------------------------------------------------------

        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern IntPtr Tessivo_StartLiveStreaming(byte[] outputPath, byte[] executablePath);

        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        [return: MarshalAs(UnmanagedType.U1)]
        public static extern bool Tessivo_SendLiveVideo(IntPtr session, byte[] filePath);

        // ---- One-shot jobs --------------------------------------------------------------------

        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern IntPtr Tessivo_StartMuxingProcess(int reserved, int videoBitrateKbps,
            byte[] outputPath, byte[] primaryInput, byte[] secondInput, byte[] executablePath,
            [MarshalAs(UnmanagedType.U1)] bool flvOutput);

        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern IntPtr Tessivo_StartSeqEncodeProcess(int encoderKind, int inputFrameRate,
            byte[] outputPath, byte[] inputPattern, byte[] executablePath);

        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern IntPtr Tessivo_StartExtractProcess(int offsetSeconds, int width,
            int height, byte[] outputPath, byte[] inputPath, byte[] executablePath);

        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern IntPtr Tessivo_StartLiveStreamProcess_Deprecated(byte[] outputPath,
            byte[] inputPath, byte[] executablePath);

        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern void Tessivo_CleanMuxingProcess(IntPtr session);
        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern void Tessivo_CleanSeqEncodeProcess(IntPtr session);
        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern void Tessivo_CleanExtractProcess(IntPtr session);
        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern void Tessivo_CleanLiveStreamProcess_Deprecated(IntPtr session);

        // ---- The recorder: picture and sound in one FFmpeg --------------------------------------

        // TessivoRecorderSettings as the header lays it out; the names are the C fields'. The
        // strings are pointers to NUL-terminated UTF-8 bytes that stay pinned for the start call:
        // a string field would be marshalled in the ANSI code page, and a blittable struct is
        // passed by reference as it stands, without a copy.
        [StructLayout(LayoutKind.Sequential)]
        public struct TessivoRecorderSettings
        {
            public uint structSize;
            public IntPtr executablePath;
            public IntPtr outputPath;
            public IntPtr outputFormat;
            public int encoderKind;
            public int width;
            public int height;
            public int frameRateNum;
            public int frameRateDen;
            public int videoBitrateKbps;
            public byte flipVertical;
            public byte flipHorizontal;
            public int audioSampleRate;
            public int audioChannels;
            public int audioBitrateKbps;
            public int queueFrames;
            public byte dropWhenFull;
            // added by the second layout
            public int keyframeIntervalMs;
            public byte plainOutput;
            public byte keepAlpha;
            public int fallbackEncoderKind;
            public int audioTracks;
            public IntPtr alsoStreamTo;
            public int replaySeconds;
            // added by the third layout
            public int pixelFormat;
            public int rowBytes;
            public int quality;
            public int speed;
            // "name", "value", ..., then a null pointer; IntPtr.Zero: none.
            public IntPtr encoderOptions;
            // added by the fourth layout
            public byte indexFirst;
            public int splitSeconds;
            public long splitBytes;

            // Every field 0 but structSize, which tells the library this layout.
            public static TessivoRecorderSettings Create()
            {
                var settings = new TessivoRecorderSettings();
                settings.structSize = (uint)Marshal.SizeOf(typeof(TessivoRecorderSettings));
                return settings;
            }
        }

        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern IntPtr Tessivo_StartRecorder([In] ref TessivoRecorderSettings settings);

        // A TessivoRefusal: the first of the start's checks that need no FFmpeg to fail, or 0; reason
        // (may be null) gets why, NUL-terminated within capacity. Starts nothing.
        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern int Tessivo_CheckRecorderSettings([In] ref TessivoRecorderSettings settings,
            [Out] byte[] reason, int capacity);

        // Why the calling thread's last Tessivo_StartRecorder returned no recorder: a TessivoRefusal,
        // and its reason; 0 after one that started.
        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern int Tessivo_GetLastRefusal([Out] byte[] reason, int capacity);

        // rgba: width * height * 4 bytes. A negative timestamp: one output frame after the previous.
        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        [return: MarshalAs(UnmanagedType.U1)]
        public static extern bool Tessivo_RecordVideoFrame(IntPtr recorder, byte[] rgba, long timestampUs);
        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        [return: MarshalAs(UnmanagedType.U1)]
        public static extern bool Tessivo_RecordVideoFrame(IntPtr recorder, IntPtr rgba, long timestampUs);

        // A frame buffer of the recorder's own, of the settings' size and format, with a queue only;
        // IntPtr.Zero when a dropping queue has none free (counted as dropped) or the recorder
        // takes no frames. A waiting queue waits for one.
        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern IntPtr Tessivo_BorrowVideoFrame(IntPtr recorder);

        // Sends a borrowed frame as Tessivo_RecordVideoFrame would; the buffer is the recorder's
        // again once the call returns, whatever it returns.
        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        [return: MarshalAs(UnmanagedType.U1)]
        public static extern bool Tessivo_SubmitVideoFrame(IntPtr recorder, IntPtr frame, long timestampUs);

        // samples: sampleFrames * audioChannels interleaved floats. A negative timestamp: right
        // after the previous samples.
        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        [return: MarshalAs(UnmanagedType.U1)]
        public static extern bool Tessivo_RecordAudio(IntPtr recorder, float[] samples, int sampleFrames,
            long timestampUs);
        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        [return: MarshalAs(UnmanagedType.U1)]
        public static extern bool Tessivo_RecordAudio(IntPtr recorder, IntPtr samples, int sampleFrames,
            long timestampUs);

        // The same for sound track 0 to audioTracks - 1.
        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        [return: MarshalAs(UnmanagedType.U1)]
        public static extern bool Tessivo_RecordAudioTrack(IntPtr recorder, int track, float[] samples,
            int sampleFrames, long timestampUs);
        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        [return: MarshalAs(UnmanagedType.U1)]
        public static extern bool Tessivo_RecordAudioTrack(IntPtr recorder, int track, IntPtr samples,
            int sampleFrames, long timestampUs);

        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        [return: MarshalAs(UnmanagedType.U1)]
        public static extern bool Tessivo_StopRecorder(IntPtr recorder);

        // TessivoRecorderStats as the header lays it out. -1 in encodedFrames, encoderSpeedPermille
        // and outputBytes: FFmpeg has not reported it yet.
        [StructLayout(LayoutKind.Sequential)]
        public struct TessivoRecorderStats
        {
            public uint structSize;
            public long videoFramesAccepted;
            public long videoFramesDropped;
            public long audioSampleFramesAccepted;
            public int queuedFrames;
            public int maxQueuedFrames;
            public long blockedMicroseconds;
            public long encodedFrames;
            public int encoderSpeedPermille;
            // added by the second layout
            public int encoderKindInUse;
            public long outputBytes;
            // added by the third layout
            public int partIndex;

            // Every field 0 but structSize, which tells the library how much to fill.
            public static TessivoRecorderStats Create()
            {
                var stats = new TessivoRecorderStats();
                stats.structSize = (uint)Marshal.SizeOf(typeof(TessivoRecorderStats));
                return stats;
            }
        }

        // stats.structSize must be set (Create does): the library reads it before it fills the rest.
        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        [return: MarshalAs(UnmanagedType.U1)]
        public static extern bool Tessivo_GetRecorderStats(IntPtr recorder, ref TessivoRecorderStats stats);

        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern void Tessivo_CleanRecorder(IntPtr recorder);

        // True once FFmpeg has written the kept seconds into path (UTF-8, NUL-terminated).
        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        [return: MarshalAs(UnmanagedType.U1)]
        public static extern bool Tessivo_SaveReplay(IntPtr recorder, byte[] path);

        // paused true: the writes from now on are left out, until a call with false. False for a
        // stopped recorder and one whose FFmpeg has stopped reading.
        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        [return: MarshalAs(UnmanagedType.U1)]
        public static extern bool Tessivo_PauseRecorder(IntPtr recorder,
            [MarshalAs(UnmanagedType.U1)] bool paused);

        // A chapter mark at the last frame sent, named name (UTF-8, NUL-terminated; null: "Chapter
        // N"); false for a container that carries no chapters.
        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        [return: MarshalAs(UnmanagedType.U1)]
        public static extern bool Tessivo_AddChapter(IntPtr recorder, byte[] name);

        // ---- FFmpeg's exit, messages and the stop ladder -------------------------------------

        // True when FFmpeg exited with code 0 within timeoutMs (negative: no limit, 0: only look).
        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        [return: MarshalAs(UnmanagedType.U1)]
        public static extern bool Tessivo_WaitForExit(IntPtr session, int timeoutMs);

        // Copies the tail of FFmpeg's error output, NUL-terminated; true when anything was copied.
        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        [return: MarshalAs(UnmanagedType.U1)]
        public static extern bool Tessivo_GetMessages(IntPtr session, [Out] byte[] buffer, int capacity);

        // The stop ladder: ends the input, waits up to timeoutMs (negative: no limit), asks FFmpeg
        // once to stop and waits a grace, then ends it by force. A TessivoFinish value.
        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern int Tessivo_FinishSession(IntPtr session, int timeoutMs);

        // ---- The FFmpeg program and its encoders ------------------------------------------------

        // True when the program (empty: the one Tessivo_FindFFmpeg finds) encodes with the kind
        // here, by a short real encode; otherwise reason holds why, NUL-terminated.
        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        [return: MarshalAs(UnmanagedType.U1)]
        public static extern bool Tessivo_ProbeEncoder(byte[] executablePath, int encoderKind, [Out] byte[] reason,
            int capacity);

        // True and the path, NUL-terminated: TESSIVO_FFMPEG, beside the library, then the PATH.
        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        [return: MarshalAs(UnmanagedType.U1)]
        public static extern bool Tessivo_FindFFmpeg([Out] byte[] path, int capacity);

        // ---- The library ---------------------------------------------------------------------

        // (major << 16) | (minor << 8) | patch of the loaded library.
        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern uint Tessivo_GetVersion();
    }
}
