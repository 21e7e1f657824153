#pragma once

#include "core/model/CalibrationProfile.h"
#include "core/model/CaptureRecord.h"
#include "core/model/Target.h"
#include "core/profile/TargetCompatibility.h"

namespace velmora::core {

// The run a profile currently stands for, with the target, correction and
// render it selected: references into the profile, valid while it is unchanged.
struct CurrentAcceptedRun {
    const RunRecord& run;
    const TargetRecord& target;
    const CorrectionRecord& correction;
    const RenderRecord& render;
};

// The rules of a calibration profile. Rule failures are invalid_argument with
// a fixed sentence; delegated checks keep their own exception types.
class ProfileDomain {
public:
    ProfileDomain() = delete;

    // Every rule of a profile in a fixed order; throws at the first one broken.
    static void validate(const CalibrationProfile& profile);

    // Target checks: never throw for an incompatible pair, they return a verdict.
    static TargetCompatibility validateTargetForCapture(const TargetRecord& target, const CaptureRecord& capture);
    static TargetCompatibility validateTargetForRun(const CalibrationProfile& profile, const TargetRecord& target,
                                                    const RunRecord& run);

    static CurrentAcceptedRun resolveCurrentAccepted(const CalibrationProfile& profile);
    // Append-only additions; on failure the profile is unchanged.
    static void appendCapture(CalibrationProfile& profile, CaptureRecord record);
    static void appendRevision(CalibrationProfile& profile, ProfileRevision revision);
};

}  // namespace velmora::core
