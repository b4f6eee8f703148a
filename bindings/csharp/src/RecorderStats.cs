// A recorder's figures at one moment, as Recorder.GetStats reads them.
using System;

namespace Tessivo
{
    public sealed class RecorderStats
    {
        internal RecorderStats(NativeMethods.TessivoRecorderStats native)
        {
            VideoFramesAccepted = native.videoFramesAccepted;
            VideoFramesDropped = native.videoFramesDropped;
            AudioSampleFramesAccepted = native.audioSampleFramesAccepted;
            QueuedFrames = native.queuedFrames;
            MaxQueuedFrames = native.maxQueuedFrames;
            // A tick is a tenth of a microsecond.
            Blocked = TimeSpan.FromTicks(native.blockedMicroseconds * 10);
            EncodedFrames = native.encodedFrames < 0 ? (long?)null : native.encodedFrames;
            EncoderSpeed = native.encoderSpeedPermille < 0 ? (double?)null : native.encoderSpeedPermille / 1000.0;
            EncoderInUse = native.encoderKindInUse < 0 ? (EncoderKind?)null : (EncoderKind)native.encoderKindInUse;
            OutputBytes = native.outputBytes < 0 ? (long?)null : native.outputBytes;
            PartIndex = native.partIndex;
        }

        // Frames the recorder took: sent, or queued to be sent; a queued frame dropped later moves
        // to VideoFramesDropped.
        public long VideoFramesAccepted { get; private set; }

        // Frames a DropWhenFull queue dropped: at the call, every buffer being in use, or out of
        // the queue, to let the sound behind them go first.
        public long VideoFramesDropped { get; private set; }

        // Sample frames the recorder took, every track's; sound a DropWhenFull queue had no room
        // for is not among them.
        public long AudioSampleFramesAccepted { get; private set; }

        // Frames in the queue's buffers now, the one being sent included; 0 without a queue.
        public int QueuedFrames { get; private set; }
        public int MaxQueuedFrames { get; private set; }

        // How long the picture and sound writes waited in all: for the pipe without a queue, for a
        // buffer with one.
        public TimeSpan Blocked { get; private set; }

        // Frames FFmpeg reports encoded; null before its first report and without a picture.
        public long? EncodedFrames { get; private set; }

        // FFmpeg's speed as a multiple of real time (1.0: as fast as the recording plays); null
        // before it can tell.
        public double? EncoderSpeed { get; private set; }

        // The codec settings FFmpeg encodes the picture with; null without a picture.
        public EncoderKind? EncoderInUse { get; private set; }

        // Bytes FFmpeg reports written so far; null before its first report.
        public long? OutputBytes { get; private set; }

        // The part being written, from 1 (SplitSeconds, SplitBytes); 0 for a recording without parts.
        public int PartIndex { get; private set; }
    }
}
