#pragma once

#include "core/model/CalibrationProfile.h"
#include "live/LivePlaybackController.h"

namespace velmora::live {

// The saved render of a profile's current accepted run, checked for live use,
// with the identity that names it.
struct ResolvedCorrection {
    core::RenderRecord render;
    Identity identity;
};

// Resolution for a corrected start: accepted captures, then the newest revision
// of the run and render, then the render itself. Throws with a user sentence.
ResolvedCorrection resolveForStart(const core::CalibrationProfile& profile);

// Resolution for a hand-over while playing: the newest revision matching run,
// render, correction and target, then the captures, then the render.
ResolvedCorrection resolveForApply(const core::CalibrationProfile& profile);

// Refuses a render the live renderer could not run safely (std::invalid_argument
// with a user sentence).
void validateRender(const core::RenderRecord& render);

}  // namespace velmora::live
