// An update that would make again what the profile holds adds one revision
// and nothing else; any change of target, takes, correction or a render still
// being refined makes a new run as before.
#include "app/workflow/EqRevision.h"
#include "app/workflow/HeldRevision.h"

#include "core/profile/ProfileDomain.h"
#include "core/profile/ProfilePersistence.h"
#include "tests/app_workflow/WorkflowFixtures.h"

#include <gtest/gtest.h>

namespace velmora::app
{
namespace
{

using namespace testing;

// Both ears and a repeat of the Left one, so two different selections exist.
struct Held
{
    // Declaration order matters: the constructor body reads the builder and the target while it
    // fills the average, the preview and the applied revision in turn.
    SessionBuilder builder;
    core::TargetDefinition target = referenceTarget();
    std::shared_ptr<const core::CaptureAggregate> average;
    PreviewResult preview;
    // The state the tests start from: a refined revision made from the average, whose run is
    // "run-eq-revision-2".
    Revision applied;

    Held()
    {
        builder.bothEars().capture(core::ChannelSide::Left, earMeasurement(1.5));
        // Made without an average, since the records needed to build one exist only once a profile
        // has been written.
        const auto base = previewRevision(builder.workflow, std::nullopt, false, inputs("eq-revision-0", previewFor(session(), target)));
        const auto& records = base.profile.captures; // left-1, right-1, left-2
        average = averageOf(session(), { records[2], records[0], records[1] }, base.profile.profile_id);
        preview = previewFor(session(), target, average);
        // The quick revision eq-revision-1 extends the base profile, then the refinement takes its
        // place as eq-revision-2. This step is needed because a run whose render is still quick is
        // not offered again.
        applied = refine(previewRevision(base.workflow, base.profile, true, inputs("eq-revision-1", preview, average)),
                         "eq-revision-2");
    }

    const core::CalibrationSession& session() const { return builder.workflow.session(); }

    // The average is passed apart from the result, so callers must give the same one that the
    // preview was computed from, or none if it used none.
    RevisionInputs inputs(const std::string& sid, const PreviewResult& result,
                          std::shared_ptr<const core::CaptureAggregate> used = {}) const
    {
        return { target, result.correction, result.fit, std::move(used), sid, "2026-12-17T11:00:00Z" };
    }

    // The refinement's final fit in place of the quick one.
    Revision refine(const Revision& quick, const std::string& sid) const
    {
        // Starts from the fit the quick revision selected and falls back to the fixture's preview
        // if the session has none. Only the version changes, which is what marks the fit as final.
        auto fit = quick.workflow.session().fit ? *quick.workflow.session().fit : preview.fit;
        fit.version = "tavuno-ready-v2";
        // The average is read back from the quick profile's newest correction, so the refinement
        // keeps the evidence of the revision it refines, whichever average that was.
        const RevisionInputs refined { target, *quick.workflow.session().correction, fit,
                                       quick.profile.corrections.back().aggregate_evidence, sid, "2026-12-17T11:01:00Z" };
        return refinedRevision(quick.workflow, refined);
    }
};

TEST(HeldRevision, AnUnchangedUpdateAcceptsTheHeldRunAgainAndCopiesNothing)
{
    Held h;
    const auto& profile = h.applied.profile;
    // The same takes averaged again: a new average with its own identity and time.
    const auto again = averageOf(h.session(), { profile.captures[2], profile.captures[0], profile.captures[1] },
                                 profile.profile_id, "average-2");
    // The two averages have different ids, "average-1" and "average-2", so equality here means
    // that the same takes were selected.
    EXPECT_TRUE(sameSelection(*again, *h.average));
    const auto preview = previewFor(h.session(), h.target, again);
    EXPECT_TRUE(sameCorrection(preview.correction, h.preview.correction)) << "the correction is made again the same";

    // The average goes in as a plain pointer, and null stands for an update without one.
    const auto held = heldRun(profile, h.target, preview.correction, again.get());
    ASSERT_TRUE(held);
    EXPECT_EQ(held->runId, "run-eq-revision-2");
    // Comparing shared pointers compares addresses, so this requires the very object stored in the
    // profile, not an equal copy.
    EXPECT_EQ(held->average, h.average) << "the average the profile holds, not the new one";
    // The new preview yields a quick fit, but the held run brings its final one, so no further
    // refinement is needed.
    EXPECT_EQ(held->fit.version, "tavuno-ready-v2");
    EXPECT_EQ(held->fit.common_preamp_db, profile.renders.back().common_preamp_db);

    // The fit and average come from the held run while the correction comes from the new preview,
    // which was shown above to be the same. The run id is passed separately because the session id
    // "eq-revision-3" no longer names the run.
    const auto revision = reacceptedRevision(h.applied.workflow, profile, true,
                                             { h.target, preview.correction, held->fit, held->average, "eq-revision-3",
                                               "2026-12-17T11:05:00Z" },
                                             held->runId);
    const auto& next = revision.profile;
    // These lists must keep their lengths: accepting a run again refers to its stored parts by id
    // and stores none of them twice.
    EXPECT_EQ(next.captures.size(), profile.captures.size());
    EXPECT_EQ(next.targets.size(), profile.targets.size());
    EXPECT_EQ(next.runs.size(), profile.runs.size());
    EXPECT_EQ(next.corrections.size(), profile.corrections.size());
    EXPECT_EQ(next.renders.size(), profile.renders.size());
    ASSERT_EQ(next.revisions.size(), profile.revisions.size() + 1);
    const auto& entry = next.revisions.back();
    // The entry has an id and time of its own, but its run, correction and render ids all point
    // back to eq-revision-2.
    EXPECT_EQ(entry.revision_id, "revision-eq-revision-3");
    EXPECT_EQ(entry.created_utc, "2026-12-17T11:05:00Z");
    EXPECT_EQ(entry.run_id, "run-eq-revision-2");
    EXPECT_EQ(entry.correction_id, "correction-eq-revision-2");
    EXPECT_EQ(entry.render_id, "render-eq-revision-2");
    // The reason names "average-1", the held average, although the update was requested with
    // "average-2".
    EXPECT_EQ(entry.reason, "EQ from selected takes: average-1");
    EXPECT_EQ(next.updated_utc, "2026-12-17T11:05:00Z");

    // The accepted state is the held one under every rule, and the document
    // grew by the revision entry alone.
    const auto accepted = core::ProfileDomain::resolveCurrentAccepted(next);
    EXPECT_EQ(accepted.render.render_id, "render-eq-revision-2");
    const auto before = core::ProfilePersistence::json(profile);
    const auto after = core::ProfilePersistence::json(next);
    // The bound allows for one more revision entry and no more than 1024 characters of growth in
    // all.
    EXPECT_LT(after.size(), before.size() + 1024);
    EXPECT_EQ(core::ProfilePersistence::json(core::ProfilePersistence::fromJson(after)), after);
    // Read back from its document, the profile still offers the same run.
    const auto reread = core::ProfilePersistence::fromJson(after);
    // A profile read from text has objects of its own, so this match rests on stored values and
    // not on shared addresses.
    const auto heldAgain = heldRun(reread, h.target, preview.correction, again.get());
    ASSERT_TRUE(heldAgain);
    EXPECT_EQ(heldAgain->runId, "run-eq-revision-2");

    // The workflow is that of an applied update on the accepted profile.
    const auto& session = revision.workflow.session();
    EXPECT_EQ(session.provenance.session_id, "eq-revision-3");
    ASSERT_TRUE(session.priorProfile && session.fit);
    // The prior profile is the one from before the acceptance, so it has one revision fewer than
    // the profile returned.
    EXPECT_EQ(session.priorProfile->revisions.size(), profile.revisions.size());
    EXPECT_EQ(session.fit->version, "tavuno-ready-v2");
    EXPECT_EQ(revision.workflow.stage(), core::WorkflowStage::FiltersReady);
}

TEST(HeldRevision, AnyChangeMakesANewRun)
{
    Held h;
    const auto& profile = h.applied.profile;
    // Leaves out the repeated left take, so the selection differs while both ears are still
    // covered.
    const auto otherTakes = averageOf(h.session(), { profile.captures[0], profile.captures[1] }, profile.profile_id, "average-3");
    EXPECT_FALSE(sameSelection(*otherTakes, *h.average));

    auto otherVersion = h.target;
    // The curve is untouched. A different version string is enough to make it another target.
    otherVersion.version += "-edited";
    auto nudged = h.preview.correction;
    // A difference of one billionth of a decibel in a single value already counts as another
    // correction, so the comparison cannot be loosened to a tolerance of that size.
    nudged.left.desired_correction_db.back() += 1e-9;
    auto otherSettings = h.preview.correction;
    // The computed curves stay equal here, which shows that the settings are compared as well.
    otherSettings.settings.maximum_boost_db += 1.0;

    // Copies of the whole profile, in which the newest render has a version that is not final.
    // Nothing else differs, so the version alone must rule the run out.
    auto quick = h.applied.profile;
    quick.renders.back().render_version = "tavuno-quick-v1";
    auto optimising = h.applied.profile;
    optimising.renders.back().render_version = "tavuno-optimising-v1";

    struct Case
    {
        const char* what;
        // The cases refer to the profiles, targets and corrections above without copying them, so
        // those objects must outlive the table.
        const core::CalibrationProfile& profile;
        const core::TargetDefinition& target;
        const core::ContinuousCorrection& correction;
        const core::CaptureAggregate* average;
    };
    const Case cases[] = {
        { "another target version", profile, otherVersion, h.preview.correction, h.average.get() },
        { "another selection of takes", profile, h.target, h.preview.correction, otherTakes.get() },
        { "no average where the run had one", profile, h.target, h.preview.correction, nullptr },
        { "a correction that differs in one value", profile, h.target, nudged, h.average.get() },
        { "other correction settings", profile, h.target, otherSettings, h.average.get() },
        { "a render still quick", quick, h.target, h.preview.correction, h.average.get() },
        { "a render still optimising", optimising, h.target, h.preview.correction, h.average.get() },
    };
    for (const auto& c : cases)
        EXPECT_FALSE(heldRun(c.profile, c.target, c.correction, c.average)) << c.what;
    // The same call with nothing changed finds the run, which proves that the refusals above come
    // from the changes and not from the setup.
    EXPECT_TRUE(heldRun(profile, h.target, h.preview.correction, h.average.get())) << "the unchanged update";
}

TEST(HeldRevision, ReturningToAnEarlierStateAcceptsItsRunAgain)
{
    Held h;
    // A second target applied and refined, then the first one again.
    auto tilted = h.target;
    // The version must change along with the curve, since a target is recognised by its version.
    tilted.version += "-tilted";
    // Raises each point by the same 0.5 dB, so the curve moves without changing its shape.
    for (auto& db : tilted.db)
        db += 0.5;
    const auto tiltedPreview = previewFor(h.session(), tilted, h.average);
    RevisionInputs tiltedInputs { tilted, tiltedPreview.correction, tiltedPreview.fit, h.average, "eq-revision-4",
                                  "2026-12-17T11:10:00Z" };
    // Builds on the applied profile, so the runs of the first target remain in it behind the new
    // current one.
    auto second = h.refine(previewRevision(h.applied.workflow, h.applied.profile, true, tiltedInputs), "eq-revision-5");
    ASSERT_EQ(second.profile.current_accepted_run_id, "run-eq-revision-5");

    // The current run is now run-eq-revision-5, so finding run-eq-revision-2 requires a search
    // through the earlier runs as well.
    const auto held = heldRun(second.profile, h.target, h.preview.correction, h.average.get());
    ASSERT_TRUE(held);
    EXPECT_EQ(held->runId, "run-eq-revision-2");
    // Works on the profile alone, without a workflow, and makes the earlier run current again
    // without adding one.
    const auto back = reaccepted(second.profile, held->runId, "eq-revision-6", "2026-12-17T11:12:00Z");
    EXPECT_EQ(back.current_accepted_run_id, "run-eq-revision-2");
    EXPECT_EQ(back.runs.size(), second.profile.runs.size());
    EXPECT_NO_THROW(core::ProfileDomain::validate(back));
    EXPECT_EQ(core::ProfileDomain::resolveCurrentAccepted(back).target.target_version, h.target.version);
    // An id that no run has is refused, so the profile cannot end up accepting a run it does not
    // hold.
    EXPECT_THROW(reaccepted(second.profile, "run-unknown", "eq-revision-7", "2026-12-17T11:13:00Z"), std::invalid_argument);
}

// A held run that live playback could not play is not accepted again: the
// update makes a new run as any other would.
TEST(HeldRevision, AHeldRenderThatCannotPlayMakesANewRun)
{
    Held h;
    auto broken = h.applied.profile;
    // A filter with a q of zero cannot be played. The change is made in a copy, so the applied
    // profile stays playable for the comparison below.
    broken.renders.back().materialized.left.filters.front().q = 0.0;
    // The inputs match the held run in every other respect, so the unplayable render is the sole
    // reason for a new run.
    const auto update = appliedUpdate(h.applied.workflow, broken, true, h.inputs("eq-revision-7", h.preview, h.average));
    EXPECT_FALSE(update.reaccepted);
    EXPECT_EQ(update.revision.profile.current_accepted_run_id, "run-eq-revision-7");
    EXPECT_EQ(update.revision.profile.runs.size(), broken.runs.size() + 1);

    // Repeats the update on the unchanged profile, where the run is accepted again.
    const auto held = appliedUpdate(h.applied.workflow, h.applied.profile, true, h.inputs("eq-revision-8", h.preview, h.average));
    EXPECT_TRUE(held.reaccepted) << "the same update on the playable render";
}

} // namespace
} // namespace velmora::app
