/*
 * Checks the correction generator from its settings through to the finished curves. Synthetic
 * responses are normalised into a session and combined with a target, and the settings version
 * then decides whether the production or the notch path runs. Inputs are chosen so that the
 * expected result can be worked out by hand: constant errors for limits and scaling, single
 * altered points for smoothing and notch handling, and a slope for the edges. Further tests fix
 * the order of the checks and their messages, also for analyses that were stored earlier.
 */
#include "CorrectionFixtures.h"

#include "core/dsp/CorrectionGenerator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace velmora::core;
using namespace velmora::core::testing;

namespace {

// Empty when the settings are accepted.
std::string settingsError(const CorrectionSettings& s)
{
    return invalidArgumentOf([&] { CorrectionGenerator::validateSettings(s); });
}

// Takes the settings by value, so a preset is changed only in the returned copy. Passing {} starts
// from the default production settings.
CorrectionSettings with(CorrectionSettings s, const std::function<void(CorrectionSettings&)>& change)
{
    change(s);
    return s;
}

// Built once on first use. Its values equal those in the test responses because both come from the
// same call, which lets tests compare frequencies with ==.
const std::vector<double>& grid()
{
    static const auto g = makeCanonicalLogFrequencyGrid(4096, 20, 20000);
    return g;
}

// Returns the first point at or above f, not the closest one, so subtracting 1 gives the last
// point below it. A frequency above 20 kHz would yield 4096, one past the end.
std::size_t indexNear(double f)
{
    const auto& g = grid();
    return static_cast<std::size_t>(std::lower_bound(g.begin(), g.end(), f) - g.begin());
}

}  // namespace

TEST(CorrectionSettingsCheck, PoliciesAndTheirMessages)
{
    const std::string frozen = "qmx-correction-v1.0 parameters are frozen";
    struct Case { CorrectionSettings s; std::string message; };
    // The version selects which fields are checked. The production policy accepts changes to
    // notch_strength and edge_policy but freezes the others tried here, while the notch test
    // checks those two and accepts a maximum boost of 99. Two older rolling-disc versions still
    // pass. An empty message means accepted.
    const Case cases[] = {
        {CorrectionSettings{}, ""},
        {with({}, [](auto& s) { s.notch_strength = 0.5; }), ""},
        {with({}, [](auto& s) { s.edge_policy = "anything"; }), ""},
        {with({}, [](auto& s) { s.maximum_boost_db = 6.5; }), frozen},
        {with({}, [](auto& s) { s.minimum_hz = 21; }), frozen},
        {with({}, [](auto& s) { s.hf_fraction = 0.5; }), frozen},
        {with({}, [](auto& s) { s.regularization_octave_fraction = 6; }), frozen},
        {CorrectionSettings::notchTest(), ""},
        {with(CorrectionSettings::notchTest(), [](auto& s) { s.notch_strength = 0.5; }),
         "Unsupported internal notch-test settings"},
        {with(CorrectionSettings::notchTest(), [](auto& s) { s.edge_policy = "analysis-endpoint-replicate-2R"; }),
         "Unsupported internal notch-test settings"},
        {with(CorrectionSettings::notchTest(), [](auto& s) { s.maximum_boost_db = 99; }), ""},
        {CorrectionSettings::rollingDiscTest(), ""},
        {with(CorrectionSettings::rollingDiscTest(), [](auto& s) { s.maximum_hz = 19999; }),
         "Unsupported rolling-disc TEST settings"},
        {with(CorrectionSettings::rollingDiscTest(), [](auto& s) { s.version = "qmx-rolling-disc-radius6-test-v2"; }), ""},
        {with(CorrectionSettings::rollingDiscTest(), [](auto& s) { s.version = "qmx-rolling-disc-one-sided-test-v1"; }),
         ""},
        {with(CorrectionSettings::rollingDiscTest(), [](auto& s) { s.edge_policy = "nearest-supported-correction"; }),
         "Unsupported rolling-disc TEST settings"},
        {with({}, [](auto& s) { s.version = "qmx-correction-v2.0"; }),
         "Unsupported correction generation policy: qmx-correction-v2.0"},
        {with({}, [](auto& s) { s.version = ""; }), "Unsupported correction generation policy: "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(settingsError(c.s), c.message) << c.s.version;
}

TEST(CorrectionGenerate, TargetCheckThenNormalisationThenCurves)
{
    const auto flat = canonicalResponse([](double) { return -20.0; });
    auto session = measuredSession(flat, flat);
    auto target = flatTarget();

    // A target that fails its check reports that message before the normalisation test.
    auto planeless = target;
    // Only the population scope is cleared; the reference plane stays set.
    planeless.population = TargetPopulation::Unspecified;
    auto unnormalised = session;
    unnormalised.normalization.valid = false;
    // Both the target and the session are unusable here, so the message shows which check comes
    // first.
    EXPECT_EQ(invalidArgumentOf([&] { CorrectionGenerator::generate(unnormalised, planeless, {}); }),
              "Target lacks required population/individual scope or measured/derived/extrapolated status.");
    EXPECT_EQ(invalidArgumentOf([&] { CorrectionGenerator::generate(unnormalised, target, {}); }),
              "Relative-level normalization is required before correction");
    // Settings are checked first of all.
    EXPECT_EQ(invalidArgumentOf([&] {
                  CorrectionGenerator::generate(unnormalised, planeless,
                                                with({}, [](auto& s) { s.version = "nope"; }));
              }),
              "Unsupported correction generation policy: nope");

    // This overload takes the reference plane and sensor mode explicitly; the values given are
    // those of the flat target.
    const auto k = CorrectionGenerator::generate(session, target, "blocked-ear-plug", "plug-blocked-entrance",
                                                 CorrectionSettings::notchTest());
    EXPECT_EQ(k.version, "qmx-notch-excess-k1-edge-hold-test-v2");
    EXPECT_EQ(k.settings.version, k.version);
    EXPECT_TRUE(k.left.notch_analysis.has_value());
    EXPECT_TRUE(k.right.notch_analysis.has_value());
}

TEST(CorrectionGenerate, ProductionLevelledResponseNeedsNoCorrection)
{
    // Measured level plus offset equals the target everywhere.
    const auto flat = canonicalResponse([](double) { return -20.0; });
    // Both sides lie at -20 dB, so the offset lifts them to the target's 0 dB and no error is
    // left.
    const auto k = CorrectionGenerator::generate(measuredSession(flat, flat), flatTarget(0), {});
    EXPECT_EQ(k.version, "qmx-correction-v1.0");
    ASSERT_EQ(k.left.frequency_hz.size(), 4096u);
    // The production path attaches neither kind of analysis.
    EXPECT_FALSE(k.left.notch_analysis || k.left.rolling_disc_analysis);
    for (std::size_t i = 0; i < 4096; ++i) {
        EXPECT_EQ(k.left.desired_correction_db[i], 0.0);
        EXPECT_EQ(k.left.predicted_corrected_db[i], k.left.measured_relative_db[i]);
    }
}

TEST(CorrectionGenerate, ProductionLimitsAndHighFrequencyScaling)
{
    const auto flat = canonicalResponse([](double) { return 0.0; });
    // The measured level is 0 dB, so the target level below is itself the error to be corrected.
    const auto session = measuredSession(flat, flat);
    struct Case { double error, at8k, at12k, from18k; };
    // Errors are limited to +6 and -10 dB, then scaled above 8 kHz by a factor that falls with log
    // frequency to 0.25 at 18 kHz. For +10 dB this gives 6, then 6 * 0.625 = 3.75 at 12 kHz and 6
    // * 0.25 = 1.5 from 18 kHz; +3 dB stays under the limit and is only scaled.
    const Case cases[] = {
        {+10, 6.0, 3.75, 1.5},
        {-20, -10.0, -6.25, -2.5},
        {+3, 3.0, 1.875, 0.75},
    };
    for (const auto& c : cases) {
        const auto k = CorrectionGenerator::generate(session, flatTarget(c.error), {});
        const auto& d = k.left.desired_correction_db;
        // The full value applies below 8 kHz, so the 8 kHz column also serves for 100 Hz.
        EXPECT_NEAR(d[indexNear(100)], c.at8k, 1e-9);
        EXPECT_NEAR(d[indexNear(8000) - 1], c.at8k, 1e-9);
        // 12 kHz is not a grid point: compare with the factor at the nearest point.
        const std::size_t i12 = indexNear(12000);
        const double factor = 1 - 0.75 * std::log(grid()[i12] / 8000) / std::log(18000.0 / 8000);
        EXPECT_NEAR(d[i12], c.at8k * factor, 1e-9);
        // Checks the table itself: ln(1.5) is half of ln(2.25), so the factor at 12 kHz is 1 -
        // 0.375 = 0.625.
        EXPECT_NEAR(c.at8k * (1 - 0.75 * std::log(1.5) / std::log(2.25)), c.at12k, 1e-12);
        // One point past 18 kHz and the last point must agree, because the factor stays at 0.25
        // from there on.
        EXPECT_NEAR(d[indexNear(18000) + 1], c.from18k, 1e-9);
        EXPECT_NEAR(d[4095], c.from18k, 1e-9);
        EXPECT_NEAR(k.left.predicted_corrected_db[200], k.left.measured_relative_db[200] + d[200], 1e-12);
    }
}

TEST(CorrectionGenerate, ProductionSpikeIsSpreadWithHannWeights)
{
    // A one-point error spike of +5 dB at 1 kHz (target equal elsewhere).
    const std::size_t spike = indexNear(1000);
    // A response 5 dB low at one point gives an error of +5 dB there.
    const auto response = canonicalResponse([&](double f) { return f == grid()[spike] ? -5.0 : 0.0; });
    const auto k = CorrectionGenerator::generate(measuredSession(response, response), flatTarget(0), {});
    const auto& d = k.left.desired_correction_db;
    EXPECT_GT(d[spike], 0.0);
    EXPECT_LT(d[spike], 0.2);
    EXPECT_GT(d[spike + 20], 0.0);
    EXPECT_GT(d[spike], d[spike + 20]);                    // highest at the spike, falling off
    EXPECT_NEAR(d[spike - 20], d[spike + 20], 1e-4);       // symmetric in log frequency
    // One grid step is log2(1000)/4095, about 0.00243 octave. Seventy steps are 0.170 octave, just
    // beyond the reach of 1/6 octave, or 0.167.
    EXPECT_EQ(d[spike + 70], 0.0);                         // beyond 1/6 octave nothing
}

TEST(CorrectionGenerate, ProductionRefusesOffGridResponses)
{
    auto response = canonicalResponse([](double) { return 0.0; });
    auto session = measuredSession(response, response);
    // Damaged only after the session was normalised, so it is the generator that meets the unequal
    // list lengths.
    session.right.response.magnitude_db.pop_back();
    EXPECT_EQ(invalidArgumentOf([&] { CorrectionGenerator::generate(session, flatTarget(), {}); }),
              "Invalid measured response");
    session = measuredSession(response, response);
    // The lists still match in length, so the first check passes; 1e-3 Hz is far outside the grid
    // tolerance.
    session.left.response.frequency_hz[10] += 1e-3;
    EXPECT_EQ(invalidArgumentOf([&] { CorrectionGenerator::generate(session, flatTarget(), {}); }),
              "Production correction requires the canonical 4096-point 20 Hz-20 kHz response grid");
}

TEST(NotchCurve, FlatResponseCorrectsTheWholeError)
{
    const auto flat = canonicalResponse([](double) { return -3.0; });
    // Both levels lie beyond the production limits of +6 and -10 dB, and the notch test must pass
    // them on unclipped.
    for (double targetDb : {+12.0, -15.0}) {
        const auto k = CorrectionGenerator::generate(measuredSession(flat, flat), flatTarget(targetDb),
                                                     CorrectionSettings::notchTest());
        const auto& a = *k.left.notch_analysis;
        // Since 4095 is 13 * 315, the steps reach both the first and the last point.
        for (std::size_t i = 0; i < 4096; i += 13) {
            EXPECT_NEAR(a.trend_magnitude[i], a.measured_magnitude[i], 1e-12);
            // A flat response equals its own trend, so there is no dip and nothing of the
            // correction is withheld.
            EXPECT_EQ(a.candidate_authority[i], 1.0);
            EXPECT_NEAR(k.left.desired_correction_db[i], targetDb, 1e-9);  // measured is 0 dB after the offset
        }
    }
}

TEST(NotchCurve, DipAtHalfItsTrendWithholdsHalfTheDepth)
{
    // Build a response whose point j lies exactly at half its trend: solve for
    // the dip level given the box weights of the neighbours.
    const std::size_t j = indexNear(1000);
    // With all other points at 1.0 and point j at m, trend = (W - wj) + wj m over
    // a window of 0.5 octave; m = trend / 2 gives m = (W - wj) / (2 - wj) with W = 0.5.
    const auto& g = grid();
    // The box weight of a point is half the distance in octaves between its two neighbours, here
    // about 0.0024.
    const double wj = (std::log2(g[j + 1]) - std::log2(g[j - 1])) / 2.0;
    const double W = 0.5;
    // The trend is the weighted sum divided by W, so m = trend / 2 means 2 W m = (W - wj) + wj m.
    // With wj about 0.0024 this gives m = 0.4976 / 0.9976, about 0.4988, or -6.04 dB: slightly
    // below one half, because the dip lowers its own trend.
    const double m = (W - wj) / (2.0 * W - wj);
    const double dipDb = 20 * std::log10(m);
    auto response = canonicalResponse([&](double f) { return f == g[j] ? dipDb : 0.0; });
    for (double error : {10.0, -3.0}) {
        // Target error at the dip point: target - measured = error.
        auto target = flatTarget(0);
        // Target points at both neighbours confine the change to point j. Adding dipDb there
        // cancels the dip, so exactly the chosen error remains.
        target.hz = {20, g[j - 1], g[j], g[j + 1], 20000};
        target.db = {0, 0, dipDb + error, 0, 0};
        const auto curve = CorrectionGenerator::generate(measuredSession(response, response), target,
                                                         CorrectionSettings::notchTest())
                               .left;
        const auto& a = *curve.notch_analysis;
        EXPECT_NEAR(a.measured_magnitude[j] / a.trend_magnitude[j], 0.5, 1e-9);
        EXPECT_NEAR(a.candidate_authority[j], 0.5, 1e-9);
        EXPECT_NEAR(curve.unregularized_error_db[j], error, 1e-9);
        // A boost loses the part of the dip that authority 0.5 withholds: half of 6.02 dB, so 10
        // becomes 6.99 dB. A cut is applied in full.
        if (error > 0)
            EXPECT_NEAR(curve.desired_correction_db[j], 10.0 - 0.5 * 20 * std::log10(2.0), 1e-6);  // about 6.99
        else
            EXPECT_NEAR(curve.desired_correction_db[j], -3.0, 1e-9);
    }
}

TEST(NotchCurve, EdgesHoldTheNearestSupportedValue)
{
    // A sloped response: every point has its own correction, so the held ends show.
    const auto sloped = canonicalResponse([](double f) { return 3.0 * std::log2(f / 1000.0); });
    const auto curve = CorrectionGenerator::generate(measuredSession(sloped, sloped), flatTarget(0),
                                                     CorrectionSettings::notchTest())
                           .left;
    const auto& a = *curve.notch_analysis;
    // Searches inwards from each end for the first point whose whole window lies on the grid. The
    // threshold is a little under 1 to allow for rounding in the summed weights.
    std::size_t first = 0;
    while (a.window_support_fraction[first] < 0.999999999999)
        ++first;
    std::size_t last = 4095;
    while (a.window_support_fraction[last] < 0.999999999999)
        --last;
    // Half of the 0.5-octave window must fit on each side, which places the borders near 23.8 Hz
    // and 16.8 kHz. The tolerance of 0.003 octave is slightly more than one grid step.
    EXPECT_NEAR(std::log2(grid()[first] / 20.0), 0.25, 0.003);
    EXPECT_NEAR(std::log2(20000.0 / grid()[last]), 0.25, 0.003);
    // At the very first point the upper half of the window is still covered.
    EXPECT_GE(a.window_support_fraction[0], 0.5);
    for (std::size_t i = 0; i < first; ++i) {
        EXPECT_EQ(curve.desired_correction_db[i], curve.desired_correction_db[first]);
        EXPECT_EQ(a.candidate_authority[i], 1.0);
    }
    for (std::size_t i = last + 1; i < 4096; ++i)
        EXPECT_EQ(curve.desired_correction_db[i], curve.desired_correction_db[last]);
    // Neighbouring supported points differ, so the equal values outside the borders come from
    // holding and not from a flat curve.
    EXPECT_NE(curve.desired_correction_db[first], curve.desired_correction_db[first + 1]);
}

TEST(NotchCurve, AnalysisInputErrors)
{
    const auto flat = canonicalResponse([](double) { return 0.0; });
    const auto target = flatTarget();
    const std::string canonical = "Notch analysis requires a finite canonical response";
    auto offGrid = flat;
    offGrid.frequency_hz[0] = 19;
    EXPECT_EQ(invalidArgumentOf([&] { CorrectionGenerator::analyzeRaw(offGrid, 0, target); }), canonical);
    // The offset must be finite as well, and shares its message with an off-grid response.
    EXPECT_EQ(invalidArgumentOf([&] { CorrectionGenerator::analyzeRaw(flat, std::nan(""), target); }), canonical);
    auto shortTarget = target;
    // A single point is too few for a target, whereas the repeated frequency further down is
    // reported as a grid error.
    shortTarget.hz = {20};
    shortTarget.db = {0};
    EXPECT_EQ(invalidArgumentOf([&] { CorrectionGenerator::analyzeRaw(flat, 0, shortTarget); }),
              "Notch analysis requires a valid target");
    auto unsorted = target;
    unsorted.hz = {20, 20, 20000};
    unsorted.db = {0, 0, 0};
    EXPECT_EQ(invalidArgumentOf([&] { CorrectionGenerator::analyzeRaw(flat, 0, unsorted); }),
              "Invalid notch-analysis target grid");
    auto loud = flat;
    // Both numbers are finite and pass the finite check, but their sum of 2e308 exceeds the range
    // of double, so no magnitude can be formed from it.
    loud.magnitude_db[7] = 1e308;
    EXPECT_EQ(invalidArgumentOf([&] { CorrectionGenerator::analyzeRaw(loud, 1e308, target); }),
              "Unrepresentable measured magnitude in notch analysis");
    // The raw analysis stops before the correction itself, so both result lists stay empty.
    auto raw = CorrectionGenerator::analyzeRaw(flat, 0, target);
    EXPECT_TRUE(raw.desired_correction_db.empty());
    EXPECT_TRUE(raw.predicted_corrected_db.empty());
}

TEST(NotchCurve, StoredAnalysisChecks)
{
    const auto flat = canonicalResponse([](double) { return 0.0; });
    const auto good = CorrectionGenerator::analyzeRaw(flat, 0, flatTarget());
    EXPECT_EQ(invalidArgumentOf([&] { CorrectionGenerator::validateAnalysis(good); }), "");
    // A curve without a notch analysis has nothing to check and is accepted.
    EXPECT_EQ(invalidArgumentOf([&] { CorrectionGenerator::validateAnalysis(CorrectionCurve{}); }), "");

    struct Case { std::function<void(CorrectionCurve&)> change; std::string message; };
    const std::string unsupported = "Unsupported notch analysis version/window/grid";
    const std::string array = "Invalid notch analysis array";
    const std::string magnitude = "Invalid notch analysis magnitude";
    // Version, window and grid are checked first, then lengths and finite values, then ranges: a
    // magnitude above 0, a support of at least 0.5 and an authority from 0 to 1. Point 0 has only
    // partial support, so even 0.9, a valid authority elsewhere, is refused there.
    const Case cases[] = {
        {[](auto& c) { c.notch_analysis->window_octaves = 0.25; }, unsupported},
        {[](auto& c) { c.notch_analysis->version = "v2"; }, unsupported},
        {[](auto& c) { c.frequency_hz.pop_back(); }, unsupported},
        {[](auto& c) { c.target_db.pop_back(); }, array},
        {[](auto& c) { c.notch_analysis->sigma_squared[3] = INFINITY; }, array},
        {[](auto& c) { c.notch_analysis->measured_magnitude[3] = 0; }, magnitude},
        {[](auto& c) { c.notch_analysis->window_support_fraction[3] = 0.4; }, magnitude},
        {[](auto& c) { c.notch_analysis->candidate_authority[3] = 1.5; }, magnitude},
        {[](auto& c) { c.notch_analysis->candidate_authority[0] = 0.9; }, magnitude},  // partial support needs 1
        {[](auto& c) { c.desired_correction_db.assign(3, NAN); }, ""},               // not examined
    };
    for (const auto& c : cases) {
        // A fresh copy for each case keeps earlier damage from hiding the message under test.
        auto curve = good;
        c.change(curve);
        EXPECT_EQ(invalidArgumentOf([&] { CorrectionGenerator::validateAnalysis(curve); }), c.message);
    }
}
