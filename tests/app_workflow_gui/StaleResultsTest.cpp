// Work overtaken by a newer request never reaches the EQ, the takes or the
// setup check: job bodies held on a latch while the user moves on, and late
// completions of captures, setup tests and posted steps.
#include "tests/app_workflow_gui/WindowFixture.h"

namespace velmora::app::testing
{
namespace
{

using core::ChannelSide;

// One way of overtaking a held job: `what` names the row in the failure trace and `act` is what
// the user does in the meantime.
struct StaleAction
{
    const char* what;
    std::function<void()> act;
};

// The tests here follow one pattern: hold a result back, let the user do something newer, release
// the result, then compare the window with what it showed before. The helpers are those newer
// actions.
class StaleResults : public WindowTest
{
protected:
    // A repeat of the pair, run to its end.
    void repeatPair()
    {
        // Although only Right is named, the request starts a linked pair, which the assertion
        // confirms. The wait covers both the pair flag and the engine, so no capture is still
        // under way when the caller goes on to release its latch.
        w().requestMeasurement(ChannelSide::Right, true);
        ASSERT_TRUE(state().linkedPairActive);
        ASSERT_TRUE(run(20.0, [this] { return !flags().linkedPairActive && !Access::engine(w()).running.load(); }));
    }

    void startCaptureThenAbort()
    {
        w().requestMeasurement(ChannelSide::Left, true);
        // The condition is never true, so this is a plain stretch of running time that puts the
        // Abort in the middle of a capture instead of before its start.
        run(1.0, [] { return false; });
        ASSERT_TRUE(Access::engine(w()).running.load());
        w().abortMeasurement();
        pump();
    }

    void dragWithoutMoving()
    {
        // With no move between press and release the target keeps its curve and its id, yet the
        // revision still goes up. That is enough to make a running job stale.
        w().targetDragBegan();
        w().targetDragEnded();
    }

    // Takes without evidence of their own calibration (as from an older
    // project) cannot keep their EQ when the microphone calibration changes.
    void calibrationChangeThatDropsTheEq()
    {
        for (auto& take : Access::workflow(w()).session().captures)
            take.provenance.reset();
        w().calibrationChanged();
    }

    // The actions look up the window through w() when they are called, not when the list is built.
    // A test can therefore build the list once and still reopen the window for each row.
    std::vector<StaleAction> staleActions()
    {
        return { { "capture start", [this] { repeatPair(); } },
                 { "capture start, then Abort", [this] { startCaptureThenAbort(); } },
                 { "target change", [this] { w().selectFlatTarget(); } },
                 { "drag start", [this] { dragWithoutMoving(); } } };
    }
};

// Publishes a fit marked with the revision its job was started for, and ends;
// it ignores its cancel flag, so only the window's own checks keep it out.
void markedRefinement(const std::shared_ptr<Latch>& latch, MainComponent& window)
{
    // The body holds its own share of the latch, so the latch outlives the test's local variable
    // if the job ends late.
    window.refinementJobBody_ = [latch](std::shared_ptr<RefinementMailbox> mailbox, core::ContinuousCorrection,
                                        core::PeqFitResult fit, double) {
        latch->pass();
        fit.version = "tavuno-ready-v2";
        // The mark lets a test tell from a render alone which job made it: a job started for
        // revision 7 publishes 1007.0.
        fit.headroom_db = 1000.0 + mailbox->revision;
        {
            // The fit and the finished flag are set under one lock, so a reader that takes the
            // lock cannot find the job finished without its fit. The lock is released before the
            // job reports that it has left.
            const std::lock_guard lock(mailbox->mutex);
            mailbox->improvedFit = fit;
            mailbox->finished = true;
        }
        latch->leave();
    };
}

// The preview is the quick fit that Update EQ starts. Each row overtakes it while it is held and
// expects a window with no profile, no correction and no error text, because a dropped result is
// not a failure.
TEST_F(StaleResults, PreviewResultsOvertakenBeforeTheyArriveAreDropped)
{
    auto actions = staleActions();
    // This action belongs to this test alone: the refinement test runs the shared list and needs a
    // profile to be left at the end, which this one takes away.
    actions.push_back({ "microphone calibration change", [this] { calibrationChangeThatDropsTheEq(); } });
    for (const auto& action : actions)
    {
        SCOPED_TRACE(action.what);
        // A new window and a new latch for each row keep the counts and revisions of one action
        // out of the next.
        reopenWindow();
        measuredAndPrepared();
        const auto prepared = state();
        auto latch = std::make_shared<Latch>();
        holdPreviews(latch);
        eqStatuses.clear();
        w().requestEqUpdate();
        // The action has to come after the job has entered its body. Acting earlier could cancel a
        // job that had not begun, and nothing would have been overtaken.
        ASSERT_TRUE(latch->waitEntered(1));
        action.act();
        latch->open();
        // One flag covers the job that runs and the other a request still queued behind it, so
        // both must be down before the result can be judged.
        ASSERT_TRUE(waitFor([this] { return !flags().previewRunning && !flags().previewRequested; }));
        // The checks below are about things that must not happen, so the window gets a few more
        // ticks in which a late result could still show up.
        for (int i = 0; i < 5; ++i)
            tick();

        const auto s = state();
        // Still one entry: none of these actions starts another preview by itself.
        EXPECT_EQ(latch->entered(), 1);
        EXPECT_FALSE(s.profile.has_value());
        EXPECT_FALSE(s.eqApplied);
        EXPECT_FALSE(s.correction.has_value());
        EXPECT_EQ(s.eqFailure, "");
        EXPECT_FALSE(eqStatuses.contains("EQ applied. Optimising in the background.")) << eqStatuses;
        // The request alone does not satisfy this. From a prepared revision of 4 the final one
        // must be at least 6, so the action has to have moved it as well.
        EXPECT_GT(s.eqRevision, prepared.eqRevision + 1);
    }
}

// A request made while a preview runs is remembered, not started beside it. When the first job
// ends its result is stale, and one further job runs for the newest revision.
TEST_F(StaleResults, UpdateEqTwiceStartsOneJobAndAppliesOnlyTheNewest)
{
    measuredAndPrepared();
    auto previews = std::make_shared<Latch>();
    auto refinements = std::make_shared<Latch>();
    holdPreviews(previews);
    // Holding the refinement keeps its outcome out of the profile while the applied revisions are
    // counted below.
    holdRefinements(refinements);

    w().requestEqUpdate();
    ASSERT_TRUE(previews->waitEntered(1));
    const int first = state().eqRevision;
    w().requestEqUpdate();
    const int second = state().eqRevision;
    EXPECT_GT(second, first);
    EXPECT_EQ(previews->entered(), 1); // nothing starts while a job runs

    // The latch stays open from here, so the second job passes straight through after the first.
    // Two entries with at most one inside at a time show that they ran one after the other.
    previews->open();
    ASSERT_TRUE(waitFor([this] { return flags().eqApplied; }));
    const auto s = state();
    EXPECT_EQ(previews->entered(), 2);
    EXPECT_EQ(previews->mostInside(), 1);
    EXPECT_EQ(s.eqRevision, second);
    ASSERT_TRUE(s.profile.has_value());
    EXPECT_EQ(s.profile->revisions.size(), 2u); // the prepared one and one applied revision
    // Lets the refinement that followed the applied preview run on, instead of leaving it blocked
    // when the test ends.
    refinements->open();
}

TEST_F(StaleResults, RefinementsOfAnOlderRevisionApplyNothingAndShowNothing)
{
    auto actions = staleActions();
    // Asking for the same EQ again is also a newer request, although nothing about the target or
    // the takes has changed.
    actions.insert(actions.begin(), { "Update EQ again", [this] { w().requestEqUpdate(); } });
    for (const auto& action : actions)
    {
        SCOPED_TRACE(action.what);
        reopenWindow();
        measuredAndPrepared();
        auto latch = std::make_shared<Latch>();
        markedRefinement(latch, w());
        w().requestEqUpdate();
        // Once the refinement is inside its body, the quick EQ it is meant to improve is already
        // in the profile. The copy taken below relies on that.
        ASSERT_TRUE(waitFor([&] { return latch->entered() == 1; }));
        const int heldRevision = state().eqRevision;
        const auto quick = *state().profile;

        eqStatuses.clear();
        action.act();
        // Notes the status the action set directly, before later steps can replace it.
        noteEqStatus();
        latch->open();
        waitFor([&] { return !flags().refinementJobRunning && !flags().refinementPending && !flags().previewRunning; },
                30.0);
        for (int i = 0; i < 5; ++i)
            tick();

        const auto s = state();
        EXPECT_EQ(latch->mostInside(), 1) << "a new refinement started before the old one was reaped";
        // Looks at the statuses collected since the action, not just the last one, so a message
        // that flashed up briefly is caught too.
        EXPECT_FALSE(eqStatuses.any([](const std::string& status) {
            return status.find("Superseded") != std::string::npos || status.find("Refinement incomplete") != std::string::npos;
        })) << eqStatuses;
        ASSERT_TRUE(s.profile.has_value());
        // Checks the whole list of renders, because a stale fit could have been applied and then
        // covered by a newer one. If revision 5 was held, 1005.0 may not appear anywhere.
        for (const auto& render : s.profile->renders)
            EXPECT_NE(render.headroom_db, 1000.0 + heldRevision) << "the held job's fit was applied";
        // Some actions lead to a new refinement and others do not. The number of entries decides
        // which outcome to expect, so the test needs no table of actions.
        if (latch->entered() == 1)
        {
            // Nothing replaced the held revision's quick EQ.
            EXPECT_EQ(s.profile->renders.back().render_id, quick.renders.back().render_id);
        }
        else
        {
            // A fresh refinement ran for the revision now current and was applied.
            EXPECT_EQ(s.profile->renders.back().headroom_db, 1000.0 + s.eqRevision);
            EXPECT_EQ(s.eqStatus.rfind("Ready. Refinement complete.", 0) == 0
                          || s.eqStatus == "This EQ is ready. Switch EQ on to hear it.",
                      true)
                << s.eqStatus;
        }
    }
}

// Completions are plain callables, so a copy kept by the test can be called again at a moment the
// engine would not choose. The window has to recognise by itself that the launch behind it is
// over.
TEST_F(StaleResults, LateCompletionsOfAbortedCapturesAndStoppedTestsChangeNothing)
{
    chooseRigDevices();
    // A setup test side whose completion arrives after the user stopped it.
    audio::AcquisitionEngine::PathCheckCompletion heldTest;
    const auto realTest = w().launchPathCheck_;
    // The wrapper keeps a copy and passes the original on, so the real test still runs and reports
    // as usual. It refers to local variables and is taken out again before the setup check below.
    w().launchPathCheck_ = [&](core::ChannelSide side, const core::ProductionAcquisitionMapping& mapping,
                               audio::AcquisitionEngine::PathCheckCompletion completion, bool record) {
        heldTest = completion;
        realTest(side, mapping, std::move(completion), record);
    };
    w().beginAudioTest(true);
    ASSERT_TRUE(state().audioTestRunning);
    w().beginAudioTest(true); // "Stop test"
    pump();
    ASSERT_FALSE(state().audioTestRunning);
    // The completion belongs to a test that has already been stopped, so it may neither pass the
    // Left path nor bring the test back to life.
    heldTest(juce::String());
    pump();
    EXPECT_FALSE(state().leftPathPassed);
    EXPECT_FALSE(state().audioTestRunning);

    w().launchPathCheck_ = realTest;
    ASSERT_TRUE(checkSetup());
    w().refreshUi();

    // A capture whose completion arrives after Abort, and a second completion of one launch.
    audio::AcquisitionEngine::Completion heldCapture;
    const auto realCapture = w().launchCapture_;
    w().launchCapture_ = [&](core::ChannelSide side, core::SweepSpec sweep, const core::ProductionAcquisitionMapping& mapping,
                             audio::AcquisitionEngine::Completion completion) {
        heldCapture = completion;
        realCapture(side, sweep, mapping, std::move(completion));
    };
    w().requestMeasurement(ChannelSide::Left, false);
    run(1.0, [] { return false; });
    w().abortMeasurement();
    // Gives the aborted launch time to deliver its own completion, so the state taken next is
    // settled and any later difference comes from the held copy.
    run(6.0, [] { return false; });
    const auto aborted = state();
    ASSERT_EQ(aborted.workflow.session().captures.size(), 1u); // the aborted attempt, kept as evidence
    // A made-up session with two flat points. If the window accepted it, the number of captures,
    // the stage or the generation would change.
    core::MeasurementSession late;
    late.left.response.frequency_hz = { 100.0, 1000.0 };
    late.left.response.magnitude_db = { 0.0, 0.0 };
    heldCapture(late, juce::String());
    pump();
    auto after = state();
    EXPECT_EQ(after.workflow.session().captures.size(), 1u);
    EXPECT_EQ(after.workflow.stage(), aborted.workflow.stage());
    EXPECT_EQ(after.captureGeneration, aborted.captureGeneration);

    // A single-ear capture: its one completion is taken, a second one is not.
    w().pageEarsChanged(1);
    w().launchCapture_ = [&](core::ChannelSide side, core::SweepSpec sweep, const core::ProductionAcquisitionMapping& mapping,
                             audio::AcquisitionEngine::Completion completion) {
        heldCapture = completion;
        realCapture(side, sweep, mapping, std::move(completion));
    };
    w().requestMeasurement(ChannelSide::Left, false);
    ASSERT_TRUE(run(8.0, [this] { return !Access::engine(w()).running.load(); }));
    const auto once = state();
    ASSERT_EQ(once.workflow.session().captures.size(), 2u);
    EXPECT_EQ(once.workflow.session().left.state, 3);
    // The held copy now belongs to the capture just taken, because the wrapper replaced it at that
    // launch. The count stays at two: the aborted attempt and this take.
    heldCapture(late, juce::String());
    pump();
    EXPECT_EQ(state().workflow.session().captures.size(), 2u);
    EXPECT_EQ(state().captureGeneration, once.captureGeneration);
}

TEST_F(StaleResults, ContinueRightTwiceStartsRightOnce)
{
    chooseRigDevices();
    Access::qmxSetup(w()).setSelectedId(3, juce::sendNotificationSync); // one mono QMX, moved between the ears
    // With one microphone the check takes two runs, Left first and then Right, and the setup
    // passes only after both.
    w().beginAudioTest(true);
    ASSERT_TRUE(run(5.0, [this] { return !flags().audioTestRunning; }, 0.02));
    ASSERT_EQ(state().microphonesTile, "Left OK");
    w().beginAudioTest(true); // the Right side only
    ASSERT_TRUE(run(5.0, [this] { return !flags().audioTestRunning; }, 0.02));
    w().refreshUi();
    ASSERT_TRUE(state().preflightPassed) << state().setupStatus;

    int launches = 0;
    const auto realCapture = w().launchCapture_;
    w().launchCapture_ = [&](core::ChannelSide side, core::SweepSpec sweep, const core::ProductionAcquisitionMapping& mapping,
                             audio::AcquisitionEngine::Completion completion) {
        ++launches;
        realCapture(side, sweep, mapping, std::move(completion));
    };
    w().requestMeasurement(ChannelSide::Left, false);
    ASSERT_TRUE(run(8.0, [this] { return flags().moveMicrophonePromptOpen; }));
    EXPECT_EQ(state().captureSetupTitle, "Move the QMX");
    EXPECT_TRUE(state().awaitingRightContinue);
    auto* prompt = Access::captureSetup(w());
    ASSERT_NE(prompt, nullptr);
    EXPECT_EQ(prompt->continueButton().getButtonText(), "Continue Right");
    // The simulated microphone has to be at the right ear before Continue, just as the prompt asks
    // of the user.
    machine().moveMicrophone(sim::Ear::right);
    // The handler is copied, so the second call does not depend on the prompt or its button still
    // being there after the first.
    const auto onContinue = prompt->continueButton().onClick;
    onContinue();
    onContinue();
    ASSERT_TRUE(run(8.0, [this] { return !flags().linkedPairActive && !Access::engine(w()).running.load(); }));
    // One launch for Left and one for Right. Had the second Continue counted, there would be
    // three.
    EXPECT_EQ(launches, 2);
    EXPECT_EQ(state().workflow.session().captures.size(), 2u);
    EXPECT_EQ(state().workflow.session().right.state, 3);
}

// The return to the Measurements page is posted, not run at once, so a new capture can slip in
// between. The return must then wait for that capture.
TEST_F(StaleResults, APageReturnPostedBeforeANewCaptureIsDropped)
{
    chooseRigDevices();
    ASSERT_TRUE(checkSetup());
    w().pageEarsChanged(1);

    // The engine's completion is held, so the test decides when it reaches the window.
    audio::AcquisitionEngine::Completion toWindow;
    std::optional<std::pair<core::MeasurementSession, juce::String>> delivered;
    const auto realCapture = w().launchCapture_;
    w().launchCapture_ = [&](core::ChannelSide side, core::SweepSpec sweep, const core::ProductionAcquisitionMapping& mapping,
                             audio::AcquisitionEngine::Completion completion) {
        // The window's completion is set aside and the engine gets one that just stores the
        // result. The capture can thus be over in the engine while the window has not heard of it.
        toWindow = std::move(completion);
        realCapture(side, sweep, mapping, [&](core::MeasurementSession session, juce::String error) {
            delivered.emplace(std::move(session), std::move(error));
        });
    };
    w().openMeasurements(false);
    w().requestMeasurement(ChannelSide::Left, false);
    ASSERT_TRUE(state().reopenMeasurementsPending);
    ASSERT_TRUE(run(8.0, [&] { return delivered.has_value(); }));
    const auto shown = state().shownMeasurementIdentity;

    toWindow(delivered->first, delivered->second); // completes the take and posts the page return
    delivered.reset();
    w().launchCapture_ = realCapture;
    // This has to come before pump(), which would otherwise run the posted return while no capture
    // was active.
    w().requestMeasurement(ChannelSide::Right, false); // a new capture before the return runs
    ASSERT_TRUE(Access::engine(w()).running.load());
    pump();
    // The posted return has now had its turn and did nothing: the page still shows the earlier
    // takes, and the wish to return is kept for later.
    EXPECT_EQ(state().shownMeasurementIdentity, shown);
    EXPECT_TRUE(state().reopenMeasurementsPending);

    // The page comes back after the last capture, with its takes.
    ASSERT_TRUE(run(8.0, [this] { return !flags().reopenMeasurementsPending; }));
    EXPECT_EQ(state().shownMeasurementIdentity, w().measurementIdentity());
    EXPECT_EQ(state().workflow.session().captures.size(), 2u);
}

} // namespace
} // namespace velmora::app::testing
