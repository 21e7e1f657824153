#pragma once

#include <cstddef>
#include <vector>

namespace velmora::core {

// The one frequency grid every stored, compared, averaged, corrected or drawn
// response lies on: 4096 log-spaced points from exactly 20 Hz to exactly 20 kHz.
inline constexpr std::size_t kCanonicalGridPoints = 4096;
inline constexpr double kCanonicalGridLowHz = 20.0;
inline constexpr double kCanonicalGridHighHz = 20000.0;
inline constexpr const char* kCanonicalGridId = "log-4096-20-20000-v1";

// n log-spaced points from low to high; the ends are set exactly to low and high.
// Throws std::invalid_argument "Canonical FR grid requires at least 2 points" when
// n < 2 (tested first), then "Invalid canonical FR frequency range" unless 0 < low < high.
std::vector<double> makeCanonicalLogFrequencyGrid(std::size_t n, double low, double high);

// True only for the canonical grid (4096, 20, 20000): exactly 4096 finite, strictly
// increasing values, each within max(1e-10 * g, 1e-8) Hz of the canonical point g.
bool isCanonicalLogFrequencyGrid(const std::vector<double>& values);

}  // namespace velmora::core
