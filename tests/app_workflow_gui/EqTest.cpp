// "Update EQ" when it cannot run, and failures on the way from a finished job
// to a playing revision: each says "EQ unchanged: " and the reason, tells the
// take review, and keeps the current EQ, profile and playback.
#include "tests/app_workflow_gui/WindowFixture.h"

#include "core/evidence/CaptureAggregation.h"
#include "core/profile/ProfilePersistence.h"

namespace velmora::app::testing
{
namespace
{

using core::ChannelSide;

class Eq : public WindowTest
{
protected:
    // An average of the session's takes, their capture ids given a prefix
    // (as from another load of the project, so none of its sources is a take here).
    core::CaptureAggregate averageOfTakes(const std::string& id, const std::string& prefix,
                                          const std::string& sourceProfileId)
    {
        const auto s = state();
        core::LoadedAggregateInputs inputs;
        inputs.sourceProfileId = sourceProfileId;
        std::vector<core::AggregateSelectionEvent> events;
        for (const auto& take : s.workflow.session().captures)
        {
            core::AggregateSource source;
            source.capture = *std::find_if(s.profile->captures.begin(), s.profile->captures.end(),
                                           [&](const auto& c) { return c.capture_id == take.id; });
            source.capture.capture_id = prefix + take.id;
            source.calibrated_db = take.measurement.response.magnitude_db;
            inputs.sources.push_back(source);
            events.push_back({ "e-" + take.id, source.capture.capture_id, "2026-12-17T10:20:00Z", "include", "chosen", "user" });
        }
        return core::CaptureAggregation::deriveLoaded(inputs, events, id, "2026-12-17T10:21:00Z");
    }

    std::string profileText()
    {
        const auto s = state();
        return s.profile ? core::ProfilePersistence::json(*s.profile) : std::string();
    }
};

TEST_F(Eq, UpdateEqDoesNothingWhenItCannotRun)
{
    // No target and nothing measured.
    auto before = state();
    w().requestEqUpdate();
    EXPECT_EQ(state().eqRevision, before.eqRevision);
    EXPECT_EQ(state().eqStatus, before.eqStatus);

    // A target but only one ear measured: nothing to fit.
    chooseRigDevices();
    ASSERT_TRUE(checkSetup());
    w().pageEarsChanged(1);
    w().requestMeasurement(ChannelSide::Left, false);
    // During the capture, nothing either.
    before = state();
    w().requestEqUpdate();
    EXPECT_EQ(state().eqRevision, before.eqRevision);
    ASSERT_TRUE(run(8.0, [this] { return !Access::engine(w()).running.load(); }));
    w().selectTarget();
    before = state();
    w().requestEqUpdate();
    EXPECT_EQ(state().eqRevision, before.eqRevision);
    EXPECT_EQ(state().eqStatus, "Target changed - Update EQ");
    EXPECT_FALSE(state().previewRunning);
}

TEST_F(Eq, FailuresOnTheWayToARevisionKeepTheCurrentEq)
{
    readyAndPlaying();
    const auto profile = profileText();
    auto& live = Access::live(w());
    const auto playing = live.state().identity.renderId;

    // A failing job.
    w().previewJobBody_ = [](const PreviewRequest& request) {
        PreviewResult result;
        result.revision = request.revision;
        result.error = "Correction needs both ears.";
        return result;
    };
    w().requestEqUpdate();
    ASSERT_TRUE(waitFor([this] { return !flags().previewRunning; }));
    auto s = state();
    EXPECT_EQ(s.eqStatus, "EQ unchanged: Correction needs both ears.");
    EXPECT_EQ(s.eqFailure, "Correction needs both ears.");
    EXPECT_EQ(s.averageApplyStatus, std::optional<std::string>("Correction needs both ears."));
    EXPECT_FALSE(s.userUpdatePending);
    EXPECT_EQ(profileText(), profile);
    EXPECT_EQ(live.state().identity.renderId, playing);

    // A finished job whose revision cannot be built: the average's sources are not loaded here.
    w().previewJobBody_ = runCorrectionPreview;
    const auto average = averageOfTakes("average-elsewhere", "elsewhere-", "");
    w().adoptAggregate(average);
    EXPECT_EQ(w().aggregateApplyStatus("average-elsewhere"), std::nullopt); // still being computed
    ASSERT_TRUE(waitFor([this] { return !flags().previewRunning; }));
    s = state();
    EXPECT_EQ(s.eqStatus, "EQ unchanged: Selected measurement is not loaded.");
    EXPECT_EQ(s.eqFailure, "Selected measurement is not loaded.");
    EXPECT_EQ(w().aggregateApplyStatus("average-elsewhere"), std::optional<std::string>("Selected measurement is not loaded."));
    EXPECT_EQ(w().aggregateApplyStatus("another-average"),
              std::optional<std::string>("This request was replaced. Apply the desired selection again."));
    EXPECT_EQ(s.pendingAverage, nullptr);
    EXPECT_EQ(s.appliedAverage, nullptr);
    EXPECT_EQ(profileText(), profile);
    EXPECT_EQ(live.state().identity.renderId, playing);
    for (int i = 0; i < 5; ++i)
        tick();
    EXPECT_FALSE(state().previewRunning); // no new job started from that pass

    // A direct apply that cannot make its profile changes nothing either.
    const auto sessionId = state().workflow.session().provenance.session_id;
    auto mapping = Access::workflow(w()).session().provenance.mapping;
    Access::workflow(w()).session().provenance.mapping.reset();
    for (auto& take : Access::workflow(w()).session().captures)
        take.stored.reset();
    w().applyCurrentEq();
    s = state();
    EXPECT_EQ(s.eqStatus, "EQ unchanged: Cannot save a production profile without its validated acquisition mapping.");
    EXPECT_EQ(s.workflow.session().provenance.session_id, sessionId);
    EXPECT_EQ(profileText(), profile);
    EXPECT_EQ(live.state().identity.renderId, playing);
    Access::workflow(w()).session().provenance.mapping = mapping;

    // With the mapping back, the same apply makes a new revision and hands it to playback.
    w().applyCurrentEq();
    s = state();
    EXPECT_EQ(s.eqStatus, "Applying EQ. Music continues.");
    EXPECT_NE(profileText(), profile);
    // It takes the place of the refined revision, on the same base.
    EXPECT_EQ(s.profile->revisions.size(), 2u);
    EXPECT_TRUE(s.liveSwitchPending);
}

TEST_F(Eq, AFailingPageDisplayIsShownAndTheRestOfTheCompletionStillRuns)
{
    chooseRigDevices();
    ASSERT_TRUE(checkSetup());
    w().displaySessionOnPage_ = [](const core::CalibrationSession&) {
        throw std::runtime_error("The Measurements page could not show the new take.");
    };
    w().openMeasurements(false);
    ASSERT_TRUE(measurePair());
    const auto s = state();
    EXPECT_TRUE(shows("The Measurements page could not show the new take."));
    // Left went on to Right, and both ears completed.
    EXPECT_EQ(s.workflow.session().captures.size(), 2u);
    EXPECT_EQ(s.workflow.stage(), core::WorkflowStage::MeasurementComplete);
    EXPECT_TRUE(shows("Measurements recorded. Choose Use sources and Update EQ when ready."));
    EXPECT_TRUE(s.target.has_value());
}

} // namespace
} // namespace velmora::app::testing

namespace velmora::app::testing
{
namespace
{

class Averages : public Eq
{
};

TEST_F(Averages, AnAverageOfTheTakesBecomesTheEqAndItsStatusReachesTheReview)
{
    readyAndPlaying();
    const auto average = averageOfTakes("average-both", "", state().profile->profile_id);

    // A target change while the average waits for its preview drops it with its reason.
    auto latch = std::make_shared<Latch>();
    holdPreviews(latch);
    w().adoptAggregate(average);
    ASSERT_TRUE(latch->waitEntered(1));
    w().selectFlatTarget();
    EXPECT_EQ(w().aggregateApplyStatus("average-both"), std::optional<std::string>("Target changed. Select Update EQ again."));
    EXPECT_EQ(state().pendingAverage, nullptr);
    latch->open();
    ASSERT_TRUE(waitFor([this] { return !flags().previewRunning; }));

    // Adopted again, it is applied: the correction comes from the average.
    w().selectTarget();
    w().adoptAggregate(average);
    EXPECT_EQ(state().eqStatus, "Updating EQ. Current playback is unchanged.");
    ASSERT_TRUE(waitFor([this] { return flags().appliedAverage != nullptr; }));
    EXPECT_EQ(w().aggregateApplyStatus("average-both"), std::optional<std::string>(""));
    const auto applied = state();
    EXPECT_EQ(applied.appliedAverage->aggregate_id, "average-both");
    EXPECT_EQ(applied.profile->revisions.back().reason, "EQ from selected takes: average-both");
    ASSERT_NE(applied.profile->corrections.back().aggregate_evidence, nullptr);
    EXPECT_EQ(applied.profile->schema_version, 6);
}

TEST_F(Averages, AnAverageAdoptedWhileMeasuringWaitsForTheNextUpdateEq)
{
    struct Row
    {
        const char* what;
        std::function<bool()> begin; // starts the work and runs it until the adoption
        std::function<bool()> end;   // runs it to its end
    };
    const auto pairDone = [this] {
        const auto s = flags();
        return !s.linkedPairActive && !Access::engine(w()).running.load() && !s.awaitingRightContinue;
    };
    const Row rows[] = {
        { "a setup test",
          [this] {
              w().beginAudioTest(false);
              return state().audioTestRunning;
          },
          [this] { return run(5.0, [this] { return !flags().audioTestRunning; }, 0.02); } },
        { "the Right capture of a linked pair",
          [this] {
              w().requestMeasurement(ChannelSide::Left, true);
              return run(20.0, [this] {
                  return flags().stage == core::WorkflowStage::MeasuringRight && Access::engine(w()).running.load();
              });
          },
          [this, pairDone] { return run(20.0, pairDone); } },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        if (&row != rows)
            reopenWindow();
        readyAndPlaying();
        const auto average = averageOfTakes("average-pending", "", state().profile->profile_id);
        ASSERT_TRUE(row.begin());
        const auto revision = state().eqRevision;

        // Adopted, refinement cancelled, nothing started: the average waits with no status yet.
        EXPECT_NO_THROW(w().adoptAggregate(average));
        auto s = state();
        ASSERT_NE(s.pendingAverage, nullptr);
        EXPECT_EQ(s.pendingAverage->aggregate_id, "average-pending");
        EXPECT_EQ(w().aggregateApplyStatus("average-pending"), std::nullopt);
        EXPECT_EQ(s.eqRevision, revision);
        EXPECT_FALSE(s.previewRunning);
        EXPECT_FALSE(s.refinementPending);

        ASSERT_TRUE(row.end());
        s = state();
        ASSERT_NE(s.pendingAverage, nullptr);
        EXPECT_EQ(w().aggregateApplyStatus("average-pending"), std::nullopt);

        // The next "Update EQ" applies it.
        w().requestEqUpdate();
        ASSERT_TRUE(waitFor([this] { return flags().appliedAverage != nullptr && !flags().previewRunning; }))
            << state().eqStatus;
        s = state();
        EXPECT_EQ(s.appliedAverage->aggregate_id, "average-pending");
        EXPECT_EQ(w().aggregateApplyStatus("average-pending"), std::optional<std::string>(""));
        EXPECT_EQ(s.profile->revisions.back().reason, "EQ from selected takes: average-pending");
        EXPECT_EQ(s.pendingAverage, nullptr);
    }
}

TEST_F(Averages, ARefinementThatFailsKeepsTheQuickEqButNotAsFinal)
{
    measuredAndPrepared();
    // With playback stopped nothing goes to the controller and no switch is awaited.
    Access::live(w()).stop();
    w().refinementJobBody_ = [](std::shared_ptr<RefinementMailbox> mailbox, core::ContinuousCorrection, core::PeqFitResult, double) {
        const std::lock_guard lock(mailbox->mutex);
        mailbox->error = "No correction to refine";
        mailbox->finished = true;
    };
    w().requestEqUpdate();
    // The refinement has ended once the EQ, applied, is no longer optimised.
    ASSERT_TRUE(waitFor([this] {
        const auto now = flags();
        return now.eqApplied && !now.optimising && !now.refinementPending;
    })) << eqStatuses;
    const auto s = state();
    EXPECT_EQ(s.eqStatus, "Refinement incomplete: No correction to refine. EQ continues; export remains unavailable.");
    EXPECT_EQ(s.fit->version, "tavuno-quick-v1");
    EXPECT_TRUE(s.profile.has_value());
    EXPECT_FALSE(w().eqReady());
    EXPECT_EQ(w().eqStage(), "EQ applied");
    EXPECT_FALSE(s.liveSwitchPending);
    EXPECT_FALSE(Access::live(w()).state().correctionLoaded);
}

} // namespace
} // namespace velmora::app::testing

namespace velmora::app::testing
{
namespace
{

class Closing : public Eq
{
};

TEST_F(Closing, ClosingTheWindowWaitsForItsJobsAndStartsNone)
{
    // A preview still running when the window closes is waited for.
    measuredAndPrepared();
    auto latch = std::make_shared<Latch>();
    holdPreviews(latch);
    w().requestEqUpdate();
    ASSERT_TRUE(latch->waitEntered(1));
    std::thread opener([latch] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        latch->open();
    });
    window.reset();
    opener.join();
    EXPECT_EQ(latch->entered(), 1);
    EXPECT_EQ(latch->mostInside(), 1);

    // A refinement running when the window closes is cancelled and joined.
    openWindow();
    measuredAndPrepared();
    w().requestEqUpdate();
    ASSERT_TRUE(waitFor([this] { return flags().refinementJobRunning; }));
    window.reset();
    SUCCEED();
}

} // namespace
} // namespace velmora::app::testing
