// What FinishWithin found: which rung of the stop ladder ended FFmpeg (TessivoFinish in tessivo.h).
namespace Tessivo
{
    public enum FinishResult
    {
        None = 0,      // FFmpeg never started
        Complete = 1,  // it ended by itself with code 0: the output is complete
        Failed = 2,    // it ended by itself with another code or a signal
        Stopped = 3,   // it ended when asked to stop, after the timeout (never on Windows)
        Killed = 4,    // it was ended by force
    }
}
