#pragma once
// One calibration profile revision from the workspace's session, the selected
// target, a correction and its fit (and the average the correction came from).

#include "core/model/CalibrationProfile.h"
#include "core/model/CalibrationSession.h"
#include "core/model/CaptureAggregate.h"

#include <memory>

namespace velmora::app
{

// Builds the revision's capture records, target record, run, correction,
// render and revision entry. With a base profile in the session they are
// appended to a copy of it, so revisions form one chain under one profile id.
// The caller validates the result. Throws std::invalid_argument "Cannot save a
// production profile without its validated acquisition mapping." and whatever
// the average's validation throws.
core::CalibrationProfile makeProfile(const core::CalibrationSession& session, const core::TargetDefinition& target,
                                     const core::ContinuousCorrection& correction, const core::PeqFitResult& fit,
                                     std::shared_ptr<const core::CaptureAggregate> average);

} // namespace velmora::app
