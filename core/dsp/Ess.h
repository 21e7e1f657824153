#pragma once

#include "core/model/Measurement.h"

#include <vector>

namespace velmora::core {

// The exponential sine sweep played through the headphones: round(fs * T)
// samples at 10^(peak_dbfs / 20), with half-Hann fades of min(N/2, 10 ms) at
// both ends. Throws std::invalid_argument "Invalid ESS parameters" unless
// fs > 0, T > 0, 0 < start < end < fs / 2.
std::vector<float> generateEss(const SweepSpec& sweep);

}  // namespace velmora::core
