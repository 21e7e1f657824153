// Start-up recovery: the prompt through its hook, a measured workspace
// restored from its autosave, "Start fresh" and an opened project leaving the
// snapshot alone, and a damaged snapshot changing nothing.
#include "tests/app_project_window/ProjectArchives.h"
#include "tests/app_project_window/ProjectWindowFixture.h"

#include "tests/app_project/RecoveryFixture.h"

namespace velmora::app::testing
{
namespace
{

// Exercises start-up recovery end to end: a window changes, its autosave reaches disk, the window
// is destroyed, and a new one over the same recovery folder is compared with state copied earlier.
// The fixture's writeDueAutosave() must therefore finish before restart(), and anything to compare
// must be read before it too. The hooks answer the prompt from answerYes and log it as title,
// message, confirm and cancel joined by bars, the form of this constant. Warnings go to the same
// log and restart() empties it, so equality with a one-element list means one prompt and nothing
// else during that start.
const std::string promptText = "Recover your work?|An autosaved session is available. Recovery does not start "
                               "playback or apply EQ.|Recover|Start fresh";

class Recovery : public ProjectWindowTest
{
protected:
    // Leaves a snapshot without a measurement or take. The roster title is the only change made,
    // and it is enough to give the autosave something to write.
    void emptySnapshot()
    {
        w().pageRosterChanged(rosterWithTitle("autosaved"));
        writeDueAutosave();
    }
};

TEST_F(Recovery, ThePromptRestoresTheMeasuredWorkspace)
{
    measuredWithRepeat();
    updateEqUntilReady();
    w().pageRosterChanged(rosterWithTitle("before the crash"));
    writeDueAutosave();
    // A copy of the state, because restart() destroys the window it came from. The session
    // references below point into these copies, not into either window.
    const auto before = state();
    // Read before the restart so the last check can show that neither closing the old window nor
    // recovering in the new one replaced the pointer to the newest snapshot.
    const auto latest = readBytes(recoveryRoot() / "latest");

    restart();
    ASSERT_EQ(questions, std::vector<std::string> { promptText });
    const auto after = state();
    const auto& was = before.workflow.session();
    const auto& now = after.workflow.session();
    // Fatal on a mismatch, since the loop indexes both lists with the same i.
    ASSERT_EQ(now.captures.size(), was.captures.size());
    for (std::size_t i = 0; i < was.captures.size(); ++i)
    {
        EXPECT_EQ(now.captures[i].id, was.captures[i].id);
        EXPECT_EQ(now.captures[i].side, was.captures[i].side);
        EXPECT_EQ(now.captures[i].measurement.raw_recording, was.captures[i].measurement.raw_recording);
        EXPECT_EQ(now.captures[i].measurement.response.magnitude_db, was.captures[i].measurement.response.magnitude_db);
        ASSERT_TRUE(now.captures[i].provenance.has_value());
        EXPECT_EQ(now.captures[i].provenance->captureId, was.captures[i].provenance->captureId);
    }
    EXPECT_EQ(now.leftId, was.leftId);
    EXPECT_EQ(now.rightId, was.rightId);
    EXPECT_EQ(now.measurement.left.response.magnitude_db, was.measurement.left.response.magnitude_db);
    // The stage follows the restored channel states; the EQ's identities are not part of a snapshot.
    EXPECT_EQ(after.workflow.stage(), core::WorkflowStage::MeasurementComplete);
    ASSERT_TRUE(after.target.has_value());
    EXPECT_EQ(after.target->db, before.target->db);
    EXPECT_EQ(after.draftKeys, before.draftKeys);
    EXPECT_EQ(after.activeTargetKey, before.activeTargetKey);
    // Compared as JSON text because two juce::var objects are equal only when they hold the same
    // object instance, which a restored roster never does.
    EXPECT_EQ(juce::JSON::toString(Access::roster(w())), juce::JSON::toString(rosterWithTitle("before the crash")));
    for (const bool right : { false, true })
        EXPECT_TRUE(Access::calibration(w(), right).has_value());

    // The EQ comes back as the accepted profile's, the last update's revision
    // included, shown but not playing, and counts as unsaved.
    ASSERT_TRUE(after.profile && now.priorProfile && before.profile);
    EXPECT_EQ(core::ProfilePersistence::json(*after.profile), core::ProfilePersistence::json(*before.profile));
    EXPECT_EQ(core::ProfilePersistence::json(*now.priorProfile), core::ProfilePersistence::json(*before.profile));
    EXPECT_EQ(after.eqStatus, "Recovered your work. Playback has not been changed.");
    EXPECT_FALSE(Access::projectSaved(w()));
    EXPECT_FALSE(Access::live(w()).state().correctionLoaded);
    EXPECT_EQ(readBytes(recoveryRoot() / "latest"), latest) << "recovering schedules no autosave";
}

TEST_F(Recovery, WorkWithOneEarMeasuredComesBackAndTheOtherEarCompletesThePair)
{
    // Recording details, then Left only, as the Measurements page's ears choice asks; then the autosave.
    chooseRigDevices();
    ASSERT_TRUE(checkSetup());
    // Replaces the details dialog on this window only. The window made by restart() does not get
    // this hook, so the details checked after it can only come from the snapshot.
    w().editRecordingDetails_ = [](const juce::String&, const juce::String&) {
        return std::make_optional(std::make_pair(juce::String("Studio headphones"), juce::String("Seated")));
    };
    w().showRecordingDetails();
    w().pageEarsChanged(1);
    w().requestMeasurement(core::ChannelSide::Left, false);
    // An idle window already meets the first two conditions, so the take count is what keeps the
    // wait from ending before Left has been recorded and kept.
    ASSERT_TRUE(run(20.0, [this] { return !flags().linkedPairActive && !Access::engine(w()).running.load()
                                          && flags().takes > 0; }));
    ASSERT_EQ(state().workflow.stage(), core::WorkflowStage::LeftAcceptedReadyForRight);
    // The target has to exist before the autosave is written, or the comparison after the restart
    // would have nothing to restore.
    w().selectTarget();
    ASSERT_TRUE(state().target.has_value());
    writeDueAutosave();
    const auto before = state();
    const auto& was = before.workflow.session();
    ASSERT_EQ(was.captures.size(), 1u);

    restart();
    ASSERT_EQ(questions, std::vector<std::string> { promptText });
    // A failed recovery reports itself in this message, as the damaged snapshot test shows, so
    // empty text means the restore went through.
    EXPECT_EQ(Access::measurementMessage(w()), juce::String());
    const auto after = state();
    const auto& now = after.workflow.session();
    ASSERT_EQ(now.captures.size(), 1u);
    const auto& take = now.captures.front();
    EXPECT_EQ(take.id, "left-attempt-1");
    EXPECT_EQ(take.measurement.raw_recording, was.captures.front().measurement.raw_recording);
    EXPECT_EQ(take.measurement.response.magnitude_db, was.captures.front().measurement.response.magnitude_db);
    ASSERT_TRUE(take.provenance.has_value());
    EXPECT_EQ(take.provenance->captureId, "left-attempt-1");
    EXPECT_EQ(now.leftId, "left-attempt-1");
    EXPECT_EQ(now.measurement.left.response.magnitude_db, was.measurement.left.response.magnitude_db);
    // The Right ear is pending, as after measuring Left.
    EXPECT_EQ(now.right.state, 0);
    EXPECT_TRUE(now.measurement.right.raw_recording.empty());
    EXPECT_EQ(after.workflow.stage(), core::WorkflowStage::LeftAcceptedReadyForRight);
    ASSERT_TRUE(after.target.has_value());
    EXPECT_EQ(after.target->id, before.target->id);
    EXPECT_EQ(after.target->db, before.target->db);
    EXPECT_EQ(after.recordingHeadphone, "Studio headphones");
    EXPECT_EQ(after.recordingCondition, "Seated");
    EXPECT_EQ(take.provenance->headphoneIdentity, was.captures.front().provenance->headphoneIdentity);
    for (const bool right : { false, true })
        EXPECT_TRUE(Access::calibration(w(), right).has_value());

    // Measuring Right completes the pair, and its first EQ is prepared. The
    // output restored at start-up is the measurement output once Audio opens.
    w().openToolSheet(workspacepresentation::WorkspaceItem::audio);
    // The restart put a new window on a reset rig, so devices are chosen and the setup checked
    // again before Right can be measured.
    chooseRigDevices();
    ASSERT_TRUE(checkSetup()) << state().setupStatus;
    w().pageEarsChanged(2);
    w().requestMeasurement(core::ChannelSide::Right, false);
    // The restored Left take counts as one, so a count of two means Right was added to it rather
    // than starting a new session.
    ASSERT_TRUE(run(20.0, [this] { return !Access::engine(w()).running.load()
                                          && flags().takes == 2; }));
    const auto paired = state();
    EXPECT_EQ(paired.workflow.stage(), core::WorkflowStage::MeasurementComplete);
    EXPECT_EQ(paired.workflow.session().leftId, "left-attempt-1");
    EXPECT_EQ(paired.workflow.session().rightId, "right-attempt-1");
    EXPECT_TRUE(paired.workflow.session().measurement.normalization.valid);
    ASSERT_TRUE(waitFor([this] { return !flags().previewRunning && flags().sourceContextOnly; })) << state().eqStatus;
    screenshot("recovered-left-then-right.png");
}

TEST_F(Recovery, StartFreshKeepsTheSnapshotForTheNextStart)
{
    emptySnapshot();
    const auto latest = readBytes(recoveryRoot() / "latest");
    // Set before the restart because the hook reads it at the moment the prompt is asked. It stays
    // false for the second restart too, which shows that declining once does not stop the next
    // offer.
    answerYes = false;
    restart();
    EXPECT_EQ(questions, std::vector<std::string> { promptText });
    // Declining leaves the new window's roster unset, although the snapshot holds a title.
    EXPECT_TRUE(Access::roster(w()).isVoid());
    restart();
    EXPECT_EQ(questions, std::vector<std::string> { promptText });
    EXPECT_EQ(readBytes(recoveryRoot() / "latest"), latest);

    // Recovered at last: no measurement and no takes give an empty session, ready to measure.
    answerYes = true;
    restart();
    const auto s = state();
    EXPECT_TRUE(s.workflow.session().captures.empty());
    EXPECT_EQ(s.workflow.stage(), core::WorkflowStage::Ready);
    EXPECT_FALSE(s.target || s.profile);
    EXPECT_EQ(titleIn(Access::roster(w()), "left-attempt-1"), "autosaved");
    EXPECT_EQ(s.eqStatus, "Recovered draft - Update EQ");
}

TEST_F(Recovery, AProjectOpenedAtLaunchKeepsThePromptAway)
{
    emptySnapshot();
    const fs::path archive = scratch / "launched.vltavuno";
    savedFixtureProject(archive, scratch / "fixture-workspaces");
    // The project is opened after construction but before the first messages are delivered.
    // Opening it after restart() returned would be too late, as the prompt would already have been
    // asked.
    restart([&] { w().openLaunchedProject(fileOf(archive)); });
    EXPECT_TRUE(questions.empty());
    EXPECT_TRUE(Access::projectOpened(w()));
}

// Offered only for work the project saved last lacks: the autosave of the
// workspace just saved, written before the save or after it, is not offered;
// a change after the save, work another project was opened over, or that
// project file replaced since, is.
TEST_F(Recovery, ThePromptOffersOnlyWorkTheSavedProjectLacks)
{
    struct Case
    {
        const char* name;
        // Runs on a freshly measured window and leaves the snapshot and archive in the state the
        // case is about.
        std::function<void()> afterMeasuring;
        bool offered;
    };
    const fs::path archive = scratch / "saved.vltavuno";
    const Case cases[] {
        { "autosaved, then saved",
          [&] {
              // The snapshot is on disk before the save, so it is older than the project but holds
              // the same work.
              writeDueAutosave();
              saveInto(archive.filename().string());
          },
          false },
        { "saved while its autosave was due, which the quit wrote",
          [&] {
              w().pageRosterChanged(rosterWithTitle("just before the save"));
              // The autosave clock is not moved in this case, so the change is still waiting to be
              // written when the project is saved.
              ASSERT_TRUE(Access::autosavePending(w()));
              saveInto(archive.filename().string());
          },
          false },
        { "changed after the save",
          [&] {
              writeDueAutosave();
              saveInto(archive.filename().string());
              // The second autosave holds a title the archive lacks, which is what makes it worth
              // offering.
              w().pageRosterChanged(rosterWithTitle("after the save"));
              writeDueAutosave();
          },
          true },
        { "another project opened over it, unsaved",
          [&] {
              writeDueAutosave();
              // Built from the fixture workspace in its own folder, not from this window, so the
              // archive does not contain the measurement just autosaved.
              savedFixtureProject(archive, scratch / "fixture-workspaces");
              threeWayAnswer = 2; // Discard
              w().openLaunchedProject(fileOf(archive));
              ASSERT_TRUE(Access::projectOpened(w()));
          },
          true },
        { "the saved file replaced since",
          [&] {
              writeDueAutosave();
              saveInto(archive.filename().string());
              // The same bytes go back into a newly created file, so the contents still match and
              // only the file itself is different. The temporary stream closes at the end of its
              // statement, so the file is complete before the restart.
              const std::string bytes = readBytes(archive);
              fs::remove(archive);
              std::ofstream(archive, std::ios::binary) << bytes;
          },
          true },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The window goes first, so that closing it cannot write into the recovery folder after it
        // is emptied. Each case then starts without the previous case's snapshot or archive.
        closeWindow();
        fs::remove_all(recoveryRoot());
        fs::remove(archive);
        openWindow();
        measuredOnce();
        c.afterMeasuring();
        // A fatal assertion inside the lambda, or in a helper it calls, only leaves that function,
        // so the failure has to be checked here to stop the test.
        if (HasFatalFailure())
            return;
        // Declining keeps the restart to a question of whether the prompt appears, with nothing
        // restored.
        answerYes = false;
        restart();
        EXPECT_EQ(questions, c.offered ? std::vector<std::string> { promptText } : std::vector<std::string> {});
        EXPECT_TRUE(latestRecoverySnapshot(fileOf(recoveryRoot())).has_value()) << "the snapshot is kept either way";
    }
}

TEST_F(Recovery, ADamagedSnapshotChangesNothing)
{
    // The snapshot is written directly while no window exists. restart() closes the window again,
    // which does nothing when there is none.
    closeWindow();
    const auto snapshot = fullSnapshot(fileOf(recoveryRoot()));
    ASSERT_EQ(writeRecoverySnapshot(snapshot), "");
    const fs::path folder = pathOf(snapshot.folder);
    // Removed after a successful write, so the snapshot is still found and offered, and the damage
    // shows only when it is read.
    fs::remove(folder / "takes" / "L2" / "metadata.json");
    // The expected text is taken from the reader itself on the same folder, so the test follows
    // its wording. The check for non-empty text confirms that the reader refused.
    const std::string expected = refusal([&] { readRecoverySnapshot(snapshot.folder); });
    ASSERT_FALSE(expected.empty());

    std::string before;
    // Taken before messages are delivered, so it describes the new window before the prompt is
    // answered and recovery tried.
    restart([&] { before = fingerprint(); });
    EXPECT_EQ(questions, std::vector<std::string> { promptText });
    EXPECT_EQ(Access::measurementMessage(w()), juce::String("Recovery failed: " + expected));
    EXPECT_EQ(Access::eqStatus(w()), expected);
    // The fingerprint leaves out both status texts, so it can stay equal while they report the
    // failure.
    EXPECT_EQ(fingerprint(), before);
    EXPECT_TRUE(fs::exists(folder / "recovery.json"));
}

} // namespace
} // namespace velmora::app::testing
