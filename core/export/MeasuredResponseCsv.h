#pragma once

#include "core/model/Measurement.h"

#include <string>

namespace velmora::core {

// The measured-response CSV, byte for byte: header
// "frequency_hz,left_measured_db,right_measured_db", then one row per
// frequency of either ear in ascending order, every number with exactly 12
// decimals, an empty cell where an ear has no finite value, CR LF after every
// line. Only the first min(frequencies, levels) pairs of an ear count, pairs
// that are not both finite are skipped, and a later pair of an ear at the same
// frequency wins. Throws runtime_error "No measured response is available."
// when no pair is left.
std::string measuredResponseCsv(const MeasurementSession& measurement);

}  // namespace velmora::core
