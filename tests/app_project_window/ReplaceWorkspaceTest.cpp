// What happens to the work in the window when it is replaced or saved: New
// project and an opened project ask before unsaved work goes, and a failed
// save leaves everything as it was.
#include "tests/app_project_window/ProjectArchives.h"
#include "tests/app_project_window/ProjectWindowFixture.h"

namespace velmora::app::testing
{
namespace
{

using guidepresentation::GuideOperation;

// The tests compare the whole string, title, text and button labels joined by "|", so a changed
// word or button order in the dialog fails them.
const std::string question = "New project|Save this workspace before starting a new project? Saved projects and "
                             "audio/QMX setup will be kept.|Save|Discard|Cancel";
// An open names itself: it is no new project, and brings the QMX calibrations its project stores.
const std::string openQuestion = "Open project|Save this workspace before opening another project? Saved projects "
                                 "will be kept.|Save|Discard|Cancel";

// Values the tests put in threeWayAnswer before a question comes up. They do not follow the button
// order: Cancel is the last label, yet its value is 0.
enum Answer
{
    cancel = 0,
    save = 1,
    discard = 2,
};

class ReplaceWorkspace : public ProjectWindowTest
{
protected:
    // Leaves a workspace with unsaved work: one measurement and then a changed roster. A failed
    // assertion here returns from this helper only, and the calling test runs on.
    void measured()
    {
        measuredOnce();
        w().pageRosterChanged(rosterWithTitle("measured"));
        ASSERT_FALSE(Access::projectSaved(w()));
        // Dropped so that each test can compare the list with exactly the questions its own steps
        // raise.
        questions.clear();
    }
};

TEST_F(ReplaceWorkspace, NewProjectAsksBeforeUnsavedWorkGoes)
{
    measured();
    // Taken once, before the first answer: both the cancelled question and the cancelled save
    // dialog must lead back to this same state.
    const auto before = fingerprint();

    threeWayAnswer = cancel;
    w().newProject();
    EXPECT_EQ(questions, std::vector<std::string> { question });
    EXPECT_EQ(fingerprint(), before);

    threeWayAnswer = save; // and then the save dialog is cancelled
    w().newProject();
    EXPECT_EQ(fingerprint(), before);
    EXPECT_EQ(fileRequests.back().title, "Save Tavuno project");

    threeWayAnswer = discard;
    // Read before the discard, because the new project must get a different id.
    const auto series = Access::sessionId(w());
    w().newProject();
    const auto s = state();
    EXPECT_TRUE(s.workflow.session().captures.empty());
    EXPECT_EQ(s.workflow.stage(), core::WorkflowStage::Ready) << "the setup check had passed";
    EXPECT_NE(s.workflow.session().provenance.mapping, nullptr) << "the rig's mapping is kept";
    EXPECT_FALSE(s.target || s.profile || s.fit || s.correction);
    EXPECT_TRUE(s.draftKeys.empty());
    EXPECT_TRUE(Access::roster(w()).isVoid());
    EXPECT_NE(Access::sessionId(w()), series);
    EXPECT_EQ(Access::liveStatus(w()), "New project. Music continues without EQ.");
    EXPECT_TRUE(Access::live(w()).state().bypassed);
    EXPECT_TRUE(Access::autosavePending(w()));
    for (const bool right : { false, true })
        EXPECT_TRUE(Access::calibration(w(), right).has_value()) << "microphone calibrations are kept";

    // threeWayAnswer is still discard, so a question raised here would be answered quietly. Only
    // the emptied list can show that none came.
    questions.clear();
    w().newProject();
    EXPECT_TRUE(questions.empty()) << "nothing left to lose";
}

TEST_F(ReplaceWorkspace, AnOpenOverUnsavedWorkAsksItsOwnQuestionFirst)
{
    measured();
    const fs::path archive = scratch / "other.vltavuno";
    // The fixture gets a workspaces folder of its own, so the check for "document-" folders below
    // sees what the window unpacked.
    savedFixtureProject(archive, scratch / "fixture-workspaces");
    const auto before = fingerprint();

    threeWayAnswer = cancel;
    w().openLaunchedProject(fileOf(archive));
    EXPECT_EQ(questions, std::vector<std::string> { openQuestion });
    EXPECT_EQ(fingerprint(), before);
    EXPECT_TRUE(foldersStartingWith(workspaces(), "document-").empty()) << "asked before anything was unpacked";

    // "Save" saves the work first, then opens.
    threeWayAnswer = save;
    // The file name has to be ready before the open, because the save dialog comes up inside
    // openLaunchedProject.
    choose(scratch / "kept.vltavuno");
    w().openLaunchedProject(fileOf(archive));
    EXPECT_TRUE(fs::is_regular_file(scratch / "kept.vltavuno"));
    EXPECT_TRUE(Access::projectOpened(w()));
    // The save went to kept.vltavuno, yet the current document is the archive that was opened, so
    // the open came after the save.
    EXPECT_EQ(Access::currentDocument(w()).getFullPathName().toStdString(), archive.string());
    EXPECT_TRUE(shows("Project opened."));
}

TEST_F(ReplaceWorkspace, AnOpenOrANewProjectDuringALinkedPairEndsThePairFirst)
{
    const fs::path archive = scratch / "other.vltavuno";
    savedFixtureProject(archive, scratch / "fixture-workspaces");
    struct Case
    {
        const char* name;
        std::function<void()> replace;
        std::size_t takes; // in the workspace that replaced the measured one
        // A reference is enough, as both question strings live at namespace scope and outlast the
        // table.
        const std::string& asked;
    };
    const Case cases[] {
        { "an opened project", [&] { w().openLaunchedProject(fileOf(archive)); }, 3, openQuestion },
        { "a new project", [&] { w().newProject(); }, 0, question },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh window, so the second does not start with the project or the
        // half-finished pair of the first.
        closeWindow();
        openWindow();
        // One mono QMX moved between the ears: after Left the pair waits for "Continue Right".
        chooseRigDevices();
        // The synchronous notification lets the window react to the choice before the audio tests
        // below begin.
        Access::qmxSetup(w()).setSelectedId(3, juce::sendNotificationSync);
        // The audio test runs twice, each run finishing before the next begins, and
        // preflightPassed is checked only after both.
        for (int side = 0; side < 2; ++side)
        {
            w().beginAudioTest(true);
            ASSERT_TRUE(run(5.0, [this] { return !flags().audioTestRunning; }, 0.02));
        }
        w().refreshUi();
        ASSERT_TRUE(state().preflightPassed) << state().setupStatus;
        int launches = 0;
        // This must be a copy: the next statement overwrites launchCapture_, and a reference would
        // make the wrapper call itself without end.
        const auto realCapture = w().launchCapture_;
        w().launchCapture_ = [&launches, realCapture](core::ChannelSide side, core::SweepSpec sweep,
                                                      const core::ProductionAcquisitionMapping& mapping,
                                                      audio::AcquisitionEngine::Completion completion) {
            ++launches;
            realCapture(side, sweep, mapping, std::move(completion));
        };
        w().requestMeasurement(core::ChannelSide::Left, false);
        ASSERT_TRUE(run(8.0, [this] { return flags().moveMicrophonePromptOpen; }));
        ASSERT_TRUE(state().awaitingRightContinue);

        // "Continue Right" is clicked, and the workspace is replaced before its posted step runs.
        ASSERT_NE(Access::captureSetup(w()), nullptr);
        // The handler is called directly, so its posted step stays queued until run() is next
        // called, after the replacement.
        Access::captureSetup(w())->continueButton().onClick();
        questions.clear();
        threeWayAnswer = discard;
        c.replace();
        EXPECT_EQ(questions, std::vector<std::string> { c.asked }) << "the Left take was not saved";
        const auto s = state();
        EXPECT_FALSE(s.linkedPairActive || s.awaitingRightContinue || s.moveMicrophonePromptOpen);
        // Three takes for the opened project are the archive's own, and none for a new project.
        // The Left take would make them four and one.
        EXPECT_EQ(s.workflow.session().captures.size(), c.takes);

        // The late "Continue Right" is dropped: Right is never measured into the new workspace.
        run(8.0, [] { return false; });
        // The one launch is Left. Had the queued step still started Right, the count would be 2.
        EXPECT_EQ(launches, 1);
        EXPECT_EQ(state().workflow.session().captures.size(), c.takes);
    }
}

TEST_F(ReplaceWorkspace, AFailedSaveLeavesTheWorkspaceAndNoStagingFolder)
{
    measured();
    const auto before = fingerprint();
    // The folder "missing" is never created, so the file cannot be created in it.
    const fs::path unwritable = scratch / "missing" / "project.vltavuno";
    choose(unwritable);
    EXPECT_FALSE(w().saveMeasurement());
    const std::string said = "Cannot create " + unwritable.string() + ": No such file or directory";
    EXPECT_TRUE(shows("Save failed: " + said)) << "the file and the system's reason";
    EXPECT_TRUE(Access::result(w(), GuideOperation::saveProject).needsAttention);
    EXPECT_EQ(fingerprint(), before);
    // A source would name the folder of an opened project. It stays empty, so the failed save has
    // not tied the workspace to one.
    EXPECT_TRUE(state().workflow.session().source.empty());
    EXPECT_TRUE(foldersStartingWith(workspaces(), "save-").empty());
    EXPECT_FALSE(fs::exists(unwritable));
}

TEST_F(ReplaceWorkspace, EvidenceChangedSinceItWasSealedFailsTheSave)
{
    const fs::path archive = scratch / "sealed.vltavuno";
    savedFixtureProject(archive, scratch / "fixture-workspaces");
    w().openLaunchedProject(fileOf(archive));
    ASSERT_TRUE(Access::projectOpened(w())) << Access::shown(w());
    const fs::path document = state().workflow.session().source;
    // One zero byte at the end is enough to change the file's checksum. The temporary stream
    // closes at the end of this statement, so the byte is in the file before the save reads it.
    std::ofstream(document / "captures" / "L1" / "left-raw.wav", std::ios::binary | std::ios::app) << '\0';
    // Taken after the file was altered, so a difference later could come only from the save.
    const auto before = fingerprint();

    choose(scratch / "resealed.vltavuno");
    EXPECT_FALSE(w().saveMeasurement());
    EXPECT_TRUE(shows("Save failed: immutable-artifact-checksum-mismatch"));
    EXPECT_EQ(fingerprint(), before);
    EXPECT_TRUE(foldersStartingWith(workspaces(), "save-").empty());
    EXPECT_FALSE(fs::exists(scratch / "resealed.vltavuno"));
}

} // namespace
} // namespace velmora::app::testing
