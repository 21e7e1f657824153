/*
 * Derives one dB shift and adds it to both ears' whole curves, so the level difference between the
 * ears survives. derive() checks the band, presets a result with `valid` false, then asks
 * referenceMedian() for each ear in turn and returns at the first one without a median. The
 * shifted curves are written, and `valid` set, after both medians are known.
 */
#include "core/dsp/RelativeLevelNormalizer.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace velmora::core {

namespace {

// Median of the finite levels whose frequency lies in [low, high]; false and
// `median` untouched when there is none.
bool referenceMedian(const FrequencyResponse& response, double low, double high, double& median)
{
    const auto& f = response.frequency_hz;
    const auto& m = response.magnitude_db;
    const std::size_t n = std::min(f.size(), m.size());
    std::vector<double> values;
    for (std::size_t i = 0; i < n; ++i)
        if (f[i] >= low && f[i] <= high && std::isfinite(m[i]))
            values.push_back(m[i]);
    if (values.empty())
        return false;
    // For an even count, index h holds the upper middle and nothing before it is larger, so the
    // lower middle is the maximum of the first h values: 1, 2, 3, 4 give h = 2, middle 3, lower 2,
    // median 2.5.
    const std::size_t h = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(h), values.end());
    const double middle = values[h];
    if (values.size() % 2 == 1) {
        median = middle;
    } else {
        const double lower = *std::max_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(h));
        median = (middle + lower) / 2.0;
    }
    return true;
}

}  // namespace

RelativeLevelNormalization RelativeLevelNormalizer::derive(const FrequencyResponse& left,
                                                           const FrequencyResponse& right,
                                                           const RelativeLevelConfig& config)
{
    // The negated comparisons also reject NaN limits.
    if (!(config.low_hz > 0.0) || !(config.low_hz < config.high_hz))
        throw std::invalid_argument("Invalid relative-level normalization band");

    RelativeLevelNormalization result;
    result.valid = false;
    result.band_low_hz = config.low_hz;
    result.band_high_hz = config.high_hz;
    result.left_reference_db = 0.0;
    result.right_reference_db = 0.0;
    result.common_offset_db = 0.0;
    result.left_minus_right_db = 0.0;
    result.version = "relative-level-median-v1";

    // When only the right ear fails, the left median is already stored, so `valid` decides, not
    // the reference fields.
    if (!referenceMedian(left, config.low_hz, config.high_hz, result.left_reference_db))
        return result;
    if (!referenceMedian(right, config.low_hz, config.high_hz, result.right_reference_db))
        return result;

    // Medians of -20 and -26 dB give an offset of +23; the ears then sit at +3 and -3, still 6 dB
    // apart.
    result.common_offset_db = -(result.left_reference_db + result.right_reference_db) / 2.0;
    result.left_minus_right_db = result.left_reference_db - result.right_reference_db;
    result.left_magnitude_db = left.magnitude_db;
    for (double& v : result.left_magnitude_db)
        v += result.common_offset_db;
    result.right_magnitude_db = right.magnitude_db;
    for (double& v : result.right_magnitude_db)
        v += result.common_offset_db;
    result.valid = true;
    return result;
}

}  // namespace velmora::core
