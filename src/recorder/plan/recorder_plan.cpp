#include "recorder/plan/recorder_plan.h"

#include "recorder/plan/encoder_probe.h"
#include "recorder/plan/recorder_checks.h"
#include "recorder/plan/recorder_kinds.h"

namespace tessivo {
namespace {

std::string KindNote(std::int32_t asked, std::int32_t used, const std::string& reason) {
    std::string note = "Tessivo: encoder kind " + std::to_string(asked) + " cannot encode here";
    note += ", recording with kind " + std::to_string(used) + " instead";
    note += ". FFmpeg said:\n" + reason + "\n";
    return note;
}

Refusal EncoderMissing(std::int32_t kind, const std::string& reason) {
    return Refuse(RefusalCode::EncoderMissing, "encoderKind " + std::to_string(kind) +
                                                   " cannot encode here. FFmpeg said: " + reason);
}

// A program that could not be run at all decides nothing here: its start is where it is refused,
// with the system's words.
bool CannotEncode(const ProbeAnswer& answer) { return answer.ran && !answer.encodes; }

// The kind that encodes here: the host's, or for a kind whose device may be missing and whose
// probe says it is, the fallback (probed in turn when it needs a device too).
Refusal ChooseKind(const RecorderRequest& request, RecorderPlan& plan) {
    const std::int32_t asked = request.encoderKind;
    plan.encoderKind = asked;
    if (!HasVideo(request) || !RecorderKindOf(asked).needsDevice) return {};
    const ProbeAnswer answer = ProbeEncoder(plan.program, asked);
    if (!CannotEncode(answer)) return {};
    const std::int32_t fallback = request.fallbackEncoderKind;
    if (fallback < 0) {
        Refusal refusal = EncoderMissing(asked, answer.reason);
        refusal.reason += " (fallbackEncoderKind is -1: no fallback)";
        return refusal;
    }
    if (RecorderKindOf(fallback).needsDevice) {
        const ProbeAnswer fallbackAnswer = ProbeEncoder(plan.program, fallback);
        if (CannotEncode(fallbackAnswer)) {
            Refusal refusal = EncoderMissing(asked, answer.reason);
            refusal.reason += " Nor can fallbackEncoderKind " + std::to_string(fallback) + ": " +
                              fallbackAnswer.reason;
            return refusal;
        }
    }
    plan.encoderKind = fallback;
    plan.encoderNote = KindNote(asked, fallback, answer.reason);
    return {};
}

}  // namespace

Refusal PlanRecording(const RecorderRequest& request, RecorderPlan& plan) {
    Refusal refusal = CheckWithoutFFmpeg(request, plan.program);
    if (refusal.refused()) return refusal;
    refusal = ChooseKind(request, plan);
    if (refusal.refused() || plan.encoderKind == request.encoderKind) return refusal;
    RecorderRequest fallen = request;
    fallen.encoderKind = plan.encoderKind;
    refusal = CheckFields(fallen);
    if (!refusal.refused()) refusal = CheckContainers(fallen);
    if (refusal.refused()) {
        refusal.reason = "fallbackEncoderKind " + std::to_string(plan.encoderKind) +
                         ", used because encoderKind " + std::to_string(request.encoderKind) +
                         " cannot encode here: " + refusal.reason;
    }
    return refusal;
}

}  // namespace tessivo
