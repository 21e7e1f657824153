/*
 * Checks corrections generated from an average of several headphone takes. Synthetic takes and
 * their include events go through the real aggregation, and the resulting aggregate is handed to
 * the notch and rolling-disc generators. The notch variant works from the mean curves and must
 * equal a plain session with the same levels, while the rolling-disc variant keeps an envelope for
 * each take. The last test covers refusals: an invalid aggregate, and a target that does not fit
 * the capture.
 */
#include "CorrectionFixtures.h"

#include "core/dsp/CorrectionGenerator.h"
#include "core/evidence/CaptureAggregation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

using namespace velmora::core;
using namespace velmora::core::testing;

namespace {

// The shift moves the level and also the phase of the sine, so takes differ in shape and averaging
// them is not just a level change. The side selects the input channel, in-1 or in-2, which the
// measured target has to name.
AggregateSource take(const std::string& id, CaptureSide side, const std::string& qmx, double shift)
{
    AggregateSource s;
    s.capture.capture_id = id;
    s.capture.side = side;
    s.capture.qmx_id = qmx;
    s.capture.input_device = "Interface";
    s.capture.input_channel_id = side == CaptureSide::Left ? "in-1" : "in-2";
    s.capture.reference_plane = "blocked-ear-plug";
    s.capture.sensor_mode = "plug-blocked-entrance";
    const auto grid = makeCanonicalLogFrequencyGrid(4096, 20, 20000);
    for (double f : grid)
        s.calibrated_db.push_back(-20 + shift + 3 * std::sin(std::log(f) * 2 + shift));
    return s;
}

// The capture ID must be that of a loaded source; the event ID is derived from it, so it is unique
// as long as each take is included once.
AggregateSelectionEvent include(const std::string& id)
{
    return AggregateSelectionEvent{"event-" + id, id, "2026-01-01T00:00:00Z", "include", "Explicit take selection",
                                   "Tavuno measurement takes"};
}

// A user-selected average of two left and two right takes, built by the aggregation itself.
CaptureAggregate average(const std::string& leftQmx = "QMX-L")
{
    LoadedAggregateInputs inputs;
    inputs.sources = {take("l1", CaptureSide::Left, leftQmx, 0.0), take("l2", CaptureSide::Left, leftQmx, 0.4),
                      take("r1", CaptureSide::Right, "QMX-R", 1.0), take("r2", CaptureSide::Right, "QMX-R", 1.3)};
    return CaptureAggregation::deriveLoaded(inputs, {include("l1"), include("l2"), include("r1"), include("r2")},
                                            "avg-1", "2026-01-01T00:00:01Z");
}

// The microphone IDs join the QMX ID and input channel of the takes, and the chain IDs join their
// input device and channel. They fit the default average, whose left takes give QMX-L:in-1, but
// not one built with another left QMX ID.
TargetDefinition measuredTarget()
{
    auto t = flatTarget(0);
    t.kind = TargetKind::MeasuredReference;
    t.leftMicrophoneChannelId = "QMX-L:in-1";
    t.rightMicrophoneChannelId = "QMX-R:in-2";
    t.leftMeasurementChainId = "Interface:in-1";
    t.rightMeasurementChainId = "Interface:in-2";
    return t;
}

}  // namespace

TEST(AggregateCorrection, NotchTestFromTheMeanCurves)
{
    const auto a = average();
    ASSERT_NO_THROW(CaptureAggregation::validate(a));
    const auto k = CorrectionGenerator::generateAggregateTest(a, flatTarget(0));
    EXPECT_EQ(k.version, "qmx-notch-excess-k1-edge-hold-test-v2");
    EXPECT_EQ(k.settings.version, k.version);
    EXPECT_EQ(k.settings.edge_policy, "nearest-supported-correction");
    ASSERT_TRUE(k.left.notch_analysis);
    const double o = a.normalization.common_offset_db;
    // A zero offset would let the next two checks pass even if the generator left it out.
    EXPECT_NE(o, 0.0);
    EXPECT_NEAR(k.left.measured_relative_db[100], a.left.mean_db[100] + o, 1e-12);
    EXPECT_NEAR(k.right.measured_relative_db[3000], a.right.mean_db[3000] + o, 1e-12);
    // The same as the notch curve of a measurement with these levels.
    MeasurementSession session;
    session.left.response.frequency_hz = a.frequencies_hz;
    session.left.response.magnitude_db = a.left.mean_db;
    session.right.response.frequency_hz = a.frequencies_hz;
    session.right.response.magnitude_db = a.right.mean_db;
    // Taking over the aggregate's offset instead of deriving a new one gives both paths the same
    // input, so the curves can be compared for exact equality.
    session.normalization = a.normalization;
    const auto fromSession = CorrectionGenerator::generate(session, flatTarget(0), CorrectionSettings::notchTest());
    EXPECT_EQ(fromSession.left.desired_correction_db, k.left.desired_correction_db);
}

TEST(AggregateCorrection, RollingDiscKeepsOneSourcePerTake)
{
    const auto a = average();
    const auto k = CorrectionGenerator::generateAggregateRollingDiscTest(a, flatTarget(0));
    EXPECT_EQ(k.version, "qmx-rolling-disc-envelope-radius6-test-v3");
    EXPECT_EQ(k.settings.edge_policy, "analysis-endpoint-replicate-2R");
    ASSERT_TRUE(k.left.rolling_disc_analysis);
    const auto& sources = k.left.rolling_disc_analysis->sources;
    // Two takes were included for each side, and the sources keep the order in which they were
    // listed.
    ASSERT_EQ(sources.size(), 2u);
    EXPECT_EQ(sources[0].capture_id, "l1");
    EXPECT_EQ(sources[1].capture_id, "l2");
    EXPECT_EQ(k.right.rolling_disc_analysis->sources[1].capture_id, "r2");
    EXPECT_EQ(k.left.rolling_disc_analysis->version, "rolling-disc-envelope-gaussian-db-radius6-v3");
    EXPECT_NO_THROW(CorrectionGenerator::validateRollingDisc(k.left));
    // The envelope of the average is the mean of the takes' envelopes, shifted by the offset.
    const double o = a.normalization.common_offset_db;
    // The takes' envelopes are stored without the offset. Envelopes of -20 and -19 dB with an
    // offset of 19.5 dB would average to 0 dB.
    EXPECT_NEAR(k.left.rolling_disc_analysis->envelope_db[500],
                (sources[0].envelope_db[500] + sources[1].envelope_db[500]) / 2 + o, 1e-12);
}

TEST(AggregateCorrection, AverageAndTargetAreCheckedFirst)
{
    // The aggregate check's own exception passes through unchanged.
    CaptureAggregate empty;
    // std::invalid_argument derives from std::logic_error and not from std::runtime_error, so the
    // two handlers tell a rewrapped error from the original one.
    try {
        CorrectionGenerator::generateAggregateTest(empty, flatTarget());
        FAIL();
    } catch (const std::invalid_argument&) {
        FAIL() << "the aggregate check must not be rewrapped";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "aggregate: aggregate identity/time absent");
    }
    auto tampered = average();
    // Changing one of 4096 points by 0.1 dB is enough: the mean no longer follows from its takes.
    tampered.left.mean_db[7] += 0.1;
    EXPECT_THROW(CorrectionGenerator::generateAggregateRollingDiscTest(tampered, flatTarget()), std::runtime_error);

    // A measured target must name the microphone channel of the first Left take;
    // a numerically generic one needs no such match.
    EXPECT_NO_THROW(CorrectionGenerator::generateAggregateTest(average(), measuredTarget()));
    // The left takes now give QMX-9:in-1, while the measured target names QMX-L:in-1.
    const auto otherMic = average("QMX-9");
    EXPECT_EQ(invalidArgumentOf([&] { CorrectionGenerator::generateAggregateTest(otherMic, measuredTarget()); }),
              "Measured target and headphone capture use different QMX microphone channels; cancellation is invalid.");
    EXPECT_NO_THROW(CorrectionGenerator::generateAggregateTest(otherMic, flatTarget()));
    auto wrongPlane = flatTarget();
    wrongPlane.referencePlane = "open-ear";
    // Only the presence of a message is checked, since the helper returns an empty string when
    // nothing is thrown.
    EXPECT_NE(invalidArgumentOf([&] { CorrectionGenerator::generateAggregateRollingDiscTest(otherMic, wrongPlane); }),
              "");
}
