/*
 * Decides whether a target may be used with one capture or with a whole run, and answers with a
 * verdict and a message rather than an exception. The run check compares reference plane and
 * sensor mode with the run itself, then puts each accepted capture through the capture check and
 * hands back the first refusal. Profile validation turns a refused run verdict into an exception.
 */
#include "core/profile/ProfileDomain.h"

namespace velmora::core {

TargetCompatibility ProfileDomain::validateTargetForCapture(const TargetRecord& target, const CaptureRecord& capture) {
    const bool captureLeft = static_cast<std::int32_t>(capture.side) == 0;
    // Only a target marked Left or Right can fail here; any other applicability passes for both
    // sides.
    if ((target.channel_applicability == TargetChannelApplicability::Left && capture.side == CaptureSide::Right) ||
        (target.channel_applicability == TargetChannelApplicability::Right && capture.side == CaptureSide::Left))
        return {false, "Target is not applicable to the capture channel."};
    if (target.reference_plane != capture.reference_plane)
        return {false, "Target reference plane '" + target.reference_plane + "' is incompatible with capture plane '" +
                           capture.reference_plane + "'."};
    // An empty sensor mode in the target matches any capture, whereas the reference plane above
    // must be equal even when empty.
    if (!target.sensor_mode.empty() && target.sensor_mode != capture.sensor_mode)
        return {false, "Target sensor mode '" + target.sensor_mode + "' is incompatible with capture sensor mode '" +
                           capture.sensor_mode + "'."};
    // Only a measured reference is tied to the microphone and chain it was taken with, looked up
    // for the capture's own side; other kinds skip these identity tests.
    if (target.kind == TargetKind::MeasuredReference) {
        const std::string& microphone =
            captureLeft ? target.left_microphone_channel_id : target.right_microphone_channel_id;
        const std::string& chain = captureLeft ? target.left_measurement_chain_id : target.right_measurement_chain_id;
        if (microphone.empty() || chain.empty())
            return {false, "Measured target lacks microphone-channel or measurement-chain identity."};
        if (microphone != capture.qmx_channel_id)
            return {false,
                    "Measured target and capture use different microphone channels; microphone cancellation is not "
                    "valid."};
        // The chain is device and input channel joined by a colon: device "mic" with channel "2"
        // needs the chain "mic:2".
        if (chain != capture.input_device + ":" + capture.input_channel_id)
            return {false,
                    "Measured target and capture use different measurement chains; microphone cancellation is not "
                    "valid."};
    }
    return {true, "Target and capture are compatible."};
}

TargetCompatibility ProfileDomain::validateTargetForRun(const CalibrationProfile& profile, const TargetRecord& target,
                                                        const RunRecord& run) {
    if (target.reference_plane != run.reference_plane)
        return {false, "Target reference plane '" + target.reference_plane + "' is incompatible with run plane '" +
                           run.reference_plane + "'."};
    if (!target.sensor_mode.empty() && target.sensor_mode != run.sensor_mode)
        return {false, "Target sensor mode '" + target.sensor_mode + "' is incompatible with run sensor mode '" +
                           run.sensor_mode + "'."};
    for (const std::string* accepted : {&run.accepted_left_capture_id, &run.accepted_right_capture_id}) {
        // A side without an accepted capture is skipped, so a run with neither is judged on plane
        // and sensor mode alone.
        if (accepted->empty()) continue;
        const CaptureRecord* found = nullptr;
        for (const CaptureRecord& capture : profile.captures)
            if (capture.capture_id == *accepted) {
                found = &capture;
                break;
            }
        if (found == nullptr) return {false, "Run references an unknown accepted capture: " + *accepted};
        TargetCompatibility verdict = validateTargetForCapture(target, *found);
        if (!verdict.compatible) return verdict;
    }
    return {true, "Target and run are compatible."};
}

}  // namespace velmora::core
