#pragma once

#include "core/model/Correction.h"
#include "core/model/PeqRecords.h"

#include <functional>

namespace velmora::core {

// Improves a finished stereo fit in the background: damped Gauss-Newton steps on
// every filter's frequency, gain and (peaking) Q against the whole correction
// curve, plus a second candidate of up to 32 filters per ear (4 shared, the rest
// per ear). Each ear keeps whichever filter set reached the lowest mean squared
// error. Improving iterations 0, 5, 10, ... hand an interim result
// ("tavuno-optimising-v1") to `interim`; the result carries "tavuno-ready-v2".
//
// Both callbacks may be empty. An exception thrown from either leaves at once
// and reaches the caller unchanged; the correction is only read. Throws
// std::invalid_argument "No correction to refine" when either ear is empty.
PeqFitResult refinePeq(const ContinuousCorrection& correction, PeqFitResult start, double sampleRate,
                       const std::function<void()>& progress,
                       const std::function<void(const PeqFitResult&)>& interim);

// The loss of one residual: its square.
double refinementLoss(double value);

}  // namespace velmora::core
