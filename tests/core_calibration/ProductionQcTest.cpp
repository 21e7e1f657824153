/*
 * Checks two judgements: whether repeated captures in a fixture agree with their median, and
 * whether the two channels of a finished product are loud enough and alike. The helpers supply
 * three-point captures and policies with round limits, which the tests then spoil to provoke a
 * given verdict. Reasons are compared as whole ordered lists, so an extra or reordered code fails
 * as well.
 */
#include "core/calibration/ProductionQc.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using namespace velmora::core;
using namespace velmora::core::qmx;

namespace {

using Ids = std::vector<std::string>;

MeasurementContext rig() {
    MeasurementContext c;
    c.sessionId = "s";
    c.fixtureId = "jig";
    c.stimulusOutput = "path1";
    return c;
}

// The three frequencies lie inside the 50 Hz to 20 kHz band of both policies. The caller has to
// pass one dB value per frequency.
Capture repeat(const std::string& id, const std::vector<double>& db, bool valid = true) {
    Capture c;
    c.captureId = id;
    c.capsuleId = "K1";
    c.context = rig();
    c.response.frequency_hz = {100.0, 1000.0, 10000.0};
    c.response.magnitude_db = db;
    c.valid = valid;
    return c;
}

Policy fixturePolicy() {
    Policy p;
    p.version = "fix-v1";
    p.band = {50.0, 20000.0, {}, {}};
    p.repeatSensitivityLimitDb = 0.5;
    p.repeatShapeRmsLimitDb = 0.5;
    p.repeatShapeP95LimitDb = 0.5;
    p.minimumValidRepeats = 3;
    return p;
}

Policy finishedPolicy() {
    Policy p;
    p.version = "fin-v1";
    p.band = {50.0, 20000.0, {}, {}};
    p.minimumChannelLevelDb = 60.0;
    p.channelMismatchLimitDb = 1.0;
    p.finishedShapeRmsLimitDb = 1.0;
    p.finishedShapeP95LimitDb = 1.0;
    return p;
}

}  // namespace

TEST(FixtureRepeatability, MedianEnvelopeAndPerRepeatFigures) {
    const std::vector<Capture> run = {
        repeat("r1", {1.0, 2.0, 3.0}), repeat("x1", {9, 9, 9}, false), repeat("r2", {1.2, 2.2, 3.2}),
        repeat("x2", {9, 9, 9}, false), repeat("r3", {0.9, 1.9, 2.7}),
    };
    // The two invalid captures read 9 dB. Counted in, they would lift the 100 Hz median from 1.0
    // to 1.2.
    const auto r = evaluateFixture(RepeatClass::ContactCycle, run, fixturePolicy());
    EXPECT_EQ(r.repeatClass, RepeatClass::ContactCycle);
    EXPECT_EQ(r.validRepeats, 3u);
    EXPECT_EQ(r.invalidRepeats, 2u);
    EXPECT_EQ(r.frequenciesHz, (std::vector<double>{100.0, 1000.0, 10000.0}));
    EXPECT_EQ(r.medianDb, (std::vector<double>{1.0, 2.0, 3.0}));
    // The envelope is relative to the median: at 10 kHz, 2.7 - 3.0 = -0.3 and 3.2 - 3.0 = 0.2.
    EXPECT_NEAR(r.envelopeMinDb[2], -0.3, 1e-12);
    EXPECT_NEAR(r.envelopeMaxDb[2], 0.2, 1e-12);
    // Ends the test on a wrong size, because the offsets are indexed below.
    ASSERT_EQ(r.repeatOffsetDb.size(), 3u);
    EXPECT_EQ(r.repeatShapeRmsDb.size(), 3u);
    EXPECT_EQ(r.repeatUnweightedShapeRmsDb.size(), 3u);
    EXPECT_EQ(r.repeatShapeP95Db.size(), 3u);
    EXPECT_NEAR(r.repeatOffsetDb[0], 0.0, 1e-12);
    EXPECT_NEAR(r.repeatOffsetDb[1], 0.2, 1e-12);
    // An offset is the mean distance from the median, with the three points counting equally here:
    // (-0.1 - 0.1 - 0.3) / 3.
    EXPECT_NEAR(r.repeatOffsetDb[2], -0.5 / 3.0, 1e-12);
    EXPECT_EQ(r.status, Status::Pass);
    EXPECT_TRUE(r.reasons.empty());
}

TEST(FixtureRepeatability, Verdicts) {
    const auto onlyInvalid = evaluateFixture(RepeatClass::FixedSeat, {repeat("a", {0, 0, 0}, false), repeat("b", {0, 0, 0}, false)},
                                             fixturePolicy());
    // With nothing valid to judge, the result is a review and not a failure, although the policy
    // is complete and asks for three repeats.
    EXPECT_EQ(onlyInvalid.status, Status::ReviewUnqualified);
    EXPECT_EQ(onlyInvalid.reasons, (Ids{"no valid repeats"}));
    EXPECT_EQ(onlyInvalid.invalidRepeats, 2u);
    EXPECT_TRUE(onlyInvalid.frequenciesHz.empty() && onlyInvalid.medianDb.empty() && onlyInvalid.repeatOffsetDb.empty());

    Policy one = fixturePolicy();
    one.minimumValidRepeats = 1;
    const auto single = evaluateFixture(RepeatClass::FixedSeat, {repeat("a", {4, 5, 6})}, one);
    EXPECT_EQ(single.medianDb, (std::vector<double>{4, 5, 6}));
    // One repeat is its own median, so its envelope and shape figures are zero.
    EXPECT_EQ(single.envelopeMinDb, (std::vector<double>{0, 0, 0}));
    EXPECT_EQ(single.envelopeMaxDb, (std::vector<double>{0, 0, 0}));
    EXPECT_EQ(single.repeatShapeP95Db, (std::vector<double>{0}));
    EXPECT_EQ(single.status, Status::Pass);

    // Too few repeats and one beyond a limit: the single reason names the count.
    Policy five = fixturePolicy();
    five.minimumValidRepeats = 5;
    const std::vector<Capture> wild = {repeat("a", {0, 0, 0}), repeat("b", {0, 0, 0}), repeat("c", {3, 3, 3})};
    // Both causes are present: three valid repeats where five are needed, and c lying 3 dB off the
    // median of 0 against a limit of 0.5. The count takes precedence and the limit code is not
    // added.
    const auto few = evaluateFixture(RepeatClass::RemoveReinsert, wild, five);
    EXPECT_EQ(few.status, Status::Fail);
    EXPECT_EQ(few.reasons, (Ids{"insufficient_valid_repeats"}));

    // An offset of -0.6 dB against a 0.5 dB limit; exactly 0.5 dB would pass.
    const std::vector<Capture> low = {repeat("a", {0, 0, 0}), repeat("b", {0, 0, 0}), repeat("c", {-0.6, -0.6, -0.6})};
    // The median of 0, 0 and -0.6 is 0, so the whole 0.6 dB falls on c. The limit applies to the
    // size of an offset, whatever its sign.
    const auto limit = evaluateFixture(RepeatClass::FixedSeat, low, fixturePolicy());
    EXPECT_EQ(limit.status, Status::Fail);
    EXPECT_EQ(limit.reasons, (Ids{"repeatability_limit_exceeded"}));
    const std::vector<Capture> edge = {repeat("a", {0, 0, 0}), repeat("b", {0, 0, 0}), repeat("c", {-0.5, -0.5, -0.5})};
    EXPECT_EQ(evaluateFixture(RepeatClass::FixedSeat, edge, fixturePolicy()).status, Status::Pass);

    Policy unset = fixturePolicy();
    // The same captures failed under the complete policy. One unset value turns the verdict into a
    // review, while the curves and offsets are still worked out.
    unset.minimumValidRepeats.reset();
    const auto review = evaluateFixture(RepeatClass::FixedSeat, low, unset);
    EXPECT_EQ(review.status, Status::ReviewUnqualified);
    EXPECT_EQ(review.reasons, (Ids{"fixture policy has unset production limits or repeat count"}));
    EXPECT_EQ(review.medianDb.size(), 3u);
    EXPECT_EQ(review.repeatOffsetDb.size(), 3u);

    Policy narrow = fixturePolicy();
    // The captures end at 10 kHz, below this band, so no point carries weight. That is an error
    // and not a verdict.
    narrow.band = {20000.0, 30000.0, {}, {}};
    try {
        evaluateFixture(RepeatClass::FixedSeat, low, narrow);
        FAIL() << "expected an error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "analysis mask has no positive weights");
    }
}

TEST(FinishedProductQc, PathMappingAndIdentities) {
    auto left = repeat("capL", {70, 70, 70});
    auto right = repeat("capR", {70, 70, 70});
    // The empty strings ask for derived values: the mapping text and the capture behind each
    // output then follow from the orientation. Inverted puts the right capture on output 1 and the
    // left one on output 2.
    const auto inverted = evaluateFinished("SN1", "K1", "K2", left, right, "", finishedPolicy(), Orientation::Inverted, "", "");
    EXPECT_EQ(inverted.productSerial, "SN1");
    EXPECT_EQ(inverted.productLeftCapsuleId, "K1");
    EXPECT_EQ(inverted.productRightCaptureId, "capR");
    EXPECT_EQ(inverted.output1CaptureId, "capR");
    EXPECT_EQ(inverted.output2CaptureId, "capL");
    EXPECT_EQ(inverted.output1ProductSide, ChannelSide::Right);
    EXPECT_EQ(inverted.output2ProductSide, ChannelSide::Left);
    EXPECT_EQ(inverted.channelMapping, describePathProductMapping(Orientation::Inverted));
    EXPECT_EQ(inverted.context.orientation, Orientation::Inverted);
    EXPECT_EQ(inverted.policyVersion, "fin-v1");
    EXPECT_EQ(inverted.status, Status::Pass);

    // Text that is passed in wins over the derived mapping and capture ids, while the product
    // sides still follow the orientation.
    const auto given = evaluateFinished("SN1", "K1", "K2", left, right, "custom map", finishedPolicy(), Orientation::Normal,
                                        "o1", "o2");
    EXPECT_EQ(given.channelMapping, "custom map");
    EXPECT_EQ(given.output1CaptureId, "o1");
    EXPECT_EQ(given.output2CaptureId, "o2");
    EXPECT_EQ(given.output1ProductSide, ChannelSide::Left);
}

TEST(FinishedProductQc, Verdicts) {
    const auto good = repeat("L", {70, 70, 70});
    auto run = [](const Capture& l, const Capture& r, const Policy& p) {
        return evaluateFinished("SN", "K1", "K2", l, r, "", p, Orientation::Normal, "", "");
    };

    // Besides being invalid, this capture sits 50 dB under the 60 dB minimum, which would add a
    // second reason if the level were checked.
    auto dead = repeat("L", {10, 10, 10}, false);
    const auto invalidLeft = run(dead, repeat("R", {70, 70, 70}), finishedPolicy());
    EXPECT_EQ(invalidLeft.status, Status::Fail);
    EXPECT_EQ(invalidLeft.reasons, (Ids{"left_capture_invalid"}));  // no level check of that channel
    EXPECT_EQ(invalidLeft.metrics.cost, 0.0);
    EXPECT_TRUE(invalidLeft.metrics.frequenciesHz.empty());

    auto otherPath = repeat("R", {70.2, 70.2, 70.2});
    // A different path makes the captures incompatible, yet the 0.2 dB mismatch is still reported.
    // It is within the 1 dB limit and so adds no reason of its own.
    otherPath.context.stimulusOutput = "path2";
    const auto incompatible = run(good, otherPath, finishedPolicy());
    EXPECT_EQ(incompatible.status, Status::Fail);
    EXPECT_EQ(incompatible.reasons, (Ids{"incompatible_measurement_context"}));
    EXPECT_NEAR(incompatible.metrics.sensitivityMismatchDb, 0.2, 1e-12);

    Policy unset = finishedPolicy();
    // The invalid right capture would be a failure by itself. With a limit unset the status
    // becomes a review, and both reasons are kept.
    unset.finishedShapeP95LimitDb.reset();
    const auto review = run(good, repeat("R", {0, 0, 0}, false), unset);
    EXPECT_EQ(review.status, Status::ReviewUnqualified);
    EXPECT_EQ(review.reasons, (Ids{"right_capture_invalid", "finished_qc_limits_unset"}));

    // A level equal to the minimum and a mismatch equal to the limit pass.
    EXPECT_EQ(run(repeat("L", {60, 60, 60}), repeat("R", {61, 61, 61}), finishedPolicy()).status, Status::Pass);
    // Left is 1 dB under the minimum and right averages about 57.7 dB despite its 62 dB point. The
    // differences of 5, 2 and -3 dB average 1.33, over the limit; taking that mean away leaves
    // about 3.67, 0.67 and -4.33, which breaks both shape limits.
    const auto weak = run(repeat("L", {59, 59, 59}), repeat("R", {54, 57, 62}), finishedPolicy());
    EXPECT_EQ(weak.status, Status::Fail);
    EXPECT_EQ(weak.reasons,
              (Ids{"left_channel_weak_or_dead", "right_channel_weak_or_dead", "channel_mismatch", "abnormal_shape_rms",
                   "abnormal_shape_p95"}));
}
