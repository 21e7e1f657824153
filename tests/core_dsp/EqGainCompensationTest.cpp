/*
 * Checks the gain that calculateEqGainCompensation derives from the left and right filter lists of
 * a render at a given playback rate. The gain offsets the change in weighted energy, so a cut
 * yields a positive value and a boost a negative one. Valid renders are compared with worked
 * values, while bad rates and filters go through a helper that turns the thrown message into a
 * comparable string.
 */
#include "core/dsp/EqGainCompensation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

using namespace velmora::core;

namespace {

RenderRecord renderWith(std::vector<PeqFilter> left, std::vector<PeqFilter> right)
{
    RenderRecord r;
    r.render_id = "r";
    r.materialized.left.filters = std::move(left);
    r.materialized.right.filters = std::move(right);
    return r;
}

// An empty result means the call succeeded, so a comparison with "" asserts acceptance. Exceptions
// of other types are not caught and fail the test.
std::string errorOf(const RenderRecord& r, double fs)
{
    try {
        calculateEqGainCompensation(r, fs);
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "";
}

}  // namespace

TEST(EqGainCompensation, WorkedExamples)
{
    const PeqFilter cut{FilterType::Peaking, 1000, -6, 1};
    const PeqFilter shelf{FilterType::HighShelf, 8000, 6, 0.7};
    struct Case { RenderRecord r; double expected, tolerance; };
    // The one-sided cut shows that channel energies are averaged before the logarithm: 0.80 dB
    // stands for an energy of about 0.832, its mean with an untouched 1 is 0.916, and that gives
    // 0.38 dB, not 0.40.
    const Case cases[] = {
        {renderWith({}, {}), 0.0, 1e-12},
        {renderWith({cut}, {cut}), 0.80, 0.005},
        {renderWith({cut}, {}), 0.38, 0.005},
        {renderWith({shelf}, {shelf}), -2.09, 0.005},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(calculateEqGainCompensation(c.r, 48000), c.expected, c.tolerance);

    // The render's own preamp takes no part.
    auto withPreamp = renderWith({cut}, {cut});
    withPreamp.common_preamp_db = -12;
    EXPECT_EQ(calculateEqGainCompensation(withPreamp, 48000), calculateEqGainCompensation(renderWith({cut}, {cut}), 48000));
}

TEST(EqGainCompensation, ReferenceWeightIsTheKWeighting)
{
    // The K-weighting is about 0 dB near 1 kHz, rises to about +4 dB at high
    // frequencies and falls steeply below 100 Hz.
    EXPECT_NEAR(10 * std::log10(eqReferencePowerWeight(1000)), 0.0, 0.7);
    EXPECT_NEAR(10 * std::log10(eqReferencePowerWeight(10000)), 4.0, 0.3);
    EXPECT_LT(10 * std::log10(eqReferencePowerWeight(20)), -10.0);
}

TEST(EqGainCompensation, RatesAndInvalidInput)
{
    const auto ok = renderWith({{FilterType::Peaking, 1000, 3, 1}}, {});
    const std::string rate = "EQ gain compensation requires at least 44.1 kHz playback";
    EXPECT_EQ(errorOf(ok, 44100), "");
    EXPECT_EQ(errorOf(ok, 192000), "");
    EXPECT_EQ(errorOf(ok, 44099), rate);
    EXPECT_EQ(errorOf(ok, 192001), rate);
    // Ordered comparisons with NaN are false, so a plain "below minimum or above maximum" test
    // would let it through.
    EXPECT_EQ(errorOf(ok, std::numeric_limits<double>::quiet_NaN()), rate);
    EXPECT_EQ(errorOf(ok, std::numeric_limits<double>::infinity()), rate);

    const std::string filter = "Invalid gain-compensation filter";
    const double inf = std::numeric_limits<double>::infinity();
    // 24000 is exactly half the 48000 rate used below, so that limit is exclusive.
    const PeqFilter bad[] = {
        {FilterType::Peaking, 1000, inf, 1},      {FilterType::Peaking, 1000, std::nan(""), 1},
        {FilterType::Peaking, 0, 3, 1},           {FilterType::Peaking, 24000, 3, 1},
        {FilterType::Peaking, 1000, 3, 0},        {FilterType::Peaking, inf, 3, 1},
    };
    for (const auto& f : bad) {
        EXPECT_EQ(errorOf(renderWith({}, {f}), 48000), filter);
        EXPECT_EQ(errorOf(renderWith({f}, {}), 48000), filter);
    }
    // A filter above half of 44.1 kHz but below half of 48 kHz.
    EXPECT_EQ(errorOf(renderWith({{FilterType::Peaking, 23000, 3, 1}}, {}), 44100), filter);
    EXPECT_EQ(errorOf(renderWith({{FilterType::Peaking, 23000, 3, 1}}, {}), 48000), "");

    // A cut so deep the mean energy underflows.
    std::vector<PeqFilter> deep;
    // 400 shelves of -100 dB add up to -40000 dB, a power ratio near 1e-4000 that a double cannot
    // hold. Both sides need them, since one flat channel would keep the mean near one half.
    for (int i = 0; i < 400; ++i)
        deep.push_back({FilterType::LowShelf, 23000, -100, 1});
    EXPECT_EQ(errorOf(renderWith(deep, deep), 48000), "Unrepresentable EQ reference energy");
}
