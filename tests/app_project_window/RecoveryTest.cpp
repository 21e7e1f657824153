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

const std::string promptText = "Recover your work?|An autosaved session is available. Recovery does not start "
                               "playback or apply EQ.|Recover|Start fresh";

class Recovery : public ProjectWindowTest
{
protected:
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
    const auto before = state();
    const auto latest = readBytes(recoveryRoot() / "latest");

    restart();
    ASSERT_EQ(questions, std::vector<std::string> { promptText });
    const auto after = state();
    const auto& was = before.workflow.session();
    const auto& now = after.workflow.session();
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
    EXPECT_EQ(juce::JSON::toString(Access::roster(w())), juce::JSON::toString(rosterWithTitle("before the crash")));
    for (const bool right : { false, true })
        EXPECT_TRUE(Access::calibration(w(), right).has_value());

    // The EQ comes back as the prior profile's, shown but not playing, and counts as unsaved.
    ASSERT_TRUE(after.profile && now.priorProfile && was.priorProfile);
    EXPECT_EQ(core::ProfilePersistence::json(*now.priorProfile), core::ProfilePersistence::json(*was.priorProfile));
    EXPECT_EQ(core::ProfilePersistence::json(*after.profile), core::ProfilePersistence::json(*now.priorProfile));
    EXPECT_EQ(after.eqStatus, "Recovered your work. Playback has not been changed.");
    EXPECT_FALSE(Access::projectSaved(w()));
    EXPECT_FALSE(Access::live(w()).state().correctionLoaded);
    EXPECT_EQ(readBytes(recoveryRoot() / "latest"), latest) << "recovering schedules no autosave";
}

TEST_F(Recovery, StartFreshKeepsTheSnapshotForTheNextStart)
{
    emptySnapshot();
    const auto latest = readBytes(recoveryRoot() / "latest");
    answerYes = false;
    restart();
    EXPECT_EQ(questions, std::vector<std::string> { promptText });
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
    restart([&] { w().openLaunchedProject(fileOf(archive)); });
    EXPECT_TRUE(questions.empty());
    EXPECT_TRUE(Access::projectOpened(w()));
}

TEST_F(Recovery, ADamagedSnapshotChangesNothing)
{
    closeWindow();
    const auto snapshot = fullSnapshot(fileOf(recoveryRoot()));
    ASSERT_EQ(writeRecoverySnapshot(snapshot), "");
    const fs::path folder = pathOf(snapshot.folder);
    fs::remove(folder / "takes" / "L2" / "metadata.json");
    const std::string expected = refusal([&] { readRecoverySnapshot(snapshot.folder); });
    ASSERT_FALSE(expected.empty());

    std::string before;
    restart([&] { before = fingerprint(); });
    EXPECT_EQ(questions, std::vector<std::string> { promptText });
    EXPECT_EQ(Access::measurementMessage(w()), juce::String("Recovery failed: " + expected));
    EXPECT_EQ(Access::eqStatus(w()), expected);
    EXPECT_EQ(fingerprint(), before);
    EXPECT_TRUE(fs::exists(folder / "recovery.json"));
}

} // namespace
} // namespace velmora::app::testing
