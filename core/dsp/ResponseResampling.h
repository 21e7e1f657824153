#pragma once

#include "core/model/Measurement.h"

#include <cstddef>

namespace velmora::core {

// Moves a response onto makeCanonicalLogFrequencyGrid(n, low, high): linear
// magnitude and unwrapped phase are interpolated linearly in frequency between
// the input points, and the end values are held beyond the input's range. An
// input with no frequencies gives an empty response. Throws
// std::invalid_argument "Frequency response lacks complex/magnitude data" when
// neither the complex nor the dB list matches the frequency list, and passes on
// the grid builder's exceptions. Output magnitudes are floored at -300 dB.
FrequencyResponse resampleToCanonicalLogGrid(const FrequencyResponse& response, std::size_t n, double low, double high);

}  // namespace velmora::core
