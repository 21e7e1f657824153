/*
 * Checks the path from single captures to a verdict on a pair: aggregateMedian reduces the valid
 * captures of one capsule to a median response, calculatePairMetrics splits the difference of two
 * responses into a mean offset and a remaining shape, and evaluatePair holds those figures against
 * the policy limits. The small builders below give a matching rig context, a three-point capture
 * and policies with or without limits, and a test then changes one thing at a time. Errors are
 * compared by their full text, so rewording a message breaks these tests.
 */
#include "core/calibration/CapsuleQc.h"
#include "core/calibration/PairMetrics.h"

#include <gtest/gtest.h>

#include "CalibrationTestSupport.h"

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

using namespace velmora::core;
using namespace velmora::core::qmx;

namespace {

using velmora::core::calibration_test::error;

// Only the session can be chosen. The six rig texts are fixed, so two contexts built here are
// compatible unless a test edits one or asks for the same session.
MeasurementContext rigContext(const std::string& session = "s1") {
    MeasurementContext c;
    c.sessionId = session;
    c.fixtureId = "jig-1";
    c.sourceId = "iem-1";
    c.inputDevice = "in";
    c.outputDevice = "out";
    c.stimulusOutput = "path1";
    c.processingVersion = "p1";
    return c;
}

// The lengths are not compared here, which lets tests build malformed responses on purpose.
FrequencyResponse response(const std::vector<double>& f, const std::vector<double>& db) {
    FrequencyResponse r;
    r.frequency_hz = f;
    r.magnitude_db = db;
    return r;
}

// Captures share one three-point grid, as aggregation demands, so db needs three values unless the
// caller replaces the response afterwards.
Capture capture(const std::string& id, const std::string& capsule, const std::vector<double>& db, bool valid = true) {
    Capture c;
    c.captureId = id;
    c.capsuleId = capsule;
    c.context = rigContext();
    c.response = response({100.0, 1000.0, 10000.0}, db);
    c.valid = valid;
    return c;
}

// Production limits and cost weights stay unset. Metrics can still be calculated with it, but a
// pair verdict needs completePolicy.
Policy openPolicy() {
    Policy p;
    p.version = "qc-test-v1";
    p.band.minimumHz = 20.0;
    p.band.maximumHz = 20000.0;
    return p;
}

// Sets the limits and costs that evaluatePair wants before it gives a pass or a fail; clearing
// just one of them, as a test below does, turns the verdict into a review.
Policy completePolicy() {
    Policy p = openPolicy();
    p.pairSensitivityLimitDb = 1.0;
    p.pairShapeRmsLimitDb = 0.5;
    p.pairShapeP95LimitDb = 0.8;
    p.sensitivityCostWeight = 1.0;
    p.shapeRmsCostWeight = 1.0;
    p.shapeP95CostWeight = 1.0;
    p.unpairedPenalty = 1.0;
    return p;
}

}  // namespace

TEST(CapsuleQcVocabulary, TextsOfTheEnumerationsAndThePathMapping) {
    EXPECT_EQ(toString(Status::Pass), "PASS");
    EXPECT_EQ(toString(Status::Fail), "FAIL");
    // A value outside the enumeration gets the cautious text, so an unknown status cannot read as
    // a pass.
    EXPECT_EQ(toString(static_cast<Status>(7)), "REVIEW / UNQUALIFIED");
    EXPECT_EQ(toString(RepeatClass::FixedSeat), "FIXED_SEAT");
    EXPECT_EQ(toString(RepeatClass::ContactCycle), "CONTACT_CYCLE");
    EXPECT_EQ(toString(static_cast<RepeatClass>(-1)), "REMOVE_REINSERT");
    EXPECT_EQ(toString(Orientation::Normal), "normal");
    EXPECT_EQ(toString(static_cast<Orientation>(5)), "inverted");
    EXPECT_EQ(describePathProductMapping(Orientation::Inverted),
              "orientation=inverted; output1/path1 seats product-R; output2/path2 seats product-L; product-L and "
              "product-R identities are independent of hardware path; first-input mic");
}

TEST(CapsuleQcVocabulary, ContextCompatibilityRules) {
    Policy p = openPolicy();
    std::string reason = "untouched";
    // The sessions differ, but this policy does not ask for equal ones. The reason is written on
    // refusal only and keeps its old text on success; a null pointer is accepted too.
    EXPECT_TRUE(contextsCompatible(rigContext("a"), rigContext("b"), p, &reason));
    EXPECT_EQ(reason, "untouched");

    p.requireSameSession = true;
    p.allowSharedReferenceCorrection = true;
    EXPECT_TRUE(contextsCompatible(rigContext("a"), rigContext("a"), p, nullptr));
    // The policy allows a shared correction, yet neither context names one, so the differing
    // sessions still count.
    EXPECT_FALSE(contextsCompatible(rigContext("a"), rigContext("b"), p, &reason));
    EXPECT_EQ(reason, "different sessions without a shared validated reference correction");
    auto a = rigContext("a");
    auto b = rigContext("b");
    // Different sessions need both parts: the same correction id on the two contexts and the
    // policy's permission. Taking the permission away below refuses the same pair again.
    a.referenceCorrectionId = b.referenceCorrectionId = "ref-7";
    EXPECT_TRUE(contextsCompatible(a, b, p, nullptr));
    p.allowSharedReferenceCorrection = false;
    EXPECT_FALSE(contextsCompatible(a, b, p, nullptr));

    // Notes, details and orientation are never compared; the six rig texts always are.
    auto c = rigContext();
    c.note = "n";
    c.detail = "d";
    c.orientation = Orientation::Inverted;
    EXPECT_TRUE(contextsCompatible(rigContext(), c, p, nullptr));
    // One differing rig text is enough to refuse, even with the session rule switched off.
    c.processingVersion = "p2";
    p.requireSameSession = false;
    EXPECT_FALSE(contextsCompatible(rigContext(), c, p, &reason));
    EXPECT_EQ(reason, "incompatible fixture/source/acquisition/processing context");
}

TEST(CapsuleQcVocabulary, MedianAndAggregate) {
    EXPECT_EQ(median({3.0, 1.0, 2.0}), 2.0);
    // An even count takes the mean of the two middle values after sorting: 1, 2, 3, 4 gives (2 +
    // 3) / 2.
    EXPECT_EQ(median({4.0, 1.0, 3.0, 2.0}), 2.5);
    EXPECT_EQ(error([] { median({}); }), "median of empty data");

    // Four captures count for K1; the K2 entry and the invalid one must be left out. The points
    // then hold 1, 2, 4, 3 and 10, 20, 40, 30 and 0, 0, 6, -6, with medians 2.5, 25 and 0. The 99s
    // would shift them if validity were ignored.
    const std::vector<Capture> captures = {
        capture("c1", "K1", {1, 10, 0}),  capture("x", "K2", {9, 9, 9}),   capture("c2", "K1", {2, 20, 0}),
        capture("bad", "K1", {99, 99, 99}, false), capture("c3", "K1", {4, 40, 6}), capture("c4", "K1", {3, 30, -6}),
    };
    const Aggregate four = aggregateMedian("K1", captures);
    EXPECT_EQ(four.method, "median-db-v1");
    EXPECT_EQ(four.captureIds, (std::vector<std::string>{"c1", "c2", "c3", "c4"}));
    EXPECT_EQ(four.response.magnitude_db, (std::vector<double>{2.5, 25.0, 0.0}));
    ASSERT_EQ(four.response.complex_response.size(), 3u);
    // The complex value is rebuilt from the median level as 10^(dB/20) with zero phase; the phases
    // of the captures play no part.
    EXPECT_NEAR(four.response.complex_response[1].real(), std::pow(10.0, 25.0 / 20.0), 1e-12);
    EXPECT_EQ(four.response.complex_response[1].imag(), 0.0);

    // The first five entries hold three usable K1 captures, so the odd-count median applies: 1, 2,
    // 4 gives 2.
    const std::vector<Capture> three(captures.begin(), captures.begin() + 5);
    EXPECT_EQ(aggregateMedian("K1", three).response.magnitude_db, (std::vector<double>{2.0, 20.0, 0.0}));

    auto firstContext = captures;
    // The aggregate takes over the context of its first usable capture, even when later ones name
    // another session.
    firstContext[0].context.sessionId = "first";
    EXPECT_EQ(aggregateMedian("K1", firstContext).context.sessionId, "first");

    EXPECT_EQ(error([&] { aggregateMedian("K3", captures); }), "no valid captures for capsule K3");
    EXPECT_EQ(error([&] { aggregateMedian("K1", {captures[3]}); }), "no valid captures for capsule K1");
    auto offGrid = captures;
    // Entry 4 is c3. A shift of 1 Hz at one point is refused, not interpolated away.
    offGrid[4].response.frequency_hz[1] = 1001.0;
    EXPECT_EQ(error([&] { aggregateMedian("K1", offGrid); }), "aggregation requires a common frequency grid");
    auto shortList = captures;
    shortList[2].response.magnitude_db.pop_back();
    EXPECT_THROW(aggregateMedian("K1", shortList), std::runtime_error);

    Capture empty1 = capture("e1", "K9", {});
    // Empty responses share an empty grid, so they aggregate to an empty result without an error,
    // and the capture ids are still collected.
    empty1.response = FrequencyResponse{};
    Capture empty2 = empty1;
    empty2.captureId = "e2";
    const auto emptyAggregate = aggregateMedian("K9", {empty1, empty2});
    EXPECT_TRUE(emptyAggregate.response.frequency_hz.empty());
    EXPECT_EQ(emptyAggregate.captureIds, (std::vector<std::string>{"e1", "e2"}));
}

TEST(PairMetrics, BandWeightsAndInterpolation) {
    AnalysisBand band{100.0, 1000.0, {100.0, 1000.0}, {0.0, 1.0}};
    EXPECT_EQ(detail::policyWeight(band, 100.0), 0.0);
    // Weights are linear in Hz: (550 - 100) / 900 = 0.5. A logarithmic scale would give about
    // 0.74.
    EXPECT_EQ(detail::policyWeight(band, 550.0), 0.5);
    EXPECT_EQ(detail::policyWeight(band, 1000.0), 1.0);
    EXPECT_EQ(detail::policyWeight(band, 1001.0), 0.0);
    // NaN compares false with both limits, so the band test has to be written so that it counts as
    // outside.
    EXPECT_EQ(detail::policyWeight(band, NAN), 0.0);
    const auto r = response({100.0, 550.0, 1000.0, 1001.0}, {0, 0, 0, 0});
    // 100 Hz is inside the band but has weight 0, so it is dropped along with 1001 Hz, which lies
    // outside.
    EXPECT_EQ(detail::frequencies(r, band), (std::vector<double>{550.0, 1000.0}));
    band.weights.pop_back();
    EXPECT_EQ(error([&] { detail::policyWeight(band, 500.0); }), "frequency weights have different sizes");
    EXPECT_EQ(detail::policyWeight(band, 50.0), 0.0);  // outside the band the table is not consulted

    const auto line = response({100.0, 200.0}, {0.0, 10.0});
    EXPECT_EQ(detail::interpolate(line, 150.0), 5.0);  // linear in Hz, not in log frequency
    // Beyond either end the nearest end value is held; nothing is extrapolated.
    EXPECT_EQ(detail::interpolate(line, 50.0), 0.0);
    EXPECT_EQ(detail::interpolate(line, 500.0), 10.0);
    EXPECT_EQ(error([] { detail::interpolate(FrequencyResponse{}, 1.0); }), "invalid frequency response");
    EXPECT_EQ(error([] { detail::interpolate(response({1.0, 2.0}, {0.0}), 1.0); }), "invalid frequency response");
}

TEST(PairMetrics, KnownDifferences) {
    const Policy p = openPolicy();
    const auto a = response({100, 200, 400, 800, 1600}, {1.0, 3.0, -2.0, 0.5, 4.0});
    const auto same = calculatePairMetrics(a, a, p);
    for (double v : {same.signedGainDb, same.sensitivityMismatchDb, same.shapeRmsDb, same.unweightedShapeRmsDb,
                     same.shapeP95Db, same.maximumResidualDb, same.cost}) {
        EXPECT_EQ(v, 0.0);
    }

    auto plus2 = a;
    for (double& v : plus2.magnitude_db) v += 2.0;
    const auto shifted = calculatePairMetrics(plus2, a, p);
    // A constant offset lands wholly in the mean. The shape is judged after the mean is removed,
    // so it stays at zero and the cost is the 2 dB mismatch alone.
    EXPECT_DOUBLE_EQ(shifted.signedGainDb, 2.0);
    EXPECT_DOUBLE_EQ(shifted.sensitivityMismatchDb, 2.0);
    EXPECT_NEAR(shifted.shapeRmsDb, 0.0, 1e-15);
    EXPECT_NEAR(shifted.shapeP95Db, 0.0, 1e-15);
    EXPECT_NEAR(shifted.cost, 2.0, 1e-15);

    // Residuals 0, 0, 0, 0, 10 minus their mean 2: the 95th percentile with equal weights
    // is reached only at the last entry.
    const auto b = response({100, 200, 400, 800, 1600}, {0, 0, 0, 0, 0});
    const auto spike = calculatePairMetrics(response({100, 200, 400, 800, 1600}, {0, 0, 0, 0, 10}), b, p);
    EXPECT_DOUBLE_EQ(spike.signedGainDb, 2.0);
    // The residuals are -2 four times and 8 once: sqrt((4 * 4 + 64) / 5) = 4. By size, the four 2s
    // reach just 80 percent of the weight, so the 95th percentile is 8.
    EXPECT_DOUBLE_EQ(spike.shapeRmsDb, 4.0);
    EXPECT_DOUBLE_EQ(spike.shapeP95Db, 8.0);
    EXPECT_DOUBLE_EQ(spike.maximumResidualDb, 8.0);
    Policy weighted = p;
    weighted.sensitivityCostWeight = 0.5;
    weighted.shapeRmsCostWeight = 2.0;
    weighted.shapeP95CostWeight = 0.0;
    // 0.5 * 2 for the mismatch, 2 * 4 for the RMS and 0 * 8 for the percentile add up to 9.
    EXPECT_DOUBLE_EQ(calculatePairMetrics(response({100, 200, 400, 800, 1600}, {0, 0, 0, 0, 10}), b, weighted).cost, 9.0);

    // Swapping negates the signed figures only.
    const auto ab = calculatePairMetrics(a, b, p);
    const auto ba = calculatePairMetrics(b, a, p);
    EXPECT_DOUBLE_EQ(ab.signedGainDb, -ba.signedGainDb);
    EXPECT_DOUBLE_EQ(ab.shapeRmsDb, ba.shapeRmsDb);
    EXPECT_DOUBLE_EQ(ab.shapeP95Db, ba.shapeP95Db);
    EXPECT_DOUBLE_EQ(ab.cost, ba.cost);
    for (std::size_t i = 0; i < ab.residualDb.size(); ++i) EXPECT_DOUBLE_EQ(ab.residualDb[i], -ba.residualDb[i]);

    // A second grid that ends early contributes its last value.
    const auto shortSecond = response({100, 400}, {0, 1});
    // The first response sets the grid. The second is 1/3 at 200 Hz, a third of the way from 100
    // to 400 Hz, and keeps 1 at 800 and 1600 Hz.
    EXPECT_EQ(calculatePairMetrics(b, shortSecond, p).differenceDb, (std::vector<double>{0, -1.0 / 3.0, -1, -1, -1}));

    Policy narrow = p;
    // The data end at 1600 Hz, so no point falls in this band. Unlike the cancelled difference,
    // pair metrics treat that as an error, since there is no weight to average over.
    narrow.band = {5000.0, 6000.0, {}, {}};
    EXPECT_EQ(error([&] { calculatePairMetrics(a, b, narrow); }), "analysis mask has no positive weights");
    EXPECT_EQ(error([&] { calculatePairMetrics(a, FrequencyResponse{}, p); }), "invalid frequency response");
}

TEST(PairMetrics, PairEvaluationVerdicts) {
    Aggregate left;
    left.capsuleId = "K1";
    left.context = rigContext();
    left.response = response({100, 1000, 10000}, {0, 0, 0});
    Aggregate right = left;
    right.capsuleId = "K2";

    // Works on a copy of right, so the cases do not affect one another. It replaces the three
    // levels with db plus the shape, and left stays at 0 dB; a negative db therefore gives a
    // positive signed gain.
    auto offset = [&](double db, std::vector<double> shape = {0, 0, 0}) {
        Aggregate r = right;
        for (std::size_t i = 0; i < 3; ++i) r.response.magnitude_db[i] = db + shape[i];
        return r;
    };
    const Policy p = completePolicy();
    EXPECT_EQ(evaluatePair(left, offset(-1.0), p).status, Status::Pass);  // equal to the limit passes
    const auto over = evaluatePair(left, offset(-1.0000001), p);
    EXPECT_EQ(over.status, Status::Fail);
    EXPECT_EQ(over.reasons, (std::vector<std::string>{"sensitivity_mismatch"}));
    // The differences are 4, 4 and -2 with mean 2, leaving 2, 2 and -4: an RMS of about 2.83 and a
    // percentile of 4. Those exceed 1.0, 0.5 and 0.8, and the reasons come in that fixed order.
    const auto all = evaluatePair(left, offset(-4.0, {0, 0, 6}), p);
    EXPECT_EQ(all.reasons, (std::vector<std::string>{"sensitivity_mismatch", "shape_rms", "shape_p95"}));

    Policy incomplete = p;
    // The 0.5 dB offset would pass, but an incomplete policy may not give a verdict. The metrics
    // are still filled in for the reader.
    incomplete.unpairedPenalty.reset();
    const auto review = evaluatePair(left, offset(-0.5), incomplete);
    EXPECT_EQ(review.status, Status::ReviewUnqualified);
    EXPECT_EQ(review.reasons, (std::vector<std::string>{"matching policy has unset production limits or costs"}));
    EXPECT_DOUBLE_EQ(review.metrics.sensitivityMismatchDb, 0.5);

    // 5 dB would fail the limit, but the contexts are compared first. The result is a review with
    // empty metrics, because a difference between two rigs says nothing about the capsules.
    Aggregate elsewhere = offset(-5.0);
    elsewhere.context.fixtureId = "jig-2";
    const auto incompatible = evaluatePair(left, elsewhere, p);
    EXPECT_EQ(incompatible.status, Status::ReviewUnqualified);
    EXPECT_EQ(incompatible.reasons, (std::vector<std::string>{"incompatible fixture/source/acquisition/processing context"}));
    EXPECT_EQ(incompatible.metrics.sensitivityMismatchDb, 0.0);
    EXPECT_TRUE(incompatible.metrics.frequenciesHz.empty());
}
