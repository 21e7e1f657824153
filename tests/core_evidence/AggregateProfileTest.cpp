/*
 * Checks how an average is tied to a project that has a profile.json. Deriving matches the
 * selected takes against the profile's capture records and stores the profile's id, the digest of
 * its text and the run ids; verifySources later holds these against the folder again. The test
 * derives from matching data first, then changes the caller's takes, then the profile on disk.
 */
#include "core/evidence/CaptureAggregation.h"
#include "core/profile/ProfilePersistence.h"

#include "AggregationTestSupport.h"
#include "EvidenceProjectFixture.h"
#include "tests/core_profile/ProfileFixtures.h"

#include <gtest/gtest.h>

namespace velmora::core {
namespace {

using testing::event;
using testing::EvidenceProject;
using testing::goodProvenance;
using testing::readBytes;
using testing::writeBytes;

CaptureProvenance profileProvenance(const std::string& id, const std::string& side) {
    CaptureProvenance p = goodProvenance(id, side);
    p.referencePlane = "blocked-ear-plug";
    p.sensorMode = "plug-blocked-entrance";
    return p;
}

TEST(AggregateWithProfile, BindsTheProfileAndItsContributingRuns) {
    EvidenceProject project;
    const std::vector<CaptureRecord> takes = {
        project.addTake("left-attempt-1", "left", 0.0, profileProvenance("left-attempt-1", "left")),
        project.addTake("right-attempt-1", "right", 1.0, profileProvenance("right-attempt-1", "right"))};
    CalibrationProfile profile = testing::fixtureProfile();
    // The profile lists the same records that go to derive, because a selected take that differs
    // from its profile entry is refused.
    profile.captures = takes;
    // Kept as text because the snapshot digest must cover exactly the bytes written to disk.
    const std::string document = ProfilePersistence::json(profile);
    writeBytes(project.root() / "profile.json", document);
    const std::vector<AggregateSelectionEvent> events = {event("1", "left-attempt-1"), event("2", "right-attempt-1")};

    const CaptureAggregate a = CaptureAggregation::derive(project.root(), takes, events, "avg", "t", false);
    EXPECT_EQ(a.source_profile_id, "profile-1");
    EXPECT_EQ(a.source_profile_snapshot_sha256, sha256(document));
    EXPECT_EQ(a.source_run_ids, (std::vector<std::string>{"run-1"}));
    EXPECT_NO_THROW(CaptureAggregation::verifySources(a, project.root()));

    // The project's record of a selected take must be the profile's record of it.
    std::vector<CaptureRecord> changed = takes;
    // Only the caller's copy changes; profile.json still holds the old index.
    changed[0].attempt_index = 7;
    // The inner catch checks the message and rethrows, so EXPECT_THROW still sees the type and
    // also fails when nothing is thrown.
    EXPECT_THROW(
        {
            try {
                CaptureAggregation::derive(project.root(), changed, events, "avg", "t", false);
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "aggregate: selected capture differs from project record");
                throw;
            }
        },
        std::runtime_error);

    // Reopening in a project whose profile changed identity refuses the average.
    profile.profile_id = "profile-2";
    // The runs carry the profile id too and change with it, so the new file agrees with itself.
    for (RunRecord& run : profile.runs) run.profile_id = "profile-2";
    writeBytes(project.root() / "profile.json", ProfilePersistence::json(profile));
    EXPECT_THROW(
        {
            try {
                CaptureAggregation::verifySources(a, project.root());
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "aggregate: original project context missing/changed");
                throw;
            }
        },
        std::runtime_error);
}

}  // namespace
}  // namespace velmora::core
