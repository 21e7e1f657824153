/*
 * Checks the builder of logarithmic frequency grids and the test that recognises the canonical
 * one. The builder accepts different counts and ranges, whereas recognition demands 4096 points
 * from 20 Hz to 20 kHz. Built grids are altered one point at a time to find where the tolerance
 * ends.
 */
#include "core/dsp/CanonicalGrid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

using namespace velmora::core;

namespace {

// Gives the message of a refused request, or an empty string if the grid was built. Other
// exception types pass through and fail the test.
std::string grid_error(std::size_t n, double low, double high)
{
    try {
        makeCanonicalLogFrequencyGrid(n, low, high);
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "";
}

}  // namespace

TEST(CanonicalGrid, EndsAreExactAndNeighboursKeepTheLogStep)
{
    const auto g = makeCanonicalLogFrequencyGrid(4096, 20.0, 20000.0);
    ASSERT_EQ(g.size(), 4096u);
    // Exact equality is intended: going through log and exp can miss the end values by a rounding
    // error.
    EXPECT_EQ(g.front(), 20.0);
    EXPECT_EQ(g.back(), 20000.0);
    // Neighbour ratio of ln(1000)/4095 in the log domain.
    EXPECT_NEAR(g[1] / g[0], 1.0016883, 1e-7);
    // Point i from the closed form, independently of the builder.
    EXPECT_NEAR(g[2048], std::exp(std::log(20.0) + (2048.0 / 4095.0) * std::log(1000.0)), 1e-9);
    EXPECT_TRUE(isCanonicalLogFrequencyGrid(g));

    // With the smallest allowed count there are only the two ends and no interior point.
    const auto two = makeCanonicalLogFrequencyGrid(2, 100.0, 200.0);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0], 100.0);
    EXPECT_EQ(two[1], 200.0);
}

TEST(CanonicalGrid, InvalidArgumentsHaveExactMessages)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case { std::size_t n; double low, high; const char* message; };
    // The second row breaks both rules and so fixes their order. NaN compares false with
    // everything, so a plain test for low >= high would let it through; it is tried in both
    // positions.
    const Case cases[] = {
        {1, 20.0, 20000.0, "Canonical FR grid requires at least 2 points"},
        {1, 0.0, -5.0, "Canonical FR grid requires at least 2 points"},  // count checked first
        {0, 20.0, 20000.0, "Canonical FR grid requires at least 2 points"},
        {4096, 0.0, 20000.0, "Invalid canonical FR frequency range"},
        {4096, -1.0, 20000.0, "Invalid canonical FR frequency range"},
        {4096, 200.0, 100.0, "Invalid canonical FR frequency range"},
        {4096, 100.0, 100.0, "Invalid canonical FR frequency range"},
        {4096, nan, 100.0, "Invalid canonical FR frequency range"},
        {4096, 20.0, nan, "Invalid canonical FR frequency range"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(grid_error(c.n, c.low, c.high), c.message) << c.n << " " << c.low << " " << c.high;
}

TEST(CanonicalGrid, RecognitionToleranceAndShape)
{
    const auto g = makeCanonicalLogFrequencyGrid(4096, 20.0, 20000.0);

    // Works on a copy, so each check starts from the intact grid with just one point replaced.
    auto with = [&](std::size_t i, double v) { auto c = g; c[i] = v; return c; };
    // Neighbouring counts give proper log grids too, but the length must be exactly 4096.
    EXPECT_FALSE(isCanonicalLogFrequencyGrid(makeCanonicalLogFrequencyGrid(4095, 20.0, 20000.0)));
    EXPECT_FALSE(isCanonicalLogFrequencyGrid(makeCanonicalLogFrequencyGrid(4097, 20.0, 20000.0)));
    EXPECT_FALSE(isCanonicalLogFrequencyGrid({}));
    // Absolute 1e-8 Hz at the low end.
    EXPECT_FALSE(isCanonicalLogFrequencyGrid(with(0, 20.0 + 2e-8)));
    EXPECT_TRUE(isCanonicalLogFrequencyGrid(with(0, 20.0 + 0.5e-8)));
    // Relative 1e-10 at the top: 2e-6 Hz at 20 kHz.
    EXPECT_TRUE(isCanonicalLogFrequencyGrid(with(4095, 20000.0 - 1e-6)));
    EXPECT_FALSE(isCanonicalLogFrequencyGrid(with(4095, 20000.0 + 3e-6)));
    EXPECT_FALSE(isCanonicalLogFrequencyGrid(with(100, std::numeric_limits<double>::quiet_NaN())));
    EXPECT_FALSE(isCanonicalLogFrequencyGrid(with(100, std::numeric_limits<double>::infinity())));
    // A repeated value breaks strict increase even though it is inside the tolerance of neither point.
    EXPECT_FALSE(isCanonicalLogFrequencyGrid(with(1, g[0])));
}
