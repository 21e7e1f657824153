/*
 * Checks how an EQ revision is built from a workflow, an optional earlier profile and the results
 * of a correction preview. The tests that build revisions start from a Road, which measures both
 * ears and computes a preview, and pass its results to previewRevision, which returns a new
 * workflow together with a profile. To form a chain, a test hands the returned workflow and
 * profile to the next call, so the order of calls becomes the order of the revisions. The last two
 * tests need no measurements: tables of small cases drive the linking of takes to saved records
 * and the choice of the displayed stage.
 */
#include "app/workflow/EqRevision.h"

#include "core/profile/ProfileDomain.h"
#include "core/profile/ProfilePersistence.h"
#include "tests/app_workflow/WorkflowFixtures.h"

#include <gtest/gtest.h>

namespace velmora::app
{
namespace
{

using namespace testing;

struct Road
{
    // Members are initialised in declaration order, so the builder and the target both exist
    // before the constructor body computes the preview from them.
    SessionBuilder builder;
    core::TargetDefinition target = referenceTarget();
    PreviewResult preview;

    Road()
    {
        // Both ears must be captured before the preview, which reads the builder's session.
        builder.bothEars();
        preview = previewFor(builder.workflow.session(), target);
    }

    // The session id is what tells revisions apart: "eq-revision-1" comes back as
    // "profile-eq-revision-1", "revision-eq-revision-1" and "run-eq-revision-1". The time is
    // fixed, so no result depends on the clock. Leaving out the average gives an empty pointer,
    // which means an update from the current measurement.
    RevisionInputs inputs(const std::string& sid, std::shared_ptr<const core::CaptureAggregate> average = {}) const
    {
        return { target, preview.correction, preview.fit, std::move(average), sid, "2026-12-17T11:00:00Z" };
    }
};

// Returns the message of what f throws, or an empty string when f returns normally. Comparing the
// result with a non-empty message therefore also fails if nothing was thrown. An exception not
// derived from std::exception passes through to the test framework.
std::string thrownBy(const std::function<void()>& f)
{
    try
    {
        f();
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    return {};
}

TEST(EqRevision, FirstRevisionSelectsTargetCorrectionAndFiltersOnTheCopy)
{
    Road road;
    // Copied by value ahead of the call, so the stage can be compared with its earlier state
    // afterwards.
    const auto before = road.builder.workflow;
    // With no profile to extend, the revision starts a new one, and its id is formed from the
    // session id.
    const auto revision = previewRevision(road.builder.workflow, std::nullopt, false, road.inputs("eq-revision-1"));

    EXPECT_EQ(revision.workflow.stage(), core::WorkflowStage::FiltersReady);
    const auto& session = revision.workflow.session();
    EXPECT_EQ(session.targetId, "velmora-reference");
    EXPECT_EQ(session.correctionId, road.preview.correction.version);
    EXPECT_EQ(session.renderId, "tavuno-adaptive-32-v1");
    // Must stop the test on failure, because the next line dereferences the fit.
    ASSERT_TRUE(session.fit && session.correction);
    EXPECT_EQ(session.fit->version, "tavuno-quick-v1");
    EXPECT_EQ(session.provenance.session_id, "eq-revision-1");
    EXPECT_FALSE(session.priorProfile);
    EXPECT_EQ(revision.profile.profile_id, "profile-eq-revision-1");
    EXPECT_NO_THROW(core::ProfileDomain::validate(revision.profile));
    // The window's own workflow is a copy the builder never touched.
    EXPECT_EQ(road.builder.workflow.stage(), before.stage());
    // The returned session carries the preview's correction version, while the source session
    // still has no correction selected.
    EXPECT_EQ(road.builder.workflow.session().correctionId, "");
}

TEST(EqRevision, EveryAppliedRevisionAndEveryRefinementJoinsOneChain)
{
    Road road;
    const auto first = previewRevision(road.builder.workflow, std::nullopt, false, road.inputs("eq-revision-1"));

    // A copy of the quick fit with another version string. The filters stay the same, so the
    // version is what shows which fit ended up in the profile.
    auto refinedFit = road.preview.fit;
    refinedFit.version = "tavuno-ready-v2";
    RevisionInputs refinedInputs { road.target, road.preview.correction, refinedFit, {}, "eq-revision-2", "2026-12-17T11:01:00Z" };
    const auto refined = refinedRevision(first.workflow, refinedInputs);
    // The refined revision takes the place of the one it refines: same base.
    EXPECT_EQ(refined.profile.revisions.size(), 1u);
    EXPECT_EQ(refined.profile.renders.back().render_version, "tavuno-ready-v2");
    // The refined revision had no base, so taking its place means starting a profile again, named
    // after the new session id instead of "profile-eq-revision-1".
    EXPECT_EQ(refined.profile.profile_id, "profile-eq-revision-2");

    // Passing the refined profile as the base keeps its id and appends to its revisions. The chain
    // then reads eq-revision-2, eq-revision-3; eq-revision-1 is absent because the refinement
    // replaced it.
    const auto second = previewRevision(refined.workflow, refined.profile, false, road.inputs("eq-revision-3"));
    EXPECT_EQ(second.profile.profile_id, refined.profile.profile_id);
    ASSERT_EQ(second.profile.revisions.size(), 2u);
    EXPECT_EQ(second.profile.revisions[0].revision_id, "revision-eq-revision-2");
    EXPECT_EQ(second.profile.revisions[1].revision_id, "revision-eq-revision-3");
    EXPECT_EQ(second.profile.current_accepted_run_id, "run-eq-revision-3");
    EXPECT_NO_THROW(core::ProfileDomain::validate(second.profile));
    // Comparing the text written before and after a read covers the whole document: a value lost
    // or changed on reading would show up when it is written again.
    const auto text = core::ProfilePersistence::json(second.profile);
    EXPECT_EQ(core::ProfilePersistence::json(core::ProfilePersistence::fromJson(text)), text);
}

TEST(EqRevision, AverageRevisionMeasuresEachEarFromItsFirstSource)
{
    Road road;
    // A second left take gives the average two left sources, so the choice between them can be
    // tested.
    road.builder.capture(core::ChannelSide::Left, earMeasurement(1.5));
    // This plain revision is needed first, because its profile supplies the capture records from
    // which the average is made.
    const auto base = previewRevision(road.builder.workflow, std::nullopt, false, road.inputs("eq-revision-1"));
    const auto& records = base.profile.captures; // left-1, right-1, left-2
    // The records go in as left-2, left-1, right-1, yet the session is expected to use
    // left-attempt-1. The order of this list therefore does not decide which take counts as an
    // ear's first source.
    const auto average = averageOf(road.builder.workflow.session(), { records[2], records[0], records[1] }, base.profile.profile_id);
    // The preview is computed from the same average that goes into the inputs, so the correction
    // and the selected takes belong together.
    const auto preview = previewFor(road.builder.workflow.session(), road.target, average);
    RevisionInputs inputs { road.target, preview.correction, preview.fit, average, "eq-revision-2", "2026-12-17T11:02:00Z" };

    const auto revision = previewRevision(base.workflow, base.profile, true, inputs);
    const auto& session = revision.workflow.session();
    EXPECT_EQ(session.leftId, "left-attempt-1");
    EXPECT_EQ(session.rightId, "right-attempt-1");
    // Index 0 is the first left take, so this confirms that the ear's curve comes from the take
    // named by leftId and not from the repeat.
    EXPECT_EQ(session.measurement.left.response.magnitude_db,
              road.builder.workflow.session().captures[0].measurement.response.magnitude_db);
    EXPECT_TRUE(session.measurement.normalization.valid);
    // The saved profile's records are linked to the takes.
    for (const auto& take : session.captures)
    {
        ASSERT_TRUE(take.stored) << take.id;
        EXPECT_EQ(take.stored->capture_id, take.id);
    }
    // The fixture calls an average "average-1" when the test passes no id, and the reason names
    // the average by that id.
    EXPECT_EQ(revision.profile.revisions.back().reason, "EQ from selected takes: average-1");
    EXPECT_NO_THROW(core::ProfileDomain::validate(revision.profile));
}

TEST(EqRevision, FailuresWhileBuildingARevisionAreThrownAndChangeNothing)
{
    Road road;
    const auto& session = road.builder.workflow.session();

    const auto base = previewRevision(road.builder.workflow, std::nullopt, false, road.inputs("eq-revision-1"));
    // A real record under an id that no take in the session has. The average built from it is well
    // formed, but its left source cannot be found when the revision looks for the take.
    auto foreignLeft = base.profile.captures[0];
    foreignLeft.capture_id = "left-attempt-7";
    const auto foreign = averageOf(session, { foreignLeft, base.profile.captures[1] }, "");

    // Each failing workflow is its own copy with one thing changed, so a case can fail for that
    // reason alone and road stays usable for the next.
    auto measuring = road.builder.workflow;
    measuring.beginRepeat(core::ChannelSide::Left, "repeat-x", true);
    auto unmapped = road.builder.workflow;
    unmapped.session().provenance.mapping.reset();

    struct Case
    {
        const char* what;
        core::CalibrationWorkflow workflow;
        std::shared_ptr<const core::CaptureAggregate> average;
        std::string message;
    };
    const Case cases[] = {
        { "average source not loaded", road.builder.workflow, foreign, "Selected measurement is not loaded." },
        { "stage refuses a target", measuring, {}, "A target requires a completed measurement" },
        { "mapping gate", unmapped, {}, "Cannot save a production profile without its validated acquisition mapping." },
    };
    // The expected messages differ from case to case, so a match also proves which check refused
    // the revision, not merely that one did.
    for (const auto& c : cases)
        EXPECT_EQ(thrownBy([&] { previewRevision(c.workflow, std::nullopt, false, road.inputs("eq-revision-2", c.average)); }), c.message)
            << c.what;

    // The workflow is intact here and the fit lacks just its version, so the refusal comes from
    // the check of the finished profile's render.
    auto broken = road.preview.fit;
    broken.version.clear();
    RevisionInputs invalid { road.target, road.preview.correction, broken, {}, "eq-revision-3", "2026-12-17T11:00:00Z" };
    EXPECT_EQ(thrownBy([&] { previewRevision(road.builder.workflow, std::nullopt, false, invalid); }),
              "Render lacks render version");
}

TEST(EqRevision, TakesLinkToSavedRecordsByExactIdBeforeTheLastHyphenatedSuffix)
{
    struct Case
    {
        const char* what;
        std::vector<std::string> recordIds;
        std::string linked; // empty: not linked
    };
    // An exact id wins wherever it stands in the list. Failing that, a record matches if its id
    // ends in a hyphen followed by the take's id, and the last such record is used.
    // "xleft-attempt-1" lacks the hyphen, and "left-attempt-11" does not end in "left-attempt-1",
    // so neither is linked.
    const Case cases[] = {
        { "exact", { "left-attempt-1" }, "left-attempt-1" },
        { "hyphenated suffix", { "project-a-left-attempt-1" }, "project-a-left-attempt-1" },
        { "suffix without hyphen", { "xleft-attempt-1" }, "" },
        { "exact wins over suffix", { "p-left-attempt-1", "left-attempt-1", "q-left-attempt-1" }, "left-attempt-1" },
        { "two suffixes, no exact: the last wins", { "p-left-attempt-1", "q-left-attempt-1" }, "q-left-attempt-1" },
        { "other take", { "left-attempt-11" }, "" },
    };
    for (const auto& c : cases)
    {
        core::CalibrationSession session;
        // The session's source is copied to a take when it is linked, so an unlinked take must
        // keep its empty source.
        session.source = "/projects/p";
        session.captures.resize(1);
        session.captures[0].id = "left-attempt-1";
        core::CalibrationProfile saved;
        for (const auto& id : c.recordIds)
        {
            core::CaptureRecord record;
            record.capture_id = id;
            saved.captures.push_back(record);
        }
        linkTakesToSavedRecords(session, saved);
        const auto& take = session.captures[0];
        if (c.linked.empty())
        {
            EXPECT_FALSE(take.stored) << c.what;
            EXPECT_EQ(take.source, "") << c.what;
        }
        else
        {
            ASSERT_TRUE(take.stored) << c.what;
            EXPECT_EQ(take.stored->capture_id, c.linked) << c.what;
            EXPECT_EQ(take.source, "/projects/p") << c.what;
        }
    }
}

TEST(EqRevision, StagePrecedence)
{
    // The baseline satisfies every condition for "Ready". Each case departs from it by the listed
    // facts, so the result shows what those facts change.
    EqFacts ready;
    ready.targetSet = ready.correctionSet = ready.profileSet = ready.applied = true;
    ready.fitVersion = "tavuno-ready-v2";
    struct Case
    {
        const char* what;
        std::function<void(EqFacts&)> change;
        const char* stage;
    };
    // Order matters where several facts hold at once: an outdated target wins over optimising and
    // dragging, and optimising wins over a running preview. A final fit needs no earlier
    // application to be "Ready", while a missing fit gives "No EQ" even with the other facts set.
    const Case cases[] = {
        { "final, confirmed", [](EqFacts&) {}, "Ready" },
        { "target changed beats all", [](EqFacts& f) { f.outdated = f.optimising = f.dragging = true; }, "Target changed" },
        { "optimising", [](EqFacts& f) { f.optimising = true; }, "Optimising" },
        { "optimising beats a preview", [](EqFacts& f) { f.optimising = f.previewRunning = true; }, "Optimising" },
        { "drag in progress", [](EqFacts& f) { f.dragging = true; }, "EQ applied" },
        { "preview running", [](EqFacts& f) { f.previewRunning = true; }, "EQ applied" },
        { "refinement pending", [](EqFacts& f) { f.refinementPending = true; }, "EQ applied" },
        { "switch unconfirmed", [](EqFacts& f) { f.liveSwitchPending = true; }, "EQ applied" },
        { "quick fit", [](EqFacts& f) { f.fitVersion = "tavuno-quick-v1"; }, "EQ applied" },
        { "interim fit", [](EqFacts& f) { f.fitVersion = "tavuno-optimising-v1"; }, "EQ applied" },
        { "final fit, never applied", [](EqFacts& f) { f.applied = false; }, "Ready" },
        { "no profile, never applied", [](EqFacts& f) { f.profileSet = false; f.applied = false; }, "No EQ" },
        { "no fit", [](EqFacts& f) { f.fitVersion.reset(); }, "No EQ" },
        { "no target, applied", [](EqFacts& f) { f.targetSet = false; }, "EQ applied" },
    };
    for (const auto& c : cases)
    {
        // A fresh copy for each case keeps one case's changes out of the next.
        auto facts = ready;
        c.change(facts);
        EXPECT_EQ(eqStage(facts), c.stage) << c.what;
        // Readiness must agree with the stage in every case. The conversion to std::string makes
        // this a comparison of text; two const char pointers would be compared by address.
        EXPECT_EQ(eqReady(facts), std::string(c.stage) == "Ready") << c.what;
    }
}

} // namespace
} // namespace velmora::app
