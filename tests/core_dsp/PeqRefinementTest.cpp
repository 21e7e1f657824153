/*
 * Drives refinePeq with a synthetic two-ear correction and checks both the returned filters and
 * the behaviour of its callbacks. The tests that need a starting point take it from
 * Peq::fitStereo, then judge the start and the refined result against the same curve. With both
 * ears on one grid the error must drop clearly; with ears on different grids the filter count
 * stays fixed, which makes the number of progress calls predictable. Either callback can end the
 * work by throwing, and invalid curves are refused with an exception.
 */
#include "CorrectionFixtures.h"

#include "core/dsp/Peq.h"
#include "core/dsp/PeqRefinement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

using namespace velmora::core;
using namespace velmora::core::testing;

namespace {

// A measured-looking correction: several peaks and dips of varied width per ear.
// 512 points keep the tests quick; refinement works on any ascending grid.
CorrectionCurve realisticCurve(double seed)
{
    CorrectionCurve c;
    c.frequency_hz = makeCanonicalLogFrequencyGrid(512, 20, 20000);
    for (double f : c.frequency_hz) {
        const double x = std::log2(f);
        // x counts octaves, so the centres are powers of two: 11.5 is about 2896 Hz, and seed 1
        // moves that bump to 11.6, about 3104 Hz. The tanh term falls from about +2.5 dB at 20 Hz
        // through 0 at 128 Hz to -2.5 dB in the treble.
        double d = 2.5 * std::tanh((7.0 - x) * 1.5)                      // bass lift
                   + 4.0 * std::exp(-std::pow((x - 11.5 - seed * 0.1) / 0.15, 2))  // 2.9 kHz resonance fill
                   - 5.0 * std::exp(-std::pow((x - 12.9 + seed * 0.05) / 0.08, 2)) // 7.6 kHz peak cut
                   + 3.0 * std::exp(-std::pow((x - 13.6) / 0.12, 2))
                   - 2.0 * std::exp(-std::pow((x - 9.3 - seed * 0.2) / 0.3, 2))
                   + 1.5 * std::sin(x * 3.1 + seed) * std::exp(-std::pow((x - 10.5) / 1.0, 2));
        c.desired_correction_db.push_back(d);
        // The exact negative of the wanted correction, so a perfect fit would predict 0 dB at each
        // point.
        c.measured_relative_db.push_back(-d);
    }
    return c;
}

// The two seeds shift some of the bumps, so the ears need different filters and a mix-up of left
// and right would show.
ContinuousCorrection realisticCorrection()
{
    ContinuousCorrection k;
    k.version = "qmx-notch-excess-k1-edge-hold-test-v2";
    k.left = realisticCurve(0.0);
    k.right = realisticCurve(1.0);
    return k;
}

// Mean squared error in dB over the grid, recomputed from the filters so that it does not depend
// on the rms_error_db stored in a result. The curve must not be empty, because the sum is divided
// by its size.
double mse(const std::vector<PeqFilter>& filters, const CorrectionCurve& c)
{
    double s = 0;
    for (std::size_t i = 0; i < c.frequency_hz.size(); ++i)
        s += std::pow(Peq::combinedMagnitudeDb(filters, c.frequency_hz[i], 48000) - c.desired_correction_db[i], 2);
    return s / c.frequency_hz.size();
}

DspCapabilityProfile generic()
{
    return DspCapabilityProfile{};
}

}  // namespace

TEST(PeqRefinement, ImprovesStaysInLimitsAndFinishesReady)
{
    const auto k = realisticCorrection();
    const auto start = Peq::fitStereo(k, generic(), 48000, {});
    std::vector<PeqFitResult> interims;
    // The interim results are copied, so they can still be inspected after refinePeq has returned.
    const auto r = refinePeq(k, start, 48000, {}, [&](const PeqFitResult& i) { interims.push_back(i); });

    EXPECT_EQ(r.version, "tavuno-ready-v2");
    // Refinement replaces the id and the filter limit of the starting profile but keeps its name,
    // which is why a 32-filter result still carries a 10-filter name.
    EXPECT_EQ(r.capability_profile.id, "tavuno-adaptive-32-v1");
    EXPECT_EQ(r.capability_profile.maximum_filters, 32);
    EXPECT_EQ(r.capability_profile.name, "Generic constrained 10-filter PEQ");
    EXPECT_LE(mse(r.left.filters, k.left), mse(start.left.filters, k.left));
    EXPECT_LE(mse(r.right.filters, k.right), mse(start.right.filters, k.right));
    EXPECT_LT(r.left.rms_error_db, start.left.rms_error_db * 0.8);  // a real gain, not just "not worse"
    EXPECT_LT(r.right.rms_error_db, start.right.rms_error_db * 0.8);

    for (const auto* ch : {&r.left, &r.right}) {
        EXPECT_LE(ch->filters.size(), 32u);
        for (const auto& f : ch->filters) {
            EXPECT_GE(f.frequency_hz, 20.0);
            // At 48 kHz the second bound is 23520 Hz, so 20000 Hz is the one that applies here.
            EXPECT_LE(f.frequency_hz, std::min(20000.0, 0.49 * 48000));
            EXPECT_GE(f.gain_db, -10.0);
            EXPECT_LE(f.gain_db, 10.0);
            EXPECT_GE(f.q, 0.35);
            EXPECT_LE(f.q, 6.0);
        }
        // Refreshed point lists and figures.
        ASSERT_EQ(ch->fitted_db.size(), 512u);
        // Exact equality holds only if the list is computed from the final filters with this same
        // function, not carried along as a running sum.
        EXPECT_EQ(ch->fitted_db[234], Peq::combinedMagnitudeDb(ch->filters, ch->frequency_hz[234], 48000));
        // Both ears must use one preamp, otherwise the balance between them would change.
        EXPECT_EQ(ch->recommended_preamp_db, r.common_preamp_db);
    }
    EXPECT_LE(r.common_preamp_db, 0.0);
    EXPECT_EQ(r.headroom_db, -r.common_preamp_db);
    EXPECT_EQ(r.predicted_left_db[100], k.left.measured_relative_db[100] + r.left.fitted_db[100]);

    ASSERT_FALSE(interims.empty());
    for (const auto& i : interims) {
        // Interim results carry their own version string, so a receiver can tell them from the
        // finished one, yet their point lists already have full length.
        EXPECT_EQ(i.version, "tavuno-optimising-v1");
        EXPECT_EQ(i.left.fitted_db.size(), 512u);
    }
}

TEST(PeqRefinement, StartingStageKeepsFilterTypes)
{
    // Ears on different grids: only the starting stage runs and the filter count stays.
    auto k = realisticCorrection();
    k.right.frequency_hz.pop_back();
    k.right.desired_correction_db.pop_back();
    k.right.measured_relative_db.pop_back();
    const auto start = Peq::fitStereo(k, generic(), 48000, {});
    const auto r = refinePeq(k, start, 48000, {}, {});
    // These must be fatal: the loop below indexes the starting filters with the size of the
    // refined list.
    ASSERT_EQ(r.left.filters.size(), start.left.filters.size());
    ASSERT_EQ(r.right.filters.size(), start.right.filters.size());
    for (std::size_t i = 0; i < r.left.filters.size(); ++i)
        EXPECT_EQ(r.left.filters[i].type, start.left.filters[i].type);
    EXPECT_LE(mse(r.left.filters, k.left), mse(start.left.filters, k.left));
}

TEST(PeqRefinement, EmptyStartOnDifferentGridsStopsAfterThreeIterations)
{
    auto k = realisticCorrection();
    // Both ears still have 512 points, so the grids differ in a value and not in length.
    k.right.frequency_hz[0] = 20.5;
    PeqFitResult start;
    // Without preamp support the common preamp must come out as 0.
    start.capability_profile.supports_preamp = false;
    int progress = 0;
    int handed = 0;
    const auto r = refinePeq(k, start, 48000, [&] { ++progress; }, [&](const PeqFitResult&) { ++handed; });
    EXPECT_EQ(handed, 0);
    EXPECT_EQ(progress, 3 + 1);  // one call per iteration, no filters to sweep, one at the end
    EXPECT_EQ(r.version, "tavuno-ready-v2");
    EXPECT_TRUE(r.left.filters.empty());
    // The start had no points at all, so the grid in the result comes from the correction.
    EXPECT_EQ(r.left.frequency_hz.size(), 512u);
    EXPECT_EQ(r.capability_profile.maximum_filters, 32);
    EXPECT_EQ(r.common_preamp_db, 0.0);
}

TEST(PeqRefinement, RefusesAnEmptyEarBeforeAnyCallback)
{
    auto k = realisticCorrection();
    k.right = CorrectionCurve{};
    // One counter serves both callbacks, so a call to either of them before the check would be
    // noticed.
    int calls = 0;
    try {
        refinePeq(k, PeqFitResult{}, 48000, [&] { ++calls; }, [&](const PeqFitResult&) { ++calls; });
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "No correction to refine");
    }
    EXPECT_EQ(calls, 0);

    auto mismatched = realisticCorrection();
    // A length mismatch inside one ear gives a different message from an ear with no points.
    mismatched.left.desired_correction_db.pop_back();
    EXPECT_EQ(invalidArgumentOf([&] { refinePeq(mismatched, PeqFitResult{}, 48000, {}, {}); }),
              "Invalid correction curve");
}

TEST(PeqRefinement, CancelledFromProgressLeavesNoResult)
{
    const auto k = realisticCorrection();
    const auto before = k;
    const auto start = Peq::fitStereo(k, generic(), 48000, {});
    int calls = 0;
    int handed = 0;
    EXPECT_THROW(refinePeq(k, start, 48000,
                           [&] {
                               if (++calls == 200)
                                   throw std::runtime_error("Superseded");
                           },
                           [&](const PeqFitResult&) { ++handed; }),
                 std::runtime_error);
    // The count stays at the call that threw, so the exception was neither swallowed nor followed
    // by another progress call.
    EXPECT_EQ(calls, 200);
    EXPECT_EQ(k.left.desired_correction_db, before.left.desired_correction_db);

    // An exception from the interim callback ends the refinement as well.
    EXPECT_THROW(refinePeq(k, start, 48000, {}, [](const PeqFitResult&) { throw std::runtime_error("stop"); }),
                 std::runtime_error);
}

TEST(PeqRefinement, LossIsTheSquare)
{
    EXPECT_EQ(refinementLoss(-3.0), 9.0);
    EXPECT_EQ(refinementLoss(0.5), 0.25);
}

TEST(PeqRefinement, HandOversOnlyInEveryFifthIteration)
{
    // Ears on different grids: only the starting stage runs, and each iteration
    // makes exactly 1 + (left filters) + (right filters) progress calls, so the
    // call count at a hand-over tells the iteration it came from.
    auto k = realisticCorrection();
    k.right.frequency_hz.pop_back();
    k.right.desired_correction_db.pop_back();
    k.right.measured_relative_db.pop_back();
    const auto start = Peq::fitStereo(k, generic(), 48000, {});
    // With ten filters per ear this is 21: a hand-over at call 21 belongs to iteration 0, and one
    // at call 126 to iteration 126 / 21 - 1 = 5.
    const long perIteration = 1 + static_cast<long>(start.left.filters.size() + start.right.filters.size());
    long calls = 0;
    std::vector<long> iterations;
    refinePeq(k, start, 48000, [&] { ++calls; },
              [&](const PeqFitResult&) {
                  // A hand-over comes after the sweeps of its iteration and before the first call
                  // of the next, so the count divides evenly. A failure here leaves just the
                  // lambda, and the iteration is not recorded.
                  ASSERT_EQ(calls % perIteration, 0);
                  iterations.push_back(calls / perIteration - 1);
              });
    ASSERT_FALSE(iterations.empty());
    EXPECT_EQ(iterations.front(), 0);
    for (long i : iterations) {
        EXPECT_EQ(i % 5, 0) << i;
        // With hand-overs at multiples of five, 55 is the last one that this bound admits.
        EXPECT_LT(i, 60);
    }
}
