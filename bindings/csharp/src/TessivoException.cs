using System;

namespace Tessivo
{
    // FFmpeg did not take what was written, or a job did not end well. FFmpegMessages holds the
    // tail of what FFmpeg wrote to its error output (empty when it never started).
    [Serializable]
    public class TessivoException : Exception
    {
        public TessivoException(string message, string ffmpegMessages)
            : base(WithMessages(message, ffmpegMessages))
        {
            FFmpegMessages = ffmpegMessages ?? "";
        }

        public string FFmpegMessages { get; private set; }

        private static string WithMessages(string message, string ffmpegMessages)
        {
            if (string.IsNullOrEmpty(ffmpegMessages)) return message;
            return message + " FFmpeg said:" + Environment.NewLine + ffmpegMessages.TrimEnd();
        }
    }
}
