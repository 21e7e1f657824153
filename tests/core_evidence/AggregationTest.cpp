/*
 * Checks the arithmetic and rules of averaging on sources already in memory, without a project
 * folder. deriveLoaded replays the selection events, groups the included sources by ear and
 * computes the statistics, the curve digests and the normalization; validate checks a finished
 * average against the same rules. The first tests compare results with values worked out by hand,
 * the later ones break one rule at a time and expect its message. Most of them share the average
 * of three left takes and one right take.
 */
#include "core/dsp/RelativeLevelNormalizer.h"
#include "core/evidence/CaptureAggregation.h"
#include "core/evidence/NumberText.h"
#include "core/evidence/Sha256.h"

#include "AggregationTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace velmora::core {
namespace {

using testing::curve;
using testing::event;
using testing::refusal;
using testing::threeTakeAverage;

TEST(CaptureAggregation, ThreeTakeStatisticsMatchAHandComputation) {
    const CaptureAggregate a = threeTakeAverage();
    EXPECT_EQ(a.algorithm, "equal-weight-user-selected-db-mean-v2");
    EXPECT_EQ(a.source_run_ids, (std::vector<std::string>{"run-a", "run-b"}));
    // The grid is compared exactly, point by point, with no tolerance.
    EXPECT_EQ(a.frequencies_hz, makeCanonicalLogFrequencyGrid(4096, 20, 20000));
    ASSERT_EQ(a.left.sources.size(), 3u);
    ASSERT_EQ(a.right.sources.size(), 1u);
    const std::vector<double> base = curve(0.0);
    ASSERT_TRUE(a.left.sample_standard_deviation_db.has_value());
    // A stride of 97 checks 43 points spread over the grid.
    for (std::size_t j = 0; j < 4096; j += 97) {
        // Takes x, x + 1 and x + 3: mean x + 4/3, deviations -4/3, -1/3, 5/3.
        EXPECT_NEAR(a.left.mean_db[j], base[j] + 4.0 / 3.0, 1e-12);
        EXPECT_NEAR(a.left.minimum_db[j], base[j], 1e-12);
        EXPECT_NEAR(a.left.maximum_db[j], base[j] + 3.0, 1e-12);
        EXPECT_NEAR(a.left.range_db[j], 3.0, 1e-12);
        // The squares sum to 42/9; the division by 2 is n - 1 for three takes, giving a spread of
        // about 1.53 dB.
        EXPECT_NEAR((*a.left.sample_standard_deviation_db)[j], std::sqrt((16.0 + 1.0 + 25.0) / 9.0 / 2.0), 1e-12);
        // The mean of a single take is the take itself, so exact equality is expected here.
        EXPECT_EQ(a.right.mean_db[j], base[j] - 2.0);
        EXPECT_EQ(a.right.range_db[j], 0.0);
    }
    // One take has no spread, so the value is absent rather than zero.
    EXPECT_FALSE(a.right.sample_standard_deviation_db.has_value());
    EXPECT_EQ(a.left.curve_sha256, CaptureAggregation::magnitudeHash(a.frequencies_hz, a.left.mean_db));

    // Rebuilds the two mean curves as responses and runs the normalizer with its default settings.
    // The stored offset must match exactly, which shows that normalization works on the averages
    // and not on single takes.
    FrequencyResponse left;
    left.frequency_hz = a.frequencies_hz;
    left.magnitude_db = a.left.mean_db;
    FrequencyResponse right = left;
    right.magnitude_db = a.right.mean_db;
    const auto expected = RelativeLevelNormalizer::derive(left, right, RelativeLevelConfig{});
    EXPECT_TRUE(a.normalization.valid);
    EXPECT_EQ(a.normalization.common_offset_db, expected.common_offset_db);
    EXPECT_NO_THROW(CaptureAggregation::validate(a));

    // Deriving twice gives the same aggregate.
    const CaptureAggregate again = threeTakeAverage();
    // The fingerprint must depend only on the inputs.
    EXPECT_EQ(again.selection_fingerprint, a.selection_fingerprint);
    EXPECT_EQ(again.left.mean_db, a.left.mean_db);
}

TEST(CaptureAggregation, TwoValuesGiveTheTextbookSpread) {
    // The left takes lie 1 and 3 dB above the base: mean 2, range 2, deviations -1 and 1. Their
    // squares sum to 2, and dividing by n - 1 = 1 leaves the square root of 2.
    LoadedAggregateInputs in;
    in.sources = {testing::loadedSource("A", CaptureSide::Left, 1.0), testing::loadedSource("B", CaptureSide::Left, 3.0),
                  testing::loadedSource("C", CaptureSide::Right, 0.0), testing::loadedSource("D", CaptureSide::Right, 0.0)};
    const CaptureAggregate a = CaptureAggregation::deriveLoaded(
        in, {event("1", "A"), event("2", "B"), event("3", "C"), event("4", "D")}, "x", "t");
    const double base = curve(0.0)[0];
    EXPECT_NEAR(a.left.mean_db[0], base + 2.0, 1e-12);
    EXPECT_NEAR(a.left.range_db[0], 2.0, 1e-12);
    EXPECT_NEAR((*a.left.sample_standard_deviation_db)[0], std::sqrt(2.0), 1e-12);
    // With two takes the deviation is present, even when it is zero.
    EXPECT_EQ((*a.right.sample_standard_deviation_db)[0], 0.0);  // identical takes
}

TEST(CaptureAggregation, MagnitudeHashIsTheDigestOfItsCsvText) {
    // Empty curves are allowed and hash the header line alone.
    EXPECT_EQ(CaptureAggregation::magnitudeHash({}, {}), sha256("frequency_hz,magnitude_db\n"));
    // Numbers are written with up to 17 significant digits, enough to restore a double exactly:
    // 0.1 becomes 0.10000000000000001, while 20 stays 20.
    EXPECT_EQ(CaptureAggregation::magnitudeHash({20, 0.1}, {-3, 1e-5}),
              sha256("frequency_hz,magnitude_db\n20,-3\n0.10000000000000001,1.0000000000000001e-05\n"));
    // 4096 frequencies against 4095 magnitudes.
    EXPECT_EQ(refusal([] { CaptureAggregation::magnitudeHash(curve(0), std::vector<double>(4095, 0.0)); }),
              "aggregate: hash dimensions invalid");
}

TEST(CaptureAggregation, SelectionRulesOfTheLoadedDerivation) {
    const auto in = testing::threeTakeInputs();
    using Events = std::vector<AggregateSelectionEvent>;
    // Include then exclude leaves a take out; excluded takes need not be loaded.
    const CaptureAggregate a = CaptureAggregation::deriveLoaded(
        in, Events{event("1", "L2"), event("2", "L1"), event("3", "R1"), event("4", "L2", "exclude"),
                   event("5", "ghost", "undecided")},
        "x", "t");
    // Only L1 is left: the later event for L2 overrides its include, and L3 has no event at all.
    ASSERT_EQ(a.left.sources.size(), 1u);
    EXPECT_EQ(a.left.sources[0].capture.capture_id, "L1");

    auto duplicated = in;
    // The copy sits in the other ear, so identities must be unique across both ears.
    duplicated.sources.push_back(testing::loadedSource("L1", CaptureSide::Right, 0));
    auto noEvent = event("5", "L1");
    // A complete event apart from its reason, so the reason alone causes the refusal.
    noEvent.reason.clear();
    // The messages tell apart a take that is not loaded, a malformed event and an ear left without
    // takes. Actions are case-sensitive: Include is not include.
    const struct {
        const char* name;
        std::function<void()> action;
        const char* message;
    } cases[] = {
        {"ghost included", [&] { CaptureAggregation::deriveLoaded(in, Events{event("1", "ghost")}, "x", "t"); },
         "aggregate: selected measurement is not loaded: ghost"},
        {"duplicate loaded", [&] { CaptureAggregation::deriveLoaded(duplicated, testing::includeAll(), "x", "t"); },
         "aggregate: duplicate loaded capture identity"},
        {"right only", [&] { CaptureAggregation::deriveLoaded(in, Events{event("1", "R1")}, "x", "t"); },
         "aggregate: no included valid take for an ear"},
        {"repeated event id", [&] { CaptureAggregation::deriveLoaded(in, Events{event("1", "L1"), event("1", "R1")}, "x", "t"); },
         "aggregate: selection event identity/time/reason invalid"},
        {"missing reason", [&] { CaptureAggregation::deriveLoaded(in, Events{noEvent}, "x", "t"); },
         "aggregate: selection event identity/time/reason invalid"},
        {"bad action", [&] { CaptureAggregation::deriveLoaded(in, Events{event("1", "L1", "Include")}, "x", "t"); },
         "aggregate: selection action invalid"},
        {"no identity", [&] { CaptureAggregation::deriveLoaded(in, testing::includeAll(), "", "t"); },
         "aggregate: aggregate identity/time absent"},
    };
    for (const auto& c : cases) EXPECT_EQ(refusal(c.action), c.message) << c.name;

    auto nan = in;
    // One bad value among 4096 is enough to refuse the whole derivation.
    nan.sources[1].calibrated_db[7] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(refusal([&] { CaptureAggregation::deriveLoaded(nan, testing::includeAll(), "x", "t"); }),
              "aggregate: nonfinite magnitude");
    auto shortCurve = in;
    // Leaves 4095 values for a grid of 4096.
    shortCurve.sources[1].calibrated_db.pop_back();
    EXPECT_EQ(refusal([&] { CaptureAggregation::deriveLoaded(shortCurve, testing::includeAll(), "x", "t"); }),
              "aggregate: source grid dimensions invalid");
}

TEST(CaptureAggregation, ValidationRefusesEachBrokenRuleWithItsReason) {
    using Edit = std::function<void(CaptureAggregate&)>;
    // Reasons are listed without the common prefix, and an empty one means that validate must
    // accept. The two edits of the mean bracket the tolerance: 0.5e-8 dB passes, 2e-8 dB does not.
    // A left take added to the right ear is reported as a duplicate, not as being in the wrong
    // ear, so the order of the checks matters to these expectations.
    const struct {
        const char* name;
        Edit edit;
        const char* reason;
    } cases[] = {
        {"valid", [](CaptureAggregate&) {}, ""},
        {"default", [](CaptureAggregate& a) { a = CaptureAggregate{}; }, "aggregate identity/time absent"},
        {"algorithm", [](CaptureAggregate& a) { a.algorithm = "equal-weight-db-mean"; }, "unsupported aggregate format/version/method"},
        {"schema 2", [](CaptureAggregate& a) { a.schema_version = 2; }, "unsupported aggregate format/version/method"},
        {"spread", [](CaptureAggregate& a) { a.spread_meaning += "."; }, "unsupported aggregate format/version/method"},
        {"time", [](CaptureAggregate& a) { a.created_utc.clear(); }, "aggregate identity/time absent"},
        {"4095 points", [](CaptureAggregate& a) { a.frequencies_hz.pop_back(); }, "noncanonical aggregate grid"},
        {"moved point", [](CaptureAggregate& a) { a.frequencies_hz[100] *= 1.0001; }, "noncanonical aggregate grid"},
        {"same take in both ears",
         [](CaptureAggregate& a) { a.right.sources.push_back(a.left.sources[0]); }, "source not explicitly included or duplicate"},
        {"last event exclude",
         [](CaptureAggregate& a) { a.selection_history.push_back(event("e9", "L2", "exclude")); },
         "source not explicitly included or duplicate"},
        {"empty history", [](CaptureAggregate& a) { a.selection_history.clear(); }, "source not explicitly included or duplicate"},
        {"wrong ear", [](CaptureAggregate& a) { a.right.sources[0].capture.side = CaptureSide::Left; }, "aggregate source in wrong ear"},
        {"included but absent",
         [](CaptureAggregate& a) { a.selection_history.push_back(event("e9", "L9")); }, "included source missing"},
        {"mean off by 2e-8", [](CaptureAggregate& a) { a.left.mean_db[5] += 2e-8; }, "aggregate statistics/hash mismatch"},
        {"mean off by 0.5e-8", [](CaptureAggregate& a) { a.left.mean_db[5] += 0.5e-8; }, ""},
        {"infinite maximum",
         [](CaptureAggregate& a) { a.left.maximum_db[0] = std::numeric_limits<double>::infinity(); }, "aggregate statistics/hash mismatch"},
        {"deviation with one source",
         [](CaptureAggregate& a) { a.right.sample_standard_deviation_db = std::vector<double>(4096, 0.0); },
         "aggregate statistics/hash mismatch"},
        {"no deviation with three", [](CaptureAggregate& a) { a.left.sample_standard_deviation_db.reset(); },
         "aggregate statistics/hash mismatch"},
        {"normalization not valid", [](CaptureAggregate& a) { a.normalization.valid = false; }, "common normalization mismatch"},
        {"band low", [](CaptureAggregate& a) { a.normalization.band_low_hz = 800.0000001; }, "common normalization mismatch"},
        {"left magnitudes", [](CaptureAggregate& a) { a.normalization.left_magnitude_db.pop_back(); }, "common normalization mismatch"},
        {"user selection ignores fingerprint and digests",
         [](CaptureAggregate& a) {
             // The shared average uses the user-selected method, for which validate does not
             // compare these three fields. This is also why the small shift of the mean passes
             // without a new curve digest.
             a.selection_fingerprint.clear();
             a.left.curve_sha256.clear();
             a.left.sources[0].capture_record_sha256 = "x";
         },
         ""},
        {"calibrated needs provenance", [](CaptureAggregate& a) { a.algorithm = "equal-weight-calibrated-db-mean-v1"; },
         "source provenance missing"},
    };
    const CaptureAggregate valid = threeTakeAverage();
    for (const auto& c : cases) {
        // Each edit gets its own copy, so one case cannot affect the next.
        CaptureAggregate a = valid;
        c.edit(a);
        // Adds the prefix only when a reason is given; the empty string stands for acceptance.
        const std::string expected = *c.reason ? std::string("aggregate: ") + c.reason : "";
        EXPECT_EQ(refusal([&] { CaptureAggregation::validate(a); }), expected) << c.name;
    }
}

}  // namespace
}  // namespace velmora::core
