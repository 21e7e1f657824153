/*
 * Exercises the rules that let separate takes count as one continuous series. Takes are written to
 * a real temporary project folder with their manifests, then read back through a filesystem
 * reader, so stored evidence and in-memory records are compared as in a real project. The first
 * test covers the gain comparison alone. The later ones build a two-ear series or a single take
 * and then change one fact, so that a refusal can be traced to that fact.
 */
#include "core/evidence/AggregationRules.h"
#include "core/evidence/CaptureAggregatePersistence.h"
#include "core/evidence/CaptureAggregation.h"
#include "core/profile/ProfilePersistence.h"

#include "AggregationTestSupport.h"
#include "EvidenceProjectFixture.h"

#include <gtest/gtest.h>

#include <functional>

namespace velmora::core {
namespace {

using aggregation::gainsMatch;
using testing::event;
using testing::EvidenceProject;
using testing::goodProvenance;
using testing::refusal;

TEST(GainsMatch, ComparesKindValueSourceOrAttestation) {
    const GainEvidence observed{1, -6.0, "volume", "t1", "", false};
    GainEvidence later = observed;
    later.timestampUtc = "t2";
    EXPECT_TRUE(gainsMatch(observed, later, ""));  // times are not compared
    later.db = -6.5;
    EXPECT_FALSE(gainsMatch(observed, later, ""));
    // Two default values are equal field by field, yet still don't match, even with a session
    // given.
    EXPECT_FALSE(gainsMatch(GainEvidence{}, GainEvidence{}, "s"));  // no evidence never matches
    // An attested gain carries no level, so the match rests on the session it names. Comparing the
    // value with itself still fails when the session passed in is empty or "other" instead of "s".
    const GainEvidence attested{2, std::nullopt, "user", "t", "s", true};
    EXPECT_TRUE(gainsMatch(attested, attested, "s"));
    EXPECT_FALSE(gainsMatch(attested, attested, ""));
    EXPECT_FALSE(gainsMatch(attested, attested, "other"));
}

// A left and a right series: each a baseline and a reseated take whose unchanged
// levels the user attested.
class SeriesProject {
public:
    // The hook runs once per ear, after the attestation is filled in and before the take is
    // stored, so its edit reaches both the manifest on disk and the returned record.
    explicit SeriesProject(const std::function<void(CaptureProvenance&)>& editSuccessor = {}) {
        for (const std::string side : {"left", "right"}) {
            const std::string prefix = side == "left" ? "L" : "R";
            CaptureProvenance base = goodProvenance(prefix + "a-base", side);
            base.version = "capture-provenance-v2";
            base.seriesBaseline = true;
            // Clears the -6 and -3 dB levels that goodProvenance supplies, leaving the successor's
            // attestation as the only word on the hardware levels.
            base.inputGain = GainEvidence{};
            base.outputGain = GainEvidence{};
            // The baseline has to be stored first, because the successor's attestation embeds the
            // manifest of the finished record, including its bound artifacts.
            const CaptureRecord baseline = project.addTake(prefix + "a-base", side, 0.0, base);

            CaptureProvenance next = goodProvenance(prefix + "b-next", side);
            next.version = "capture-provenance-v2";
            next.startedUtc = "2026-12-17T10:06:00Z";
            next.placementPurpose = 3;
            next.placementId = "placement-2";
            next.historicalReseatId = "reseat-1";
            next.softwarePlaybackGain.timestampUtc = next.startedUtc;
            next.inputGain = {2, std::nullopt, "user", next.startedUtc, next.sessionContinuityId, true};
            next.outputGain = next.inputGain;
            SeriesContinuityAttestation a;
            a.version = "series-continuity-v1";
            a.requestId = "request-" + prefix;
            // Falls between the baseline's completion at 10:00:05 and the successor's start at
            // 10:06:00.
            a.requestedUtc = "2026-12-17T10:05:00Z";
            a.baselineManifest = ProfilePersistence::captureEvidenceJson(baseline);
            a.baselineManifestSha256 = sha256(a.baselineManifest);
            a.scope = "same-headphones-pads-continuous-hardware-levels-no-adaptive-gain";
            next.continuityAttestation = a;
            if (editSuccessor) editSuccessor(next);
            // Order matters to the tests: takes[0] and takes[1] are the left baseline and its
            // successor, and the right pair follows.
            takes.push_back(baseline);
            takes.push_back(project.addTake(prefix + "b-next", side, 1.0, next));
        }
    }
    std::vector<AggregateSelectionEvent> includeAll() const {
        std::vector<AggregateSelectionEvent> events;
        for (const CaptureRecord& r : takes) events.push_back(event("e-" + r.capture_id, r.capture_id));
        return events;
    }
    // Holds the folder that the artifact paths in the records are relative to, so it must outlive
    // every read of those takes.
    EvidenceProject project;
    std::vector<CaptureRecord> takes;
};

TEST(Continuity, AttestedSeriesQualifiesAndTravelsWithItsWitnesses) {
    const SeriesProject s;
    EXPECT_TRUE(aggregation::relationalPair(s.takes[0], s.takes[1]));
    const FilesystemEvidenceReader reader(s.project.root());
    EXPECT_EQ(aggregation::continuitySources(&reader, s.takes),
              (std::set<std::string>{"La-base", "Lb-next", "Ra-base", "Rb-next"}));

    // The final false keeps the continuity rules in force, so this succeeds only because the
    // attestations hold.
    const CaptureAggregate a =
        CaptureAggregation::derive(s.project.root(), s.takes, s.includeAll(), "series", "2026-12-17T11:00:00Z", false);
    EXPECT_EQ(a.continuity_witnesses.size(), 4u);
    EXPECT_EQ(a.left.sources.size(), 2u);
    const std::string text = CaptureAggregatePersistence::json(a);
    EXPECT_NE(text.find("\"continuity_witnesses\":["), std::string::npos);
    EXPECT_EQ(CaptureAggregatePersistence::json(CaptureAggregatePersistence::fromJson(text)), text);

    // A source that no longer equals its witness is refused by the validation.
    CaptureAggregate changed = a;
    // Only the source changes from "seated"; its witness keeps the old condition, and validation
    // notices the disagreement.
    changed.left.sources[1].capture.measurement_condition = "standing";
    EXPECT_EQ(refusal([&] { CaptureAggregation::validate(changed); }), "aggregate: source differs from continuity witness");
}

TEST(Continuity, ReseatKeepingItsPlacementIsNoContinuation) {
    // Puts the successor back on the baseline's placement while its reseat id and purpose stay,
    // with all else as in the qualifying series.
    const SeriesProject s([](CaptureProvenance& next) { next.placementId = "placement-1"; });
    EXPECT_FALSE(aggregation::relationalPair(s.takes[0], s.takes[1]));
    EXPECT_EQ(refusal([&] {
                  CaptureAggregation::derive(s.project.root(), s.takes, s.includeAll(), "series", "t", false);
              }),
              "Gain/setup continuity not confirmed");
    // The user's own selection stands in for the continuity rules.
    EXPECT_NO_THROW(CaptureAggregation::derive(s.project.root(), s.takes, s.includeAll(), "series", "t", true));
}

TEST(Continuity, ManifestAgreementAllowsAPrefixedProjectIdentityOnly) {
    EvidenceProject project;
    const CaptureRecord take = project.addTake("L12", "left", 0.0, goodProvenance("L12", "left"));
    const FilesystemEvidenceReader reader(project.root());
    CaptureRecord renamed = take;
    // The record is renamed in memory only; its artifact paths still lead to the folder whose
    // manifest says "L12". The dash decides: "R7-L12" passes as a prefixed identity, while "R7L12"
    // is refused although it also ends in "L12".
    renamed.capture_id = "R7-L12";
    EXPECT_NO_THROW(aggregation::verifyManifest(reader, renamed));
    renamed.capture_id = "R7L12";
    EXPECT_EQ(refusal([&] { aggregation::verifyManifest(reader, renamed); }), "manifest capture identity mismatch");
    CaptureRecord other = take;
    // The identity still agrees here, so the refusal comes from the comparison of the remaining
    // content.
    other.measurement_condition = "standing";
    EXPECT_EQ(refusal([&] { aggregation::verifyManifest(reader, other); }), "manifest differs from selected capture");
    other = take;
    other.replaces_capture_id = "L11";  // an empty manifest predecessor accepts any here
    EXPECT_NO_THROW(aggregation::verifyManifest(reader, other));
}

}  // namespace
}  // namespace velmora::core
