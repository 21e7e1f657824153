/*
 * Checks the filter response in Peq::magnitudeDb and the fit built on it. The magnitude tests
 * compare single filters with known values at the centre, the corner and far away, and with 0 dB
 * where no response can be evaluated. The fit tests build a curve, run Peq::fit or Peq::fitStereo
 * under a capability profile, and check the chosen filters, the derived lists and the preamp.
 * Progress calls are counted as well, since they show how many passes the fit made and that a
 * throwing callback ends it.
 */
#include "core/dsp/CanonicalGrid.h"
#include "core/dsp/Peq.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

using namespace velmora::core;

namespace {

// Builds a target that the given filters reach exactly, so an error left after fitting belongs to
// the fit and not to the curve. The measured values are the negative of the target, which makes
// the ideal prediction 0 dB.
CorrectionCurve curveFromFilters(const std::vector<PeqFilter>& filters, double fs = 48000)
{
    CorrectionCurve c;
    c.frequency_hz = makeCanonicalLogFrequencyGrid(4096, 20, 20000);
    for (double f : c.frequency_hz) {
        c.desired_correction_db.push_back(Peq::combinedMagnitudeDb(filters, f, fs));
        c.measured_relative_db.push_back(-Peq::combinedMagnitudeDb(filters, f, fs));
    }
    return c;
}

// The same wanted correction at each point, with a measured response of 0 dB.
CorrectionCurve flatCurve(double db)
{
    CorrectionCurve c;
    c.frequency_hz = makeCanonicalLogFrequencyGrid(4096, 20, 20000);
    c.desired_correction_db.assign(4096, db);
    c.measured_relative_db.assign(4096, 0.0);
    return c;
}

// Returns the message of the std::invalid_argument thrown by the fit. A fit that succeeds cannot
// match an expected message, and an exception of another type passes through and fails the test.
std::string fitError(const CorrectionCurve& c, const DspCapabilityProfile& p, double fs = 48000)
{
    try {
        Peq::fit(c, p, fs, {});
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "";
}

}  // namespace

TEST(PeqMagnitude, CookbookPropertiesHold)
{
    const double fs = 48000;
    // A peaking filter reaches its gain exactly at its centre; far away it is flat.
    EXPECT_NEAR(Peq::magnitudeDb({FilterType::Peaking, 1000, 6, 1.4}, 1000, fs), 6.0, 1e-9);
    // The gain at the centre does not depend on Q, so a cut with a much narrower filter is held to
    // the same tolerance.
    EXPECT_NEAR(Peq::magnitudeDb({FilterType::Peaking, 1000, -9, 4}, 1000, fs), -9.0, 1e-9);
    EXPECT_NEAR(Peq::magnitudeDb({FilterType::Peaking, 1000, 6, 1.4}, 20, fs), 0.0, 0.01);
    // Shelves: half their gain at the corner, the full gain on their own side.
    EXPECT_NEAR(Peq::magnitudeDb({FilterType::LowShelf, 200, 8, 0.707}, 200, fs), 4.0, 1e-9);
    // 10 Hz lies more than four octaves below the corner, where the shelf has practically reached
    // its full gain.
    EXPECT_NEAR(Peq::magnitudeDb({FilterType::LowShelf, 200, 8, 0.707}, 10, fs), 8.0, 0.02);
    EXPECT_NEAR(Peq::magnitudeDb({FilterType::HighShelf, 8000, -6, 1}, 8000, fs), -3.0, 1e-9);
    // 23000 Hz is close to the 24000 Hz limit of this sample rate, the furthest a high shelf can
    // be followed from its corner.
    EXPECT_NEAR(Peq::magnitudeDb({FilterType::HighShelf, 8000, -6, 1}, 23000, fs), -6.0, 0.05);
    // A type outside 0..2 is a high shelf.
    EXPECT_EQ(Peq::magnitudeDb({static_cast<FilterType>(7), 8000, -6, 1}, 5000, fs),
              Peq::magnitudeDb({FilterType::HighShelf, 8000, -6, 1}, 5000, fs));
    // Shelf slopes are clamped to 0.1 ... 2.
    EXPECT_EQ(Peq::magnitudeDb({FilterType::LowShelf, 300, 5, 0.05}, 250, fs),
              Peq::magnitudeDb({FilterType::LowShelf, 300, 5, 0.1}, 250, fs));
    EXPECT_EQ(Peq::magnitudeDb({FilterType::HighShelf, 3000, 5, 5}, 2500, fs),
              Peq::magnitudeDb({FilterType::HighShelf, 3000, 5, 2}, 2500, fs));
    // The clamp belongs to the shelves: a peaking filter with Q 5 must still differ from one with
    // Q 2.
    EXPECT_NE(Peq::magnitudeDb({FilterType::Peaking, 3000, 5, 5}, 2500, fs),
              Peq::magnitudeDb({FilterType::Peaking, 3000, 5, 2}, 2500, fs));
}

TEST(PeqMagnitude, UnevaluableCasesGiveZero)
{
    const double fs = 48000;
    struct Case { PeqFilter f; double at; };
    // The rows cover a centre at or below zero, a centre at or above half the sample rate, a Q of
    // zero or less, and evaluation points outside the open range from 0 to 24000 Hz.
    const Case cases[] = {
        {{FilterType::Peaking, 0, 6, 1}, 1000},      {{FilterType::Peaking, -5, 6, 1}, 1000},
        {{FilterType::Peaking, 24000, 6, 1}, 1000},  {{FilterType::LowShelf, 30000, 6, 1}, 1000},
        {{FilterType::Peaking, 1000, 6, 0}, 1000},   {{FilterType::HighShelf, 1000, 6, -1}, 1000},
        {{FilterType::Peaking, 1000, 6, 1}, 0},      {{FilterType::Peaking, 1000, 6, 1}, -1},
        {{FilterType::Peaking, 1000, 6, 1}, 24000},  {{FilterType::Peaking, 1000, 6, 1}, 30000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Peq::magnitudeDb(c.f, c.at, fs), 0.0) << c.f.frequency_hz << " " << c.f.q << " " << c.at;
    EXPECT_EQ(Peq::combinedMagnitudeDb({}, 1000, fs), 0.0);
    const std::vector<PeqFilter> two{{FilterType::Peaking, 1000, 6, 1}, {FilterType::HighShelf, 5000, -3, 0.7}};
    // Filters in series multiply their gains, which is a plain sum in dB.
    EXPECT_EQ(Peq::combinedMagnitudeDb(two, 2000, fs),
              Peq::magnitudeDb(two[0], 2000, fs) + Peq::magnitudeDb(two[1], 2000, fs));
}

TEST(PeqFit, RecoversAKnownFilterSet)
{
    const std::vector<PeqFilter> truth{{FilterType::Peaking, 1000, 6, 1.4},
                                       {FilterType::Peaking, 3000, -5, 3},
                                       {FilterType::LowShelf, 100, 4, 0.707}};
    const auto curve = curveFromFilters(truth);
    int calls = 0;
    const auto ch = Peq::fit(curve, DspCapabilityProfile{}, 48000, [&] { ++calls; });
    EXPECT_LE(ch.filters.size(), 10u);
    // The callback runs once per pass. A fit that stops early needs one more pass to find that
    // nothing is worth adding, so 3 filters mean 4 calls, while reaching the limit of 10 ends the
    // fit after 10.
    EXPECT_EQ(calls, static_cast<int>(ch.filters.size() == 10 ? 10 : ch.filters.size() + 1));
    // Success is judged by the remaining error and not by matching the filters one by one, because
    // a different set can give nearly the same curve.
    EXPECT_LT(ch.rms_error_db, 0.35);
    EXPECT_EQ(ch.frequency_hz, curve.frequency_hz);
    EXPECT_EQ(ch.desired_db, curve.desired_correction_db);
    // A step of 97 samples the whole list with 43 comparisons instead of 4096.
    for (std::size_t i = 0; i < ch.fitted_db.size(); i += 97) {
        EXPECT_EQ(ch.fitted_db[i], Peq::combinedMagnitudeDb(ch.filters, ch.frequency_hz[i], 48000));
        EXPECT_EQ(ch.residual_db[i], ch.desired_db[i] - ch.fitted_db[i]);
    }
    // Starting at 0 means that a curve with cuts alone needs no preamp; the preamp is never
    // positive.
    double largest = 0;
    for (double v : ch.fitted_db)
        largest = std::max(largest, v);
    EXPECT_EQ(ch.recommended_preamp_db, -largest);
    // Profile limits and spacing hold for every chosen filter.
    for (std::size_t a = 0; a < ch.filters.size(); ++a) {
        const auto& f = ch.filters[a];
        EXPECT_GE(f.gain_db, -10);
        EXPECT_LE(f.gain_db, 10);
        EXPECT_GE(f.q, 0.35);
        EXPECT_LE(f.q, 6);
        // Any two centres lie at least 1/24 octave apart, so next to 1000 Hz the closest one
        // allowed above is about 1029 Hz. The small allowance absorbs rounding in the logarithm.
        for (std::size_t b = a + 1; b < ch.filters.size(); ++b)
            EXPECT_GE(std::abs(std::log2(f.frequency_hz / ch.filters[b].frequency_hz)), 1.0 / 24.0 - 1e-12);
    }
}

TEST(PeqFit, FlatDesiredGivesNoFiltersAfterOnePass)
{
    int calls = 0;
    const auto ch = Peq::fit(flatCurve(0.0), DspCapabilityProfile{}, 48000, [&] { ++calls; });
    // The single pass finds nothing to correct and ends the fit.
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(ch.filters.empty());
    for (double v : ch.fitted_db)
        EXPECT_EQ(v, 0.0);
    EXPECT_EQ(ch.recommended_preamp_db, 0.0);
    // The comparison above treats -0.0 and 0.0 as equal, so the sign needs its own check.
    EXPECT_TRUE(std::signbit(ch.recommended_preamp_db));  // the negation of 0
}

TEST(PeqFit, FilterLimitAndCallbackCount)
{
    DspCapabilityProfile p;
    // The curve below has four bumps, so the limit ends the fit and not a lack of work. No closing
    // pass follows, which gives 3 calls for 3 filters.
    p.maximum_filters = 3;
    int calls = 0;
    const auto ch = Peq::fit(curveFromFilters({{FilterType::Peaking, 200, 6, 2},
                                               {FilterType::Peaking, 700, -6, 3},
                                               {FilterType::Peaking, 2500, 5, 4},
                                               {FilterType::Peaking, 9000, -7, 2}}),
                             p, 48000, [&] { ++calls; });
    EXPECT_EQ(ch.filters.size(), 3u);
    EXPECT_EQ(calls, 3);
}

TEST(PeqFit, ErrorsAndEmptyProfile)
{
    CorrectionCurve empty;
    EXPECT_EQ(fitError(empty, {}), "Invalid correction curve");
    auto mismatched = flatCurve(1);
    mismatched.desired_correction_db.pop_back();
    EXPECT_EQ(fitError(mismatched, {}), "Invalid correction curve");

    CorrectionCurve high;
    // 0.49 * 48000 is 23520, so the first point sits exactly on the bound and must already be
    // excluded.
    high.frequency_hz = {23520, 24000};  // at or above 0.49 fs
    high.desired_correction_db = {3, 3};
    EXPECT_EQ(fitError(high, {}), "DSP profile does not overlap correction");
    DspCapabilityProfile narrow;
    // Here the curve is usable but the profile begins above its last point.
    narrow.minimum_frequency_hz = 30000;
    EXPECT_EQ(fitError(flatCurve(3), narrow), "DSP profile does not overlap correction");

    // No filters allowed: an empty channel, even when nothing overlaps.
    DspCapabilityProfile none;
    none.maximum_filters = 0;
    // The same curve was refused above under the default profile, so the filter limit must be
    // looked at before the overlap. The channel comes back without even its frequency list.
    const auto ch = Peq::fit(high, none, 48000, {});
    EXPECT_TRUE(ch.filters.empty());
    EXPECT_TRUE(ch.frequency_hz.empty());
    EXPECT_TRUE(ch.fitted_db.empty());
    EXPECT_EQ(ch.rms_error_db, 0.0);
}

TEST(PeqFit, ProfileRestrictions)
{
    const auto curve = curveFromFilters({{FilterType::LowShelf, 120, 5, 0.707},
                                         {FilterType::Peaking, 1000, -6, 2},
                                         {FilterType::HighShelf, 6000, 4, 0.707}});
    DspCapabilityProfile noPreamp;
    noPreamp.supports_preamp = false;
    // The curve contains boosts that would normally call for a negative preamp, so the 0 comes
    // from the profile.
    EXPECT_EQ(Peq::fit(curve, noPreamp, 48000, {}).recommended_preamp_db, 0.0);

    DspCapabilityProfile highQ;
    highQ.minimum_q = 1.0;  // excludes 0.707, so no shelves
    for (const auto& f : Peq::fit(curve, highQ, 48000, {}).filters) {
        EXPECT_EQ(f.type, FilterType::Peaking);
        EXPECT_GE(f.q, 1.0);
    }

    DspCapabilityProfile shelvesOnly;
    shelvesOnly.supported_types = {FilterType::LowShelf, FilterType::HighShelf};
    const auto ch = Peq::fit(curve, shelvesOnly, 48000, {});
    EXPECT_FALSE(ch.filters.empty());
    for (const auto& f : ch.filters) {
        EXPECT_NE(f.type, FilterType::Peaking);
        // Low shelves stay at or below 500 Hz and high shelves at or above 2000 Hz, so the dip at
        // 1000 Hz cannot draw a shelf into the middle.
        EXPECT_TRUE(f.frequency_hz <= 500 || f.frequency_hz >= 2000) << f.frequency_hz;
        // Shelves use one fixed slope, so exact comparison is right here.
        EXPECT_EQ(f.q, 0.707);
    }
}

TEST(PeqFit, StereoSharesTheLowerPreampAndPredicts)
{
    ContinuousCorrection k;
    k.left = curveFromFilters({{FilterType::Peaking, 1000, 6, 1.4}});
    k.right = curveFromFilters({{FilterType::Peaking, 2000, 3, 1.4}});
    // Shortens just the right ear, so the prediction lists end up with different lengths.
    k.right.measured_relative_db.resize(100);  // only shared points are summed
    DspCapabilityProfile p;
    p.id = "tavuno-adaptive-32-v1";
    p.maximum_filters = 32;
    int calls = 0;
    const auto r = Peq::fitStereo(k, p, 48000, [&] { ++calls; });
    EXPECT_EQ(r.version, "constrained-peq-fit-v1");
    EXPECT_EQ(r.capability_profile.id, "tavuno-adaptive-32-v1");
    EXPECT_EQ(r.capability_profile.maximum_filters, 32);
    EXPECT_EQ(r.left.recommended_preamp_db, r.common_preamp_db);
    EXPECT_EQ(r.right.recommended_preamp_db, r.common_preamp_db);
    EXPECT_EQ(r.headroom_db, -r.common_preamp_db);
    // The ears alone would need about -6 and -3 dB; sharing the lower value protects the louder
    // ear and keeps the balance.
    EXPECT_NEAR(r.common_preamp_db, -6.0, 0.3);  // the left boost is the larger
    // Neither ear reaches the limit of 32, so each one adds a closing pass to its filter count.
    EXPECT_EQ(calls, static_cast<int>(r.left.filters.size() + r.right.filters.size() + 2));
    ASSERT_EQ(r.predicted_left_db.size(), 4096u);
    ASSERT_EQ(r.predicted_right_db.size(), 100u);
    EXPECT_EQ(r.predicted_left_db[2000], k.left.measured_relative_db[2000] + r.left.fitted_db[2000]);
    EXPECT_NEAR(r.predicted_left_db[2000], 0.0, 0.2);  // measured is the inverse of the fitted boost
}

TEST(PeqFit, ThrowingProgressAbandonsTheFit)
{
    ContinuousCorrection k;
    // A constant offset is not met by one filter, so the fit is still running at the third call.
    k.left = flatCurve(4);
    k.right = flatCurve(-4);
    int calls = 0;
    EXPECT_THROW(Peq::fitStereo(k, {}, 48000,
                                [&] {
                                    if (++calls == 3)
                                        throw std::runtime_error("Superseded");
                                }),
                 std::runtime_error);
    // No call follows the one that threw, so neither ear is fitted any further.
    EXPECT_EQ(calls, 3);
}
