/*
 * Checks how a measured response is moved onto a logarithmic frequency grid and how its magnitude
 * is smoothed. Resampling interpolates magnitude and unwrapped phase linearly in frequency,
 * prefers complex data over dB values and holds the end values outside the input range. Smoothing
 * averages linear amplitudes in a window that is a fixed fraction of an octave wide. The inputs
 * are small enough for the expected values to be worked out by hand.
 */
#include "core/dsp/CanonicalGrid.h"
#include "core/dsp/Processor.h"
#include "core/dsp/ResponseResampling.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <stdexcept>

using namespace velmora::core;
using cd = std::complex<double>;

TEST(Resampling, EmptyAndMismatchedInputs)
{
    const auto empty = resampleToCanonicalLogGrid(FrequencyResponse{}, 4096, 20, 20000);
    EXPECT_TRUE(empty.frequency_hz.empty());
    EXPECT_TRUE(empty.complex_response.empty());
    EXPECT_TRUE(empty.magnitude_db.empty());

    // Two frequencies but one value in both data lists, so neither list can be used.
    FrequencyResponse bad;
    bad.frequency_hz = {100, 200};
    bad.magnitude_db = {0};
    bad.complex_response = {cd(1, 0)};
    try {
        resampleToCanonicalLogGrid(bad, 4096, 20, 20000);
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Frequency response lacks complex/magnitude data");
    }
    FrequencyResponse ok;
    ok.frequency_hz = {100, 200};
    ok.magnitude_db = {0, 0};
    // The response is well formed here; the single-point output grid is what gets refused.
    EXPECT_THROW(resampleToCanonicalLogGrid(ok, 1, 20, 20000), std::invalid_argument);
}

TEST(Resampling, SinglePointAndHeldEnds)
{
    FrequencyResponse one;
    one.frequency_hz = {1000};
    one.complex_response = {std::polar(2.0, 0.5)};
    one.magnitude_db = {123.0};  // ignored: complex data is preferred
    const auto r = resampleToCanonicalLogGrid(one, 4096, 20, 20000);
    ASSERT_EQ(r.magnitude_db.size(), 4096u);
    // With one input point the whole grid takes its value, so the first, a middle and the last
    // index must agree.
    for (std::size_t i : {0u, 2000u, 4095u}) {
        EXPECT_NEAR(std::abs(r.complex_response[i]), 2.0, 1e-12);
        EXPECT_NEAR(std::arg(r.complex_response[i]), 0.5, 1e-12);
        EXPECT_NEAR(r.magnitude_db[i], 20 * std::log10(2.0), 1e-12);
    }

    // Points below the first input frequency take the first point; above the last, the last.
    FrequencyResponse two;
    two.frequency_hz = {100, 1000};
    // The dB list is left empty: complex data of the right length is enough by itself.
    two.complex_response = {cd(1, 0), std::polar(4.0, 1.0)};
    const auto h = resampleToCanonicalLogGrid(two, 4096, 20, 20000);
    EXPECT_NEAR(h.complex_response[0].real(), 1.0, 1e-15);
    EXPECT_NEAR(std::abs(h.complex_response[4095]), 4.0, 1e-12);
    EXPECT_NEAR(std::arg(h.complex_response[4095]), 1.0, 1e-12);
}

TEST(Resampling, InterpolatesLinearlyInFrequencyOnMagnitudeAndUnwrappedPhase)
{
    FrequencyResponse r;
    r.frequency_hz = {10, 30000};
    r.complex_response = {std::polar(1.0, -3.1), std::polar(3.0, 3.1)};
    // A two-point grid lands exactly on its limits, here one quarter and three quarters of the way
    // from 10 to 30000 Hz. The first is 7507.5 Hz, where the magnitude is 1 + 0.25 * 2 = 1.5.
    // Interpolating over log frequency would give another value.
    const auto out = resampleToCanonicalLogGrid(r, 2, 10 + 0.25 * 29990, 10 + 0.75 * 29990);
    // At u = 0.25: magnitude 1.5; the phase goes the short way across pi.
    const double shortStep = (3.1 - 2 * M_PI) - (-3.1);
    EXPECT_NEAR(shortStep, -0.0832, 1e-3);
    EXPECT_NEAR(std::abs(out.complex_response[0]), 1.5, 1e-12);
    // The expected phase is about -3.121. Taking the raw difference of 6.2 radians instead would
    // give -1.55. The remainder brings the angle into the range that std::arg returns.
    EXPECT_NEAR(std::arg(out.complex_response[0]), std::remainder(-3.1 + 0.25 * shortStep, 2 * M_PI), 1e-12);
    EXPECT_NEAR(std::abs(out.complex_response[1]), 2.5, 1e-12);
}

TEST(Resampling, MagnitudeOnlyGivesZeroPhaseAndFloor)
{
    FrequencyResponse r;
    r.frequency_hz = {20, 20000};
    // 6.0206 dB is an amplitude of 2. -400 dB is 1e-20, below the floor, so it comes back as -300
    // dB.
    r.magnitude_db = {6.0206, -400};
    const auto out = resampleToCanonicalLogGrid(r, 4096, 20, 20000);
    for (const auto& z : out.complex_response) {
        EXPECT_EQ(z.imag(), 0.0);
        EXPECT_GE(z.real(), 0.0);
    }
    EXPECT_NEAR(out.magnitude_db[0], 6.0206, 1e-9);
    EXPECT_EQ(out.magnitude_db[4095], -300.0);  // floored at 1e-15
    EXPECT_EQ(out.frequency_hz, makeCanonicalLogFrequencyGrid(4096, 20, 20000));
}

TEST(Resampling, NonFiniteValuesFollowThePolarRules)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    FrequencyResponse r;
    r.frequency_hz = {1000};
    r.complex_response = {cd(nan, 0)};
    // NaN must spread to both parts instead of being replaced by a number.
    auto out = resampleToCanonicalLogGrid(r, 2, 20, 20000);
    EXPECT_TRUE(std::isnan(out.complex_response[0].real()) && std::isnan(out.complex_response[0].imag()));
    r.complex_response = {cd(inf, 0)};
    out = resampleToCanonicalLogGrid(r, 2, 20, 20000);
    EXPECT_EQ(out.complex_response[0].real(), inf);
    EXPECT_EQ(out.complex_response[0].imag(), 0.0);  // inf * sin(0) is NaN, set to 0
}

TEST(Smoothing, CasesAndErrors)
{
    FrequencyResponse flat;
    flat.frequency_hz = makeCanonicalLogFrequencyGrid(4096, 20, 20000);
    flat.magnitude_db.assign(4096, -7.5);
    // Averaging equal amplitudes must give the same level back, also near the ends, where the
    // window is cut short.
    for (double v : Processor::smoothMagnitude(flat, 3))
        EXPECT_NEAR(v, -7.5, 1e-12);

    // NaN belongs here because it fails a test for being positive, although it is not less than or
    // equal to zero either.
    for (double n : {0.0, -1.0, std::nan("")}) {
        try {
            Processor::smoothMagnitude(flat, n);
            FAIL() << n;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "Octave fraction must be positive");
        }
    }

    // 0 Hz keeps its own value; a window averages linear amplitudes, ends inclusive.
    FrequencyResponse r;
    r.frequency_hz = {0, 100, 141.42135623730951, 200, 1000};
    // The levels are chosen as amplitudes 1, 3 and 5 so that the averages are simple. Averaging dB
    // values would give 4.77 dB at 100 Hz instead of 6.02.
    r.magnitude_db = {42, 0, 20 * std::log10(3.0), 20 * std::log10(5.0), 6};
    const auto s = Processor::smoothMagnitude(r, 1);  // window [f / sqrt2, f * sqrt2]
    EXPECT_EQ(s[0], 42);
    EXPECT_NEAR(s[1], 20 * std::log10((1 + 3) / 2.0), 1e-9);      // 100: 70.7 .. 141.42 holds 100 and 141.42
    EXPECT_NEAR(s[2], 20 * std::log10((1 + 3 + 5) / 3.0), 1e-9);  // 141.42: 100 .. 200
    // The window around 1000 Hz runs from 707 to 1414 Hz and holds that one point.
    EXPECT_NEAR(s[4], 6, 1e-12);
    // Longer magnitude list than frequency list: extra points keep their value.
    r.magnitude_db.push_back(-3);
    EXPECT_EQ(Processor::smoothMagnitude(r, 1).back(), -3);
}
