#include "jobs/sequence_encode_job.h"

#include "engine/encoder_kind.h"

namespace tessivo {

// Unlike a recording, the images carry their own size and pixel format, and the output keeps the
// input's rate: no frame size, input pixel format, output rate, bit rate or filter is set.
void StartSeqEncodeProcess(ProcessSession& session, const SequenceEncodeRequest& request) {
    RunOneShotJob(session, [&request](EncoderJob& job) {
        job.executablePath = request.executablePath;
        job.inputFormat = "image2";
        job.inputFrameRate = request.inputFrameRate;
        job.primaryInput = request.inputPattern;
        job.outputPath = request.outputPath;
        ApplyEncoderKind(job, request.encoderKind);
        BuildCommandLine(job);
    });
}

}  // namespace tessivo
