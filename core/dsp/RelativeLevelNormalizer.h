#pragma once

#include "core/model/Measurement.h"

namespace velmora::core {

// Gives two ears one common level reference: the median level of each ear over
// a mid band, an offset that centres the two medians on 0 dB, and the
// left-minus-right difference that remains.
class RelativeLevelNormalizer {
public:
    RelativeLevelNormalizer() = delete;

    // Throws std::invalid_argument "Invalid relative-level normalization band"
    // unless 0 < low < high. A band without finite values is not an error: the
    // result then has `valid` false.
    static RelativeLevelNormalization derive(const FrequencyResponse& left, const FrequencyResponse& right,
                                             const RelativeLevelConfig& config);
};

}  // namespace velmora::core
