#pragma once

#include "core/model/Correction.h"
#include "core/model/Measurement.h"
#include "core/model/Target.h"

#include <vector>

// Curve builders shared by the measurement and the average corrections.
namespace velmora::core::detail {

// Notch analysis of a canonical response (no desired or predicted values).
CorrectionCurve analyzeMagnitude(const std::vector<double>& frequencies, const std::vector<double>& magnitudesDb,
                                 double offsetDb, const TargetDefinition& target);

// The notch test's curve: boost into narrow dips withheld, edges held.
CorrectionCurve makeNotchCurve(const std::vector<double>& frequencies, const std::vector<double>& magnitudesDb,
                               const TargetDefinition& target, double offsetDb);

// The production policy's curve: 1/3-octave Hann regularisation, limits, HF scaling.
CorrectionCurve makeCurve(const FrequencyResponse& response, double offsetDb, const TargetDefinition& target,
                          const CorrectionSettings& settings);

}  // namespace velmora::core::detail
