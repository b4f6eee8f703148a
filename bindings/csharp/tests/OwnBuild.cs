// The program of the README's recipe for a host that compiles the binding's sources itself: ten
// frames into the file it is given, through the FFmpeg it is given.
using System;
using Tessivo;

internal static class Program
{
    private static int Main(string[] args)
    {
        var settings = new RecorderSettings
        {
            FfmpegPath = args[0], OutputPath = args[1], Width = 64, Height = 48, FrameRateNumerator = 10,
        };
        using (var recorder = Recorder.Start(settings))
        {
            var frame = new byte[recorder.FrameBytes];
            for (int i = 0; i < 10; ++i) recorder.RecordVideoFrame(frame, Recorder.Next);
            recorder.Finish(TimeSpan.FromSeconds(60));
        }
        Console.WriteLine("recorded with Tessivo " + TessivoLibrary.Version);
        return 0;
    }
}
