/*
 * Checks the left/right difference of two capsules measured in both seatings, where exchanging
 * them between two paths makes the path gains drop out. Synthetic responses with known offsets go
 * through calculateCancelledQmxDiff, so the expected lists are plain constants. Its arguments run
 * L on path1, R on path2, R on path1, L on path2: the normal seating first, then the inverted one.
 * The JSON and text writers are then checked by line position, on an empty result and on one
 * filled in by hand.
 */
#include "core/calibration/CancelledQmxDiff.h"

#include <gtest/gtest.h>

#include "CalibrationTestSupport.h"

#include <cmath>
#include <string>
#include <vector>

#include "core/profile/Json.h"

using namespace velmora::core;
using namespace velmora::core::qmx;

namespace {

using velmora::core::calibration_test::lines;
using velmora::core::calibration_test::logGrid;

// A capsule with its own sensitivity on a path with its own gain, over a shared shape.
FrequencyResponse seat(double capsuleDb, double pathDb) {
    // The 80 dB level and the sine ripple are the same at equal frequencies, so they vanish in a
    // subtraction and leave just the difference of the offsets.
    FrequencyResponse r;
    r.frequency_hz = logGrid(200, 20.0, 20000.0);
    for (double f : r.frequency_hz) r.magnitude_db.push_back(80.0 + 3.0 * std::sin(std::log(f)) + capsuleDb + pathDb);
    return r;
}

Policy policy() {
    // The two empty lists mean that there is no weight table. The band is narrower than the 20 Hz
    // to 20 kHz grid of seat, so points at both ends have to be dropped.
    Policy p;
    p.band = {100.0, 10000.0, {}, {}};
    return p;
}

void expectAll(const std::vector<double>& list, double value) {
    // An empty list would otherwise pass, since the loop would test nothing. A failed ASSERT
    // leaves this helper, not the test that called it.
    ASSERT_FALSE(list.empty());
    for (double v : list) ASSERT_NEAR(v, value, 1e-9);
}

}  // namespace

TEST(CancelledQmxDiff, PathAsymmetryCancelsAndCapsuleDifferenceRemains) {
    // Identical capsules, path2 reads 1 dB higher than path1.
    const auto paths = calculateCancelledQmxDiff(seat(0, 0), seat(0, 1), seat(0, 0), seat(0, 1), policy());
    // Within one path both readings carry the same gain: 0 - 0 on path1 and 1 - 1 on path2.
    expectAll(paths.deltaPath1Db, 0.0);
    expectAll(paths.deltaPath2Db, 0.0);
    expectAll(paths.deltaQmxDb, 0.0);
    // A single seating compares across the paths, so their gain stays in: L on path1 minus R on
    // path2 is 0 - 1, and L on path2 minus R on path1 is 1 - 0.
    expectAll(paths.normalSeatingResidualDb, -1.0);
    expectAll(paths.invertedSeatingResidualDb, 1.0);
    EXPECT_EQ(paths.status, Status::ReviewUnqualified);

    // Product-L 0.5 dB more sensitive, identical paths.
    const auto capsules = calculateCancelledQmxDiff(seat(0.5, 0), seat(0, 0), seat(0, 0), seat(0.5, 0), policy());
    for (const auto* list : {&capsules.deltaPath1Db, &capsules.deltaPath2Db, &capsules.deltaQmxDb,
                             &capsules.normalSeatingResidualDb, &capsules.invertedSeatingResidualDb}) {
        expectAll(*list, 0.5);
    }
    // The mean difference is 0.5, and taking it away leaves a flat zero, hence no shape error.
    EXPECT_NEAR(capsules.metrics.signedGainDb, 0.5, 1e-9);
    EXPECT_NEAR(capsules.metrics.sensitivityMismatchDb, 0.5, 1e-9);
    EXPECT_NEAR(capsules.metrics.shapeRmsDb, 0.0, 1e-9);
    EXPECT_NEAR(capsules.metrics.shapeP95Db, 0.0, 1e-9);
    expectAll(capsules.deltaQmxSmoothedDb, 0.5);  // a constant smooths to itself

    // Both at once: the paths cancel, the capsules do not.
    const auto both = calculateCancelledQmxDiff(seat(0.5, 0), seat(0, 1), seat(0, 0), seat(0.5, 1), policy());
    // Path1 gives 0.5 - 0 and path2 gives 1.5 - 1, which average to 0.5. The seatings keep the
    // path gain: 0.5 - 1 = -0.5 and 1.5 - 0 = 1.5.
    expectAll(both.deltaQmxDb, 0.5);
    expectAll(both.normalSeatingResidualDb, -0.5);
    expectAll(both.invertedSeatingResidualDb, 1.5);
    for (double f : both.frequenciesHz) EXPECT_TRUE(f >= 100.0 && f <= 10000.0);

    const auto same = calculateCancelledQmxDiff(seat(0, 0), seat(0, 0), seat(0, 0), seat(0, 0), policy());
    expectAll(same.deltaQmxSmoothedDb, 0.0);
    EXPECT_EQ(same.metrics.cost, 0.0);
    EXPECT_EQ(toString(same.status), "REVIEW / UNQUALIFIED");
}

TEST(CancelledQmxDiff, NothingInTheBandIsNotAnError) {
    FrequencyResponse outside;
    // Both frequencies lie above the 10 kHz limit. With no point left in the band the three empty
    // responses raise no error; the last check of this test shows that an empty one does once
    // there are points to compare.
    outside.frequency_hz = {20000.0, 30000.0};
    outside.magnitude_db = {0.0, 0.0};
    const auto d = calculateCancelledQmxDiff(outside, FrequencyResponse{}, FrequencyResponse{}, FrequencyResponse{}, policy());
    EXPECT_TRUE(d.frequenciesHz.empty() && d.deltaQmxDb.empty() && d.deltaQmxSmoothedDb.empty());
    EXPECT_EQ(d.metrics.cost, 0.0);
    const auto json = lines(cancelledQmxDiffJson(d));
    EXPECT_EQ(json[8], "  \"frequency_hz\": [],");
    EXPECT_EQ(json[15], "  \"inverted_seating_residual_db\": []");
    const auto txt = lines(cancelledQmxDiffTxt(d));
    // Eleven lines of preamble and the column titles; data rows would follow, one per frequency.
    ASSERT_EQ(txt.size(), 12u);
    EXPECT_EQ(txt.back(),
              "frequency_hz,delta_path1_db,delta_path2_db,delta_QMX_db,delta_QMX_smoothed_1_6_oct_db,"
              "normal_seating_residual_db,inverted_seating_residual_db");
    EXPECT_THROW(calculateCancelledQmxDiff(seat(0, 0), FrequencyResponse{}, seat(0, 0), seat(0, 0), policy()),
                 std::runtime_error);
}

TEST(CancelledQmxDiff, DocumentAndReportTexts) {
    CancelledQmxDiff d;
    // The lists are set directly and need not satisfy the formula; they serve to exercise the
    // number formats.
    d.frequenciesHz = {1000.0, 2000.0};
    d.deltaPath1Db = {0.5, 1.0 / 3.0};
    d.deltaPath2Db = {0.5, 0.25};
    d.deltaQmxDb = {0.5, 0.000012345};
    d.deltaQmxSmoothedDb = {0.45};  // shorter: the report falls back to the unsmoothed value
    d.normalSeatingResidualDb = {-1.0, -1.0};
    d.invertedSeatingResidualDb = {1.0, 1234567.0};
    d.metrics.sensitivityMismatchDb = 0.5;
    d.metrics.signedGainDb = -0.5;
    d.metrics.shapeRmsDb = 0.1;
    d.metrics.shapeP95Db = 0.2;

    const std::string json = cancelledQmxDiffJson(d);
    const auto j = lines(json);
    ASSERT_EQ(j.size(), 17u);
    EXPECT_EQ(j[0], "{");
    EXPECT_EQ(j[1], "  \"schema\": \"velmora-qmx-cancelled-qmx-lr-diff-v1\",");
    EXPECT_EQ(j[2], "  \"status\": \"REVIEW / UNQUALIFIED\",");
    EXPECT_EQ(j[3], "  \"learning_unqualified\": true,");
    EXPECT_EQ(j[4], "  \"provisional\": true,");
    EXPECT_EQ(j[5], "  \"physical_swap\": \"QMXs only; IEM and jig stay on fixed path1/path2\",");
    EXPECT_EQ(j[6], "  \"formula\": \"" + d.formula + "\",");
    EXPECT_EQ(j[7],
              "  \"metrics_on_delta_QMX\": {\"sensitivity_mismatch_db\": 0.5, \"signed_gain_db\": -0.5, "
              "\"shape_rms_db\": 0.1, \"shape_p95_db\": 0.2},");
    EXPECT_EQ(j[8], "  \"frequency_hz\": [1000,2000],");
    // JSON numbers carry twelve significant digits, so 1/3 ends after twelve threes, while the
    // text report cuts it to six.
    EXPECT_EQ(j[9], "  \"delta_path1_db\": [0.5,0.333333333333],");
    EXPECT_EQ(j[11], "  \"delta_QMX_db\": [0.5,1.2345e-05],");
    // The JSON writes the short list as it stands; the fallback belongs to the text report.
    EXPECT_EQ(j[12], "  \"delta_QMX_smoothed_1_6_oct_db\": [0.45],");
    EXPECT_EQ(j[13], "  \"display_smoothing\": \"" + d.displaySmoothing + "\",");
    EXPECT_EQ(j[16], "}");
    const Json doc = Parser(json).parse();
    EXPECT_TRUE(boolField(doc, "provisional"));
    // 1234567 survives the round trip because its seven digits fit in twelve; the report rounds it
    // to 1.23457e+06.
    EXPECT_EQ(nums(doc, "inverted_seating_residual_db"), (std::vector<double>{1.0, 1234567.0}));

    const auto t = lines(cancelledQmxDiffTxt(d));
    ASSERT_EQ(t.size(), 14u);
    EXPECT_EQ(t[0], "Velmora Finished-QMX cancelled QMX L/R diff (LEARNING / UNQUALIFIED)");
    EXPECT_EQ(t[3],
              "Formula: delta_path1 = L@path1 - R@path1; delta_path2 = L@path2 - R@path2; "
              "delta_QMX = 0.5*(delta_path1 + delta_path2).");
    EXPECT_EQ(t[6], "delta_QMX sensitivity |mean|: 0.5 dB");
    EXPECT_EQ(t[7], "delta_QMX signed mean: -0.5 dB");
    EXPECT_EQ(t[10], "Status: REVIEW / UNQUALIFIED");
    EXPECT_EQ(t[12], "1000,0.5,0.5,0.5,0.45,-1,1");
    // With no second smoothed value, 1.2345e-05 fills both the unsmoothed and the smoothed column.
    EXPECT_EQ(t[13], "2000,0.333333,0.25,1.2345e-05,1.2345e-05,-1,1.23457e+06");
}
