#pragma once

#include "app/presentation/GraphInteraction.h"
#include "app/presentation/PresentationPreview.h"
#include "core/model/Correction.h"
#include "core/model/Measurement.h"
#include "core/model/PeqRecords.h"
#include "core/model/Target.h"

#include <cstdint>

namespace velmora::app::graphinteraction {

// View modes of the main response graph, stored in Frame::mode.
enum DisplayMode : std::int32_t {
    measuredMode = 0,     // both ears measured (or the preview), with the target
    fittedMode = 1,       // fitted EQ; the desired correction without a fit
    predictedMode = 2,    // predicted corrected response, with the target
    exportedMode = 3,     // fitted EQ plus the common preamp
    correctionMode = 4,   // desired correction and fitted EQ together
    regularisedMode = 5,  // rolling-disc envelope of the measurement, with the target
};

// Turns the workspace data into the frame of one view mode: the curves with
// their ids, labels, colours and widths, the smoothing (1/smoothingN octave) and
// relative-level presentation, a content hash and the home dB range. Every
// pointer may be null. A previous frame with the same hash, mode and variant
// lends its home. Throws only the smoothing's invalid_argument for smoothingN <= 0
// when smoothing is asked for.
Frame displayFrame(const core::MeasurementSession* session, const core::TargetDefinition* target,
                   const core::ContinuousCorrection* correction, const core::PeqFitResult* fit,
                   const presentationpreview::StereoResponse* preview, const core::TargetDefinition* previewTarget,
                   std::int32_t mode, bool smoothing, bool relative, const Frame* previous,
                   std::int32_t smoothingN);

}  // namespace velmora::app::graphinteraction
