/*
 * Pins the defaults and copy behaviour of the profile, aggregate and review records. Two kinds of
 * ownership are told apart: vectors, strings and optionals are duplicated with their record, while
 * the aggregate evidence and the cancellation flag sit behind shared pointers and stay common to
 * all copies. Two helpers hold the expected correction settings and filter fit, because those
 * defaults appear both in stored profile records and in the review preview. The version and format
 * strings are compared literally, so renaming one breaks a test.
 */
#include "core/model/CalibrationProfile.h"
#include "core/model/CaptureAggregate.h"
#include "core/model/Review.h"

#include <gtest/gtest.h>

#include <memory>

namespace velmora::core {
namespace {

// Called for the correction record and for the preview, which must start from identical settings.
// The cut limit is stored as a negative number and the boost limit as a positive one.
void expectProductionSettings(const CorrectionSettings& s) {
    EXPECT_EQ(s.version, "qmx-correction-v1.0");
    EXPECT_EQ(s.regularization_octave_fraction, 3.0);
    EXPECT_EQ(s.maximum_boost_db, 6.0);
    EXPECT_EQ(s.maximum_cut_db, -10.0);
    EXPECT_EQ(s.hf_fraction, 0.25);
    EXPECT_EQ(s.edge_policy, "nearest-supported-correction");
}

// A default fit already names its capability profile, although both filter lists are still empty.
void expectGenericFit(const PeqFitResult& fit) {
    EXPECT_EQ(fit.version, "constrained-peq-fit-v1");
    EXPECT_EQ(fit.capability_profile.id, "generic-10-band-peq-v1");
    EXPECT_EQ(fit.capability_profile.maximum_filters, 10);
    EXPECT_EQ(fit.common_preamp_db, 0.0);
    EXPECT_TRUE(fit.left.filters.empty() && fit.right.filters.empty());
}

TEST(ProfileRecords, Defaults) {
    const CalibrationProfile p;
    EXPECT_EQ(p.format_id, "velmora-calibration-profile");
    EXPECT_EQ(p.schema_version, 1);
    EXPECT_TRUE(p.profile_id.empty() && p.current_accepted_run_id.empty() && p.legacy_provenance.empty());
    EXPECT_TRUE(p.captures.empty() && p.targets.empty() && p.corrections.empty() && p.renders.empty() &&
                p.runs.empty() && p.revisions.empty());

    const CorrectionRecord c;
    // A correction without an average behind it has a null pointer here, so readers must check
    // before following it.
    EXPECT_EQ(c.aggregate_evidence, nullptr);
    EXPECT_TRUE(c.materialized.version.empty());
    expectProductionSettings(c.materialized.settings);
    EXPECT_TRUE(c.materialized.left.frequency_hz.empty());

    const RenderRecord r;
    EXPECT_EQ(r.common_preamp_db, 0.0);
    EXPECT_EQ(r.headroom_db, 0.0);
    EXPECT_TRUE(r.predicted_left_db.empty() && r.predicted_right_db.empty());
    expectGenericFit(r.materialized);
}

TEST(ProfileRecords, CorrectionCopiesShareTheConstantAggregate) {
    CorrectionRecord source;
    // The pointee is const, so neither record can alter the aggregate through this pointer, even
    // though both refer to it.
    source.aggregate_evidence = std::make_shared<const CaptureAggregate>();
    source.source_capture_ids = {"left-attempt-1"};
    CorrectionRecord copy = source;
    EXPECT_EQ(copy.aggregate_evidence.get(), source.aggregate_evidence.get());
    // One reference belongs to the source and one to the copy. A deep copy of the aggregate would
    // leave this count at 1.
    EXPECT_EQ(source.aggregate_evidence.use_count(), 2);
    copy.source_capture_ids.push_back("right-attempt-1");
    EXPECT_EQ(source.source_capture_ids.size(), 1u);
}

TEST(AggregateRecords, DefaultsAreTheIdentifiersEveryAverageStartsWith) {
    const CaptureAggregate a;
    EXPECT_EQ(a.format_id, "velmora-derived-capture-aggregate");
    EXPECT_EQ(a.schema_version, 1u);
    EXPECT_EQ(a.algorithm, "equal-weight-calibrated-db-mean-v1");
    EXPECT_EQ(a.spread_meaning, "observed-placement-spread-not-confidence-interval");
    EXPECT_TRUE(a.aggregate_id.empty() && a.created_utc.empty() && a.selection_fingerprint.empty());
    EXPECT_TRUE(a.source_run_ids.empty() && a.selection_history.empty() && a.continuity_witnesses.empty() &&
                a.frequencies_hz.empty());
    EXPECT_TRUE(a.left.sources.empty() && a.right.sources.empty());
    // A missing deviation is an absent optional, which is different from a vector that is present
    // but empty.
    EXPECT_FALSE(a.left.sample_standard_deviation_db.has_value());
    EXPECT_FALSE(a.normalization.valid);
    EXPECT_EQ(a.normalization.band_low_hz, 800.0);
    EXPECT_EQ(a.normalization.band_high_hz, 1250.0);
    EXPECT_EQ(a.normalization.version, "relative-level-median-v1");
    EXPECT_TRUE(a.normalization.left_magnitude_db.empty());

    const CaptureResolution r;
    EXPECT_FALSE(r.responseRead || r.qualified);
    EXPECT_TRUE(r.status.empty() && r.response.frequency_hz.empty() && r.calibratedResponse.magnitude_db.empty());
}

TEST(AggregateRecords, CopyCopiesEverySourceWithItsRecord) {
    CaptureAggregate source;
    AggregateSource take;
    take.capture.capture_id = "left-attempt-1";
    // Assigning a default value still makes the optional engaged, and that presence is what the
    // copy is checked for below.
    take.capture.provenance = CaptureProvenance{};
    take.calibrated_db = {1.0, 2.0};
    source.left.sources.push_back(take);
    source.left.sample_standard_deviation_db = std::vector<double>{0.1, 0.2};

    CaptureAggregate copy = source;
    // This has to be an assertion that stops the test, because the following lines index the first
    // source.
    ASSERT_EQ(copy.left.sources.size(), 1u);
    EXPECT_EQ(copy.left.sources[0].capture.capture_id, "left-attempt-1");
    EXPECT_TRUE(copy.left.sources[0].capture.provenance.has_value());
    // The three changes reach different depths: a string inside a source, an element of its
    // vector, and an element of the vector inside the optional. Sharing at any of these levels
    // would show up in the original.
    copy.left.sources[0].capture.capture_id = "changed";
    copy.left.sources[0].calibrated_db[0] = 9.0;
    (*copy.left.sample_standard_deviation_db)[0] = 9.0;
    EXPECT_EQ(source.left.sources[0].capture.capture_id, "left-attempt-1");
    EXPECT_EQ(source.left.sources[0].calibrated_db[0], 1.0);
    EXPECT_EQ((*source.left.sample_standard_deviation_db)[0], 0.1);
}

TEST(ReviewRecords, RequestDefaultsAndCancelFlagSharing) {
    const ReviewRequest a;
    EXPECT_EQ(a.maxFiles, 2048u);
    // The per-file limit is 64 MiB and the total is 512 MiB, so eight files of the largest size
    // fill the total long before the count of 2048 is reached. Both products fit in 32-bit
    // unsigned arithmetic.
    EXPECT_EQ(a.maxFileBytes, 64u * 1024u * 1024u);
    EXPECT_EQ(a.maxTotalBytes, 512u * 1024u * 1024u);
    EXPECT_EQ(a.kind, 0);
    EXPECT_EQ(a.projectEpoch, 0u);
    EXPECT_EQ(a.selectionEpoch, 0u);
    EXPECT_TRUE(a.requestId.empty() && a.root.empty() && a.evidence.empty() && a.captureIds.empty());
    ASSERT_NE(a.cancellation, nullptr);
    EXPECT_FALSE(a.cancellation->cancelled.load());

    const ReviewRequest b;
    EXPECT_NE(a.cancellation.get(), b.cancellation.get()) << "new requests never share a flag";

    ReviewRequest copy = a;
    EXPECT_EQ(copy.cancellation.get(), a.cancellation.get());
    // This request is built with a flag of its own, which the assignment must replace. Copy
    // construction and assignment are tried separately because each has to carry the pointer over.
    ReviewRequest assigned;
    assigned = a;
    EXPECT_EQ(assigned.cancellation.get(), a.cancellation.get());
    // Cancelling through the copy is visible through the const original, since const covers the
    // pointer and not the flag behind it. The unrelated request keeps its own flag and stays
    // uncancelled.
    copy.cancellation->cancelled = true;
    EXPECT_TRUE(a.cancellation->cancelled.load());
    EXPECT_FALSE(b.cancellation->cancelled.load());

    const ReviewEvidenceSpec spec;
    EXPECT_FALSE(spec.mayBeAbsent);
    EXPECT_TRUE(spec.path.empty() && spec.expectedSha256.empty());
}

TEST(ReviewRecords, PreviewAndVerifiedReviewDefaults) {
    const AggregateCorrectionPreview p;
    expectProductionSettings(p.correction.settings);
    EXPECT_TRUE(p.correction.version.empty());
    EXPECT_TRUE(p.correction.left.desired_correction_db.empty());
    expectGenericFit(p.fit);
    EXPECT_EQ(p.aggregate.format_id, "velmora-derived-capture-aggregate");
    EXPECT_EQ(p.target.kind, TargetKind::NumericalGeneric);
    EXPECT_TRUE(p.profileSha256.empty() && p.acceptedRunId.empty());

    const VerifiedAggregateReview v;
    EXPECT_EQ(v.replay.status, 4) << "a replay that has not run";
    // The seal and the snapshot both start as null, so an unfilled review carries no evidence that
    // could be taken for a finished one.
    EXPECT_EQ(v.seal, nullptr);
    EXPECT_EQ(v.replay.snapshot, nullptr);

    // A result nobody filled in must not read as "captured and replayed" (0).
    const ReviewResult fresh;
    EXPECT_EQ(fresh.status, 4);
    EXPECT_TRUE(fresh.message.empty());
    EXPECT_EQ(fresh.snapshot, nullptr);
}

}  // namespace
}  // namespace velmora::core
