/*
 * Checks the envelope that a disc of a given dB radius traces over a smoothed response, and the
 * correction derived from it. rollingDiscSource smooths the samples and builds the envelope,
 * rollingDiscCurve combines it with an offset and a target, generate does this for both ears of a
 * session, and validateRollingDisc recomputes a stored curve to detect changes. Flat curves and a
 * single dip give results that can be predicted by hand. The error tests also fix which complaint
 * wins when several inputs are wrong.
 */
#include "CorrectionFixtures.h"

#include "core/dsp/CorrectionGenerator.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace velmora::core;
using namespace velmora::core::testing;

namespace {

// 4096 is the sample count the rolling-disc code accepts; other lengths are refused.
std::vector<double> constant(double v)
{
    return std::vector<double>(4096, v);
}

// Gaussian weights of the 1/24-octave smoothing, computed here from the
// constants: grid step log2(1000)/4095 and sigma (1/24) / (2 sqrt(2 ln 2)).
double centreWeightShare()
{
    const double step = 0.0024336469559614374;
    const double sigma = 0.017694204172667063;
    double sum = 0;
    // 21 steps reach 0.0511 octave, about 2.9 sigma. The 43 weights are divided by their sum, so
    // the cut-off tails do not change the level of a flat curve.
    for (int k = -21; k <= 21; ++k)
        sum += std::exp(-0.5 * std::pow(k * step / sigma, 2));
    return 1.0 / sum;
}

}  // namespace

TEST(RollingDisc, ConstantCurveIsItsOwnEnvelope)
{
    const auto s = CorrectionGenerator::rollingDiscSource(constant(-4), 6);
    EXPECT_EQ(s.capture_id, "");
    for (std::size_t i = 0; i < 4096; ++i) {
        EXPECT_NEAR(s.analysis_db[i], -4, 1e-12);
        // A disc resting on a flat line touches it everywhere, so the envelope adds nothing.
        EXPECT_NEAR(s.envelope_db[i], -4, 1e-12);
    }
    // On a flat curve the envelope and one-sided forms must agree: there is no dip in which they
    // could differ. The correction is the target minus the shifted level, 2 - (-4 + 1) = 5 dB.
    for (bool oneSided : {false, true}) {
        const auto c = CorrectionGenerator::rollingDiscCurve(constant(-4), 1.0, flatTarget(2), {}, 6, oneSided);
        for (std::size_t i = 0; i < 4096; i += 31)
            EXPECT_NEAR(c.desired_correction_db[i], 2 - (-4 + 1.0), 1e-12);
        // No sources were passed in, so the curve has to build one from the samples it was given.
        EXPECT_EQ(c.rolling_disc_analysis->sources.size(), 1u);
    }
}

TEST(RollingDisc, SinglePointDipIsBridged)
{
    auto x = constant(0);
    const std::size_t j = 2000;
    x[j] = -20;
    const auto s = CorrectionGenerator::rollingDiscSource(x, 6);
    // The neighbours are 0 dB, so only the dip's own weight contributes. Smoothing is done on dB
    // values; averaging amplitudes would give a different number.
    EXPECT_NEAR(s.analysis_db[j], -20 * centreWeightShare(), 1e-9);
    EXPECT_NEAR(s.analysis_db[j], -1.10, 0.005);
    // The disc is too wide to sink into the narrow dip, so the envelope stays well above the
    // smoothed -1.10 dB.
    EXPECT_NEAR(s.envelope_db[j], -0.24, 0.005);
    // The disc rolls on top of the curve and can touch it but not cut into it; the margin allows
    // for rounding.
    for (std::size_t i = 0; i < 4096; ++i)
        ASSERT_GE(s.envelope_db[i], s.analysis_db[i] - 1e-12);

    // Envelope form: the target is met by the envelope, so almost nothing of the
    // dip is corrected. One-sided form: nearly all of the boost into it is withheld.
    const auto envelope = CorrectionGenerator::rollingDiscCurve(x, 0, flatTarget(0), {}, 6, false);
    EXPECT_EQ(envelope.rolling_disc_analysis->version, "rolling-disc-envelope-gaussian-db-radius6-v3");
    EXPECT_EQ(envelope.rolling_disc_analysis->diameter_db, 12);
    // Target minus envelope, 0 - (-0.24). The raw sample of -20 dB does not enter this form.
    EXPECT_NEAR(envelope.desired_correction_db[j], 0.24, 0.005);
    const auto oneSided = CorrectionGenerator::rollingDiscCurve(x, 0, flatTarget(0), {}, 6, true);
    EXPECT_EQ(oneSided.rolling_disc_analysis->version, "rolling-disc-gaussian-db-radius6-v2");
    EXPECT_NEAR(oneSided.desired_correction_db[j], 0.24, 0.005);  // 20 dB of boost, 19.76 withheld
    // The plain error is kept beside the limited correction and still shows the full 20 dB of the
    // dip.
    EXPECT_NEAR(oneSided.unregularized_error_db[j], 20, 1e-12);

    const auto small = CorrectionGenerator::rollingDiscCurve(x, 0, flatTarget(0), {}, 1.5, false);
    EXPECT_EQ(small.rolling_disc_analysis->version, "rolling-disc-gaussian-db-v1");
    EXPECT_EQ(small.rolling_disc_analysis->diameter_db, 3);
    // R = 1.5 always takes the one-sided form.
    const double e = small.rolling_disc_analysis->envelope_db[j];
    // The withheld part is the envelope minus the raw level, capped at the 20 dB of boost so that
    // a dip cannot turn into a cut. An envelope of -1 dB would withhold 19 and leave 1 dB.
    EXPECT_NEAR(small.desired_correction_db[j], 20 - std::min(e + 20, 20.0), 1e-12);
}

TEST(RollingDisc, InputErrorsInOrder)
{
    auto bad = constant(0);
    bad[5] = INFINITY;
    const std::string samples = "Rolling disc requires 4096 finite calibrated dB samples";
    // The samples are valid here, so the radius alone causes the error.
    EXPECT_EQ(invalidArgumentOf([&] { CorrectionGenerator::rollingDiscSource(constant(0), 3); }),
              "Unsupported rolling-disc radius");
    EXPECT_EQ(invalidArgumentOf([&] { CorrectionGenerator::rollingDiscSource(std::vector<double>(4095, 0), 6); }),
              samples);
    EXPECT_EQ(invalidArgumentOf([&] { CorrectionGenerator::rollingDiscSource(bad, 6); }), samples);

    auto oneTarget = flatTarget();
    oneTarget.hz = {20};
    oneTarget.db = {0};
    // The offset and the target are both unusable; the message shows that the offset is checked
    // first.
    EXPECT_EQ(invalidArgumentOf([&] {
                  CorrectionGenerator::rollingDiscCurve(constant(0), INFINITY, oneTarget, {}, 6, false);
              }),
              "Invalid rolling-disc normalization");
    // The same target with a valid offset: one point is too few to interpolate between.
    EXPECT_EQ(invalidArgumentOf([&] { CorrectionGenerator::rollingDiscCurve(constant(0), 0, oneTarget, {}, 6, false); }),
              "Invalid rolling-disc target");
    auto unsorted = flatTarget();
    // Enough points, but the frequencies go down before they go up.
    unsorted.hz = {20, 10, 20000};
    unsorted.db = {0, 0, 0};
    EXPECT_EQ(invalidArgumentOf([&] { CorrectionGenerator::rollingDiscCurve(constant(0), 0, unsorted, {}, 6, false); }),
              "Invalid rolling-disc target grid");
    // Everything is wrong at once, and the radius must still be the error reported.
    EXPECT_EQ(invalidArgumentOf([&] { CorrectionGenerator::rollingDiscCurve(bad, INFINITY, unsorted, {}, 7, false); }),
              "Unsupported rolling-disc radius");

    // Sources whose mean differs from the approved dB values by 2e-8 at one point.
    auto source = CorrectionGenerator::rollingDiscSource(constant(1), 6);
    // One source makes up the whole mean, so this shift appears in full and exceeds the 1e-8
    // tolerance.
    source.original_db[100] += 2e-8;
    EXPECT_EQ(invalidArgumentOf([&] {
                  CorrectionGenerator::rollingDiscCurve(constant(1), 0, flatTarget(), {source}, 6, false);
              }),
              "Rolling-disc sources differ from approved calibrated dB average");
    // Leaves the source about 5e-9 away from the approved level.
    source.original_db[100] -= 1.5e-8;  // within 1e-8 passes
    EXPECT_EQ(invalidArgumentOf([&] {
                  CorrectionGenerator::rollingDiscCurve(constant(1), 0, flatTarget(), {source}, 6, false);
              }),
              "");
}

TEST(RollingDisc, GenerateGivesEachEarOneAnonymousSource)
{
    const auto left = canonicalResponse([](double f) { return std::sin(std::log(f)) * 3; });
    const auto right = canonicalResponse([](double f) { return std::cos(std::log(f)) * 3; });
    const auto session = measuredSession(left, right);
    // The policy name in the settings and the algorithm version that the resulting curve must
    // record for it.
    struct Case { std::string policy; std::string version; };
    const Case cases[] = {
        {"qmx-rolling-disc-envelope-radius6-test-v3", "rolling-disc-envelope-gaussian-db-radius6-v3"},
        {"qmx-rolling-disc-radius6-test-v2", "rolling-disc-gaussian-db-radius6-v2"},
        {"qmx-rolling-disc-one-sided-test-v1", "rolling-disc-gaussian-db-v1"},
    };
    for (const auto& c : cases) {
        auto settings = CorrectionSettings::rollingDiscTest();
        // The remaining settings stay the same, so the name alone selects the form and the radius.
        settings.version = c.policy;
        const auto k = CorrectionGenerator::generate(session, flatTarget(), settings);
        EXPECT_EQ(k.version, c.policy);
        for (const auto* curve : {&k.left, &k.right}) {
            ASSERT_TRUE(curve->rolling_disc_analysis);
            EXPECT_EQ(curve->rolling_disc_analysis->version, c.version);
            ASSERT_EQ(curve->rolling_disc_analysis->sources.size(), 1u);
            EXPECT_EQ(curve->rolling_disc_analysis->sources[0].capture_id, "");
        }
        // The measured level is stored with the session's common offset already added; one index
        // is enough to catch a missing or doubled offset.
        EXPECT_NEAR(k.left.measured_relative_db[9], left.magnitude_db[9] + session.normalization.common_offset_db, 1e-12);
    }
    auto offGrid = session;
    // Only the right ear leaves the grid, and only at its first point, so both ears have to be
    // checked, not just the left.
    offGrid.right.response.frequency_hz[0] = 20.5;
    EXPECT_EQ(invalidArgumentOf([&] {
                  CorrectionGenerator::generate(offGrid, flatTarget(), CorrectionSettings::rollingDiscTest());
              }),
              "Rolling disc requires canonical grid");
}

TEST(RollingDisc, StoredCurveChecks)
{
    auto x = constant(0);
    // A slow ripple of 2 dB with a period of about 251 points, so the envelope and the analysis
    // differ and mixing them up would show.
    for (std::size_t i = 0; i < 4096; ++i)
        x[i] = 2 * std::sin(i / 40.0);
    const auto good = CorrectionGenerator::rollingDiscCurve(x, -1.5, flatTarget(1), {}, 6, false);
    EXPECT_EQ(invalidArgumentOf([&] { CorrectionGenerator::validateRollingDisc(good); }), "");
    // A curve without rolling-disc evidence has nothing to verify and passes.
    EXPECT_EQ(invalidArgumentOf([&] { CorrectionGenerator::validateRollingDisc(CorrectionCurve{}); }), "");

    const std::string unsupported = "Unsupported rolling-disc evidence";
    // A single change made to a valid curve and the message it must lead to.
    struct Case { std::function<void(CorrectionCurve&)> change; std::string message; };
    // Each entry damages one thing, so its message can be tied to that check. The first puts the
    // small-radius version name on evidence built with radius 6. Index 50 lies near a crest, 2 *
    // sin(1.25) = 1.90 dB, where the disc rides close to the curve, so raising the analysis by 1
    // dB lifts it above the envelope. The last entries frame the tolerance: 1e-7 is refused and
    // 5e-9 passes.
    const Case cases[] = {
        {[](auto& c) { c.rolling_disc_analysis->version = "rolling-disc-gaussian-db-v1"; }, unsupported},
        {[](auto& c) { c.notch_analysis.emplace(); }, unsupported},
        {[](auto& c) { c.rolling_disc_analysis->sources.clear(); }, unsupported},
        {[](auto& c) { c.rolling_disc_analysis->diameter_octaves = 0.36; }, unsupported},
        {[](auto& c) { c.rolling_disc_analysis->native_support = "x"; }, unsupported},
        {[](auto& c) { c.frequency_hz[4095] = 20001; }, unsupported},
        {[](auto& c) { c.target_db.pop_back(); }, "Rolling disc requires 4096 finite calibrated dB samples"},
        {[](auto& c) { c.rolling_disc_analysis->sources[0].envelope_db[50] = NAN; },
         "Rolling disc requires 4096 finite calibrated dB samples"},
        {[](auto& c) { c.rolling_disc_analysis->sources[0].analysis_db[50] += 1; },
         "Rolling-disc source envelope below analysis"},
        {[](auto& c) { c.rolling_disc_analysis->envelope_db[50] += 1e-7; },
         "Rolling-disc aggregation/normalization evidence differs"},
        {[](auto& c) { c.measured_relative_db[50] += 1e-7; }, "Rolling-disc aggregation/normalization evidence differs"},
        {[](auto& c) { c.desired_correction_db[50] += 1e-7; }, "Inconsistent rolling-disc correction"},
        {[](auto& c) { c.predicted_corrected_db[50] += 1e-7; }, "Inconsistent rolling-disc correction"},
        {[](auto& c) { c.desired_correction_db[50] += 5e-9; }, ""},
    };
    for (const auto& c : cases) {
        // A fresh copy per case, so changes do not add up.
        auto curve = good;
        c.change(curve);
        EXPECT_EQ(invalidArgumentOf([&] { CorrectionGenerator::validateRollingDisc(curve); }), c.message);
    }
}
