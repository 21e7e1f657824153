// The whole road on the default rig, driven through the window's own methods
// and menu handlers: devices, routes, Check setup, a linked pair, the
// reference target, the prepared preview, "Update EQ" played live, and the
// refined revision playing at the end.
#include "tests/app_workflow_gui/WindowFixture.h"

#include "app/review/ReviewExecutor.h"
#include "core/acquisition/AcquisitionPreflight.h"
#include "core/evidence/Sha256.h"
#include "core/profile/ProfileDomain.h"
#include "core/profile/ProfilePersistence.h"

#include <regex>

namespace velmora::app::testing
{
namespace
{

TEST_F(WindowTest, WholeRoadFromDevicesToTheRefinedEqPlaying)
{
    chooseRigDevices();
    auto caps = Access::engine(w()).capabilities();
    ASSERT_TRUE(caps.open);
    EXPECT_EQ(caps.inputDevice, sim::defaultInterfaceName);
    EXPECT_EQ(caps.outputDevice, sim::defaultDacName);
    EXPECT_TRUE(caps.synchronised);

    // Default routes: the first two active inputs and outputs.
    EXPECT_EQ(Access::route(w(), 0).getText(), "Left <- Input 1");
    EXPECT_EQ(Access::route(w(), 1).getText(), "Right <- Input 2");
    EXPECT_EQ(Access::route(w(), 2).getText(), "Left -> Output 3");
    EXPECT_EQ(Access::route(w(), 3).getText(), "Right -> Output 4");

    ASSERT_TRUE(checkSetup());
    w().refreshUi();
    ASSERT_TRUE(state().preflightPassed) << state().setupStatus;
    EXPECT_EQ(state().setupStatus, "Setup checked. You can now measure.");
    const auto series = state().seriesId;

    // Live playback started on the rig before measuring; the capture pauses it.
    auto& live = Access::live(w());
    ASSERT_TRUE(run(2.0, [&] { return live.state().status == live::LivePlaybackStatus::Running; }))
        << live.state().message;

    const auto projectEpoch = ReviewExecutor::application().registry().epoch();
    ASSERT_TRUE(measurePair()) << test::ScreenTexts::of(w());
    // Each capture start told the review worker that the project changed.
    EXPECT_EQ(ReviewExecutor::application().registry().epoch(), projectEpoch + 2);
    auto s = state();
    const auto& session = s.workflow.session();
    ASSERT_EQ(session.captures.size(), 2u) << test::ScreenTexts::of(w());
    EXPECT_EQ(session.captures[0].id, "left-attempt-1");
    EXPECT_EQ(session.captures[1].id, "right-attempt-1");
    EXPECT_EQ(s.workflow.stage(), core::WorkflowStage::MeasurementComplete);
    EXPECT_TRUE(session.measurement.normalization.valid);
    EXPECT_TRUE(shows("Left: Measurement recorded. Right: Measurement recorded. Measurements recorded. Choose Use "
                      "sources and Update EQ when ready."));
    EXPECT_EQ(s.seriesId, series);
    EXPECT_FALSE(s.confirmedIntent.has_value());
    for (const auto& take : session.captures)
    {
        ASSERT_TRUE(take.provenance.has_value());
        EXPECT_EQ(take.provenance->sessionContinuityId, series);
        EXPECT_TRUE(take.provenance->seriesBaseline);
        EXPECT_TRUE(take.provenance->calibration.calibrated);
    }
    EXPECT_EQ(session.captures[0].provenance->calibration.sha256,
              core::sha256(readFile(std::string(VELMORA_SAMPLES_DIR) + "/QMX-24117_L.txt")));
    EXPECT_EQ(session.captures[1].provenance->calibration.sha256,
              core::sha256(readFile(std::string(VELMORA_SAMPLES_DIR) + "/QMX-24118_R.txt")));

    // The reference target came by itself, and a prepare-only preview started.
    ASSERT_TRUE(s.target.has_value());
    EXPECT_EQ(s.target->id, "velmora-reference");
    EXPECT_EQ(s.activeTargetKey, "velmora-reference");
    ASSERT_TRUE(waitFor([this] { return !flags().previewRunning; }));
    s = state();
    EXPECT_EQ(s.eqStatus, "Measurements ready - Update EQ");
    EXPECT_TRUE(s.sourceContextOnly);
    EXPECT_TRUE(s.eqOutdated);
    EXPECT_FALSE(s.profile.has_value());
    ASSERT_TRUE(s.workflow.session().priorProfile != nullptr);
    const auto prepared = *s.workflow.session().priorProfile;
    EXPECT_EQ(w().eqStage(), "Target changed");
    // Playback came back after the pair, still without an EQ.
    ASSERT_TRUE(run(2.0, [&] { return live.state().status == live::LivePlaybackStatus::Running; }));
    EXPECT_FALSE(live.state().correctionLoaded);

    // "Update EQ" on the EQ page: the quick fit is applied to live playback.
    w().closeToolSheet();
    w().openToolSheet(workspacepresentation::WorkspaceItem::eq);
    const auto& record = Access::guideRail(w()).statusRecord();
    const auto from = record.shown().size();
    w().requestEqUpdate();
    EXPECT_TRUE(shows("Updating EQ. Current playback is unchanged."));
    ASSERT_TRUE(waitFor([this] { return flags().eqApplied; }));
    s = state();
    ASSERT_TRUE(s.profile.has_value());
    EXPECT_EQ(s.profile->renders.back().render_version, "tavuno-quick-v1");
    EXPECT_EQ(s.averageApplyStatus, std::optional<std::string>(""));
    EXPECT_FALSE(s.sourceContextOnly);
    ASSERT_TRUE(waitFor([&] { return live.state().correctionLoaded; }));

    // Refinement ends in its ready state, with the refined revision in
    // playback: the EQ page said it optimised, then its completion, which
    // stood to be read, then that the EQ is ready to be heard, since playback
    // keeps the bypass it started with. The page's own record says so.
    const std::string readyToHear = "This EQ is ready. Switch EQ on to hear it.";
    ASSERT_TRUE(waitFor([&] { return refinedAndPlaying() && test::ShownTexts(record, from).texts().contains(readyToHear); }))
        << test::ShownTexts(record, from);
    s = state();
    const test::ShownTexts said(record, from);
    EXPECT_TRUE(said.texts().inOrder({ "Updating EQ. Current playback is unchanged.",
                                       "Music continues. Refining both ears; export unlocks when Ready.",
                                       "Ready. Refinement complete.", readyToHear }))
        << said;
    EXPECT_GE(said.shortestStand("Ready. Refinement complete."), 1500u) << said;
    EXPECT_FALSE(said.blankBetweenTexts()) << said;
    EXPECT_FALSE(said.texts().contains("This EQ is playing.")) << said;
    EXPECT_EQ(s.eqStatus, readyToHear);
    EXPECT_FALSE(s.liveSwitchPending);
    EXPECT_EQ(w().eqStage(), "Ready");
    EXPECT_TRUE(w().eqReady());
    EXPECT_EQ(s.fit->version, "tavuno-ready-v2");
    // Playback was started without EQ, and keeps its EQ On/Off state: switched on, the refined EQ is heard.
    EXPECT_TRUE(live.state().correctionLoaded);
    w().toggleLivePlayback();
    EXPECT_FALSE(live.state().bypassed);
    EXPECT_EQ(state().eqStatus, "This EQ is playing.");

    // The profile: valid, byte-identical through its document, one chain under one id.
    const auto& profile = *s.profile;
    ASSERT_NO_THROW(core::ProfileDomain::validate(profile));
    const auto text = core::ProfilePersistence::json(profile);
    EXPECT_EQ(core::ProfilePersistence::json(core::ProfilePersistence::fromJson(text)), text);
    const std::regex revisionId("eq-revision-[0-9a-f]{32}");
    EXPECT_TRUE(std::regex_match(profile.profile_id.substr(8), revisionId)) << profile.profile_id;
    EXPECT_EQ(profile.profile_id, prepared.profile_id);
    EXPECT_EQ(profile.format_id, "velmora-calibration-profile");
    EXPECT_EQ(profile.schema_version, 6);
    ASSERT_EQ(profile.captures.size(), 2u);
    EXPECT_EQ(profile.captures[0].capture_id, "left-attempt-1");
    EXPECT_EQ(profile.captures[0].artifacts.raw_recording, "captures/left-attempt-1/left-raw.wav");
    EXPECT_EQ(profile.captures[1].artifacts.canonical_frequency_response,
              "captures/right-attempt-1/right-frequency-response.csv");
    ASSERT_TRUE(profile.captures[0].provenance.has_value());
    EXPECT_EQ(profile.captures[0].provenance->version, "capture-provenance-v3");
    EXPECT_EQ(profile.captures[0].provenance->calibration.productId, "24117");
    EXPECT_EQ(profile.captures[0].input_device, sim::defaultInterfaceName);
    ASSERT_EQ(profile.revisions.size(), 2u); // the prepared one, then the refined one in place of the quick one
    EXPECT_EQ(profile.revisions[0].revision_id, prepared.revisions[0].revision_id);
    EXPECT_EQ(profile.runs.back().run_id, profile.current_accepted_run_id);
    for (const auto& run : profile.runs)
        EXPECT_EQ(run.profile_id, profile.profile_id);
    const auto& current = core::ProfileDomain::resolveCurrentAccepted(profile);
    EXPECT_EQ(current.render.render_version, "tavuno-ready-v2");
    EXPECT_EQ(current.correction.policy_id, "qmx-rolling-disc-envelope-radius6-test-v3");
    EXPECT_EQ(current.target.target_id, "velmora-reference");
    EXPECT_EQ(current.run.interface_mapping, core::describe(w().selectedMapping()));
    EXPECT_EQ(current.run.accepted_left_capture_id, "left-attempt-1");
    EXPECT_EQ(profile.revisions.back().reason, "initial completed calibration");
}

} // namespace
} // namespace velmora::app::testing
