#pragma once

#include "core/model/Measurement.h"

#include <juce_core/juce_core.h>

namespace velmora::app {

// Writes the measured-response CSV (core::measuredResponseCsv, whose "No
// measured response is available." propagates) through a temporary file
// that replaces the target in one step. Throws runtime_error "Could not write
// the measurement CSV. <what failed, and why>." when that fails or the target
// is not a regular file; the target is then as it was.
void writeMeasuredResponseCsv(const juce::File& target, const core::MeasurementSession& measurement);

}  // namespace velmora::app
