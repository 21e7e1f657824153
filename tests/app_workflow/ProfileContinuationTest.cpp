// A continuation holds what the next revision needs and the review reads, and
// names the full earlier document by the digest of its bytes.
#include "app/workflow/EqRevision.h"
#include "app/workflow/ProfileContinuation.h"

#include "core/evidence/Sha256.h"
#include "core/profile/ProfileDomain.h"
#include "core/profile/ProfilePersistence.h"
#include "tests/app_workflow/WorkflowFixtures.h"

#include <gtest/gtest.h>

#include <set>

namespace velmora::app
{
namespace
{

using namespace testing;

// Returns a set, so the ids of two documents can be merged without counting a shared revision
// twice. The order of the revisions is lost.
std::set<std::string> revisionIds(const core::CalibrationProfile& profile)
{
    std::set<std::string> ids;
    for (const auto& revision : profile.revisions)
        ids.insert(revision.revision_id);
    return ids;
}

// Both ears and a Left repeat; the average of all three takes applied, then
// four more targets, each a revision of its own.
struct Session
{
    SessionBuilder builder;
    core::TargetDefinition target = referenceTarget();
    std::shared_ptr<const core::CaptureAggregate> average;
    Revision last;

    // Applies revision 0 without an average, makes the average from the records of that revision,
    // and then applies revisions 1 to 4 with it, each on top of the one before. The result is a
    // profile with five revisions in which only the first run lacks the average.
    Session()
    {
        builder.bothEars().capture(core::ChannelSide::Left, earMeasurement(1.5));
        const auto first = previewFor(builder.workflow.session(), target);
        last = previewRevision(builder.workflow, std::nullopt, false,
                               { target, first.correction, first.fit, {}, "eq-revision-0", "2026-12-17T11:00:00Z" });
        // A reference into last, which the loop below assigns anew. It must not be used after the
        // average has been made.
        const auto& records = last.profile.captures;
        average = averageOf(builder.workflow.session(), { records[2], records[0], records[1] }, last.profile.profile_id);
        for (int round = 1; round <= 4; ++round)
        {
            // The shape is derived from the original target in each round, so the changes do not
            // pile up.
            const auto shaped = reshapedTarget(target, round);
            const auto preview = previewFor(builder.workflow.session(), shaped, average);
            // The call reads the old revision before its result replaces it. The minute is built
            // from one digit, so round 4 gives "11:04"; a round 10 would give "11:010".
            last = previewRevision(last.workflow, last.profile, true,
                                   { shaped, preview.correction, preview.fit, average,
                                     "eq-revision-" + std::to_string(round), "2026-12-17T11:0" + std::to_string(round) + ":00Z" });
        }
    }
};

TEST(ProfileContinuation, CarriesTheAcceptedStateAndNamesTheFullDocumentByItsDigest)
{
    Session s;
    const auto& full = s.last.profile;
    // One revision from the first preview and four from the loop.
    ASSERT_EQ(full.revisions.size(), 5u);
    const auto archive = archiveOf(full);
    EXPECT_EQ(*archive.text, core::ProfilePersistence::json(full));
    EXPECT_EQ(archive.sha256, core::sha256(*archive.text));
    // The file name contains the digest of the content, so a document with other bytes gets
    // another path.
    EXPECT_EQ(archivedProfilePath(archive.sha256), "history/profile-" + archive.sha256 + ".json");

    const auto next = continuationOf(full, archive, "eq-revision-5", "2026-12-17T11:10:00Z");
    EXPECT_NO_THROW(core::ProfileDomain::validate(next));
    EXPECT_EQ(next.profile_id, full.profile_id);
    EXPECT_EQ(next.created_utc, full.created_utc);
    EXPECT_EQ(next.schema_version, full.schema_version);
    EXPECT_EQ(next.captures.size(), full.captures.size()) << "every take stays";
    EXPECT_EQ(next.current_accepted_run_id, full.current_accepted_run_id);
    // The accepted state is resolved in both documents and then compared, which also shows that
    // the references inside the shorter one still lead to their records.
    const auto was = core::ProfileDomain::resolveCurrentAccepted(full);
    const auto now = core::ProfileDomain::resolveCurrentAccepted(next);
    EXPECT_EQ(now.render.render_id, was.render.render_id);
    EXPECT_EQ(now.correction.aggregate_evidence, was.correction.aggregate_evidence);
    EXPECT_EQ(now.target.magnitude_db, was.target.magnitude_db);

    // The runs the average was made from stay with their records; the other
    // revisions' corrections and renders are only in the archive.
    std::set<std::string> runs;
    for (const auto& run : next.runs)
        runs.insert(run.run_id);
    // The accepted run and the source runs of the average have to stay. A set is used because the
    // same run may be both. Each run kept brings one correction and one render, hence the two
    // counts below.
    std::set<std::string> expected { was.run.run_id };
    expected.insert(s.average->source_run_ids.begin(), s.average->source_run_ids.end());
    EXPECT_EQ(runs, expected);
    EXPECT_EQ(next.corrections.size(), expected.size());
    EXPECT_EQ(next.renders.size(), expected.size());
    // Keeps the purpose measurable: for five revisions, the continuation must take less than half
    // the bytes of the full document.
    EXPECT_LT(core::ProfilePersistence::json(next).size(), archive.text->size() / 2);

    ASSERT_EQ(next.revisions.size(), 1u);
    // The earlier revisions give way to a single one, whose id is the given id with "-continued"
    // added. It points at the run that was already accepted, since nothing new has been applied.
    EXPECT_EQ(next.revisions[0].revision_id, "revision-eq-revision-5-continued");
    EXPECT_EQ(next.revisions[0].run_id, was.run.run_id);
    EXPECT_EQ(continuedFrom(next), archive.sha256);
    // A profile that was never continued names no earlier document, so the result is empty.
    EXPECT_FALSE(continuedFrom(full));
    // Read back from its document, the binding is the same.
    EXPECT_EQ(continuedFrom(core::ProfilePersistence::fromJson(core::ProfilePersistence::json(next))), archive.sha256);
}

TEST(ProfileContinuation, TheNextRevisionJoinsTheContinuationAndNoRevisionIsLost)
{
    Session s;
    const auto archive = archiveOf(s.last.profile);
    const auto next = continuationOf(s.last.profile, archive, "eq-revision-5", "2026-12-17T11:10:00Z");
    const auto preview = previewFor(s.builder.workflow.session(), s.target, s.average);
    // The base is the continuation and not the full profile, while the workflow is the one left by
    // the last revision.
    const auto revision = previewRevision(s.last.workflow, next, true,
                                          { s.target, preview.correction, preview.fit, s.average, "eq-revision-6",
                                            "2026-12-17T11:11:00Z" });
    EXPECT_NO_THROW(core::ProfileDomain::validate(revision.profile));
    EXPECT_EQ(revision.profile.current_accepted_run_id, "run-eq-revision-6");
    // The new revision is added beside the continuation's own, so the link to the archive remains
    // readable.
    EXPECT_EQ(continuedFrom(revision.profile), archive.sha256);

    // Every revision ever applied: in the continuation or in the document it names.
    const auto archived = core::ProfilePersistence::fromJson(*archive.text);
    // The archive counts for the history only if it is the very document that the new profile
    // names.
    ASSERT_EQ(core::sha256(*archive.text), *continuedFrom(revision.profile));
    auto all = revisionIds(archived);
    const auto recent = revisionIds(revision.profile);
    all.insert(recent.begin(), recent.end());
    // Revisions 0 to 4 can come only from the archive, because the continuation replaced them with
    // its own entry. Revision 6 can come only from the new profile.
    for (const char* id : { "revision-eq-revision-0", "revision-eq-revision-1", "revision-eq-revision-4",
                            "revision-eq-revision-6" })
        EXPECT_TRUE(all.contains(id)) << id;
}

TEST(ProfileContinuation, OnlyAnExactBindingCounts)
{
    core::CalibrationProfile profile;
    // Sixty-four characters, the length of a SHA-256 digest in hex.
    const std::string sha(64, 'a');
    // The refused cases each miss in one way: 63 digits instead of 64, a letter after the
    // extension, another folder, or an ordinary reason with no path at all.
    const struct
    {
        std::string reason;
        bool bound;
    } cases[] = {
        { "continued from history/profile-" + sha + ".json", true },
        { "continued from history/profile-" + sha.substr(1) + ".json", false },
        { "continued from history/profile-" + sha + ".jsonx", false },
        { "continued from other/profile-" + sha + ".json", false },
        { "EQ from selected takes: average-1", false },
    };
    for (const auto& c : cases)
    {
        // The list is replaced in each round, so the reason under test is the only one in the
        // profile.
        profile.revisions = { core::ProfileRevision {} };
        profile.revisions[0].reason = c.reason;
        EXPECT_EQ(continuedFrom(profile).has_value(), c.bound) << c.reason;
    }
    // The threshold itself is still allowed, and one byte more calls for a continuation.
    EXPECT_TRUE(needsContinuation(continuationThresholdBytes + 1));
    EXPECT_FALSE(needsContinuation(continuationThresholdBytes));
    // Shifting by 20 turns the numbers into MiB: the threshold plus 8 MiB must stay under 64 MiB,
    // so raising it to 56 MiB or more fails here.
    EXPECT_LT(continuationThresholdBytes + (std::size_t { 8 } << 20), std::size_t { 64 } << 20)
        << "room for one more revision and a save's bindings below the review's budget";
}

} // namespace
} // namespace velmora::app
