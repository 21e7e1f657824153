/*
 * Generates log-spaced frequency grids and tests whether a vector is the canonical one. The test
 * compares with a grid from the same generator, built on first need and kept for later calls.
 */
#include "core/dsp/CanonicalGrid.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace velmora::core {

std::vector<double> makeCanonicalLogFrequencyGrid(std::size_t n, double low, double high)
{
    if (n < 2)
        throw std::invalid_argument("Canonical FR grid requires at least 2 points");
    // The negated comparisons also reject NaN limits, which a plain low <= 0 test would let
    // through.
    if (!(low > 0.0) || !(low < high))
        throw std::invalid_argument("Invalid canonical FR frequency range");

    const double a = std::log(low);
    const double b = std::log(high);
    std::vector<double> grid(n);
    const double last = static_cast<double>(n - 1);
    for (std::size_t i = 0; i < n; ++i)
        grid[i] = std::exp(a + (static_cast<double>(i) / last) * (b - a));
    // exp(log(x)) can miss x by a rounding step, so the ends are overwritten.
    grid.front() = low;
    grid.back() = high;
    return grid;
}

bool isCanonicalLogFrequencyGrid(const std::vector<double>& values)
{
    if (values.size() != kCanonicalGridPoints)
        return false;
    static const std::vector<double> canonical =
        makeCanonicalLogFrequencyGrid(kCanonicalGridPoints, kCanonicalGridLowHz, kCanonicalGridHighHz);
    for (std::size_t i = 0; i < values.size(); ++i) {
        const double v = values[i];
        if (!std::isfinite(v))
            return false;
        if (i > 0 && !(v > values[i - 1]))
            return false;
        const double g = canonical[i];
        // The absolute term rules below 100 Hz and the relative one above: 1e-8 Hz at 20 Hz, 2e-6
        // Hz at 20 kHz.
        if (!(std::abs(v - g) <= std::max(1e-10 * g, 1e-8)))
            return false;
    }
    return true;
}

}  // namespace velmora::core
