// The roster the page hands its host survives saving the project and opening
// it again: the project writer packs the session and the host's roster
// document into an archive, the project opener reads it back, and a new page
// shows the same numbers, titles, hidden and deleted takes and inclusions.
#include "tests/app_takereview/IntegratedPageFixture.h"

#include "app/project/ProjectFolderWriter.h"
#include "app/project/ProjectOpen.h"
#include "app/takereview/RosterDocument.h"
#include "core/profile/ProfilePersistence.h"
#include "tests/core_evidence/EvidenceProjectFixture.h"

namespace velmora::app::testing
{
namespace
{

TEST_F(IntegratedPage, TheRosterSurvivesSavingAndOpeningTheProject)
{
    rig.measureTakes("LR");  // three takes an ear
    open();
    use("left-attempt-1");
    use("left-attempt-3");
    use("right-attempt-2");
    page->renamePrompt_ = [](const juce::String&) { return juce::String::fromUTF8("Seal \u00e9 ok"); };
    page->rowMenuResult(1, "right-attempt-3");
    page->confirmBatchDelete_ = [] { return true; };
    page->rowMenuResult(2, "left-attempt-2");
    auto& right = access().roster(true);
    right.mouseDown(mouseAt(right, right.getWidth() - 42.0f, 15.0f));  // R1's "Show" box
    const auto kept = rosterState;  // the host's copy after the last edit
    ASSERT_TRUE(kept.isObject());

    // The save: the takes' folders and manifests, and the host's roster document.
    core::testing::TempFolder place;
    const juce::File workspaces(place.path().string() + "/Workspaces");
    ProjectWorkspace workspace;
    workspace.session = rig.session();
    ProjectWriters writers;
    writers.saveQmxCalibration = [](const juce::File&) {};
    writers.saveTargetMetadata = [&](const juce::File& folder) {
        ASSERT_TRUE(takereview::writeRosterDocumentFile(folder.getChildFile(takereview::rosterFileName), kept));
    };
    writers.utcNow = [] { return std::string("2026-12-17T11:00:00Z"); };
    const auto saved =
        saveProject(workspace, juce::File(place.path().string() + "/Takes.vltavuno"), workspaces, writers);
    ASSERT_TRUE(saved.archive.existsAsFile());

    // The open, and a new page built from it as the host builds it.
    auto reopened = reopenNativeProject(openProject(saved.archive, workspaces));
    const auto folder = juce::File(reopened.workflow.session().source);
    const auto document = takereview::readRosterDocumentFile(folder.getChildFile(takereview::rosterFileName));
    ASSERT_EQ(document.kind, takereview::RosterRead::Kind::Read) << document.reason;
    page.reset();
    rosterState = juce::var();
    open();
    page->displaySession(reopened.workflow.session());
    page->restoreRoster(document.state);

    ASSERT_EQ(access().takes().size(), 6u);
    for (const auto& [id, name] : std::vector<std::pair<std::string, std::string>> {
             { "left-attempt-1", "L1" },
             { "left-attempt-2", "L2" },
             { "left-attempt-3", "L3" },
             { "right-attempt-1", "R1" },
             { "right-attempt-2", "R2" },
             { "right-attempt-3", "Seal \u00e9 ok" } })
    {
        SCOPED_TRACE(id);
        ASSERT_GE(indexOf(id), 0);
        EXPECT_EQ(page->displayName(indexOf(id)), name);
        EXPECT_TRUE(access().resolutions()[static_cast<std::size_t>(indexOf(id))].qualified);
    }
    EXPECT_EQ(page->shortName(indexOf("right-attempt-3")), "R3");
    EXPECT_TRUE(access().roster().isDeleted("left-attempt-2"));
    EXPECT_FALSE(access().roster().isShown("right-attempt-1"));
    EXPECT_TRUE(access().roster().isIncluded("left-attempt-1"));
    EXPECT_TRUE(access().roster().isIncluded("left-attempt-3"));
    EXPECT_TRUE(access().roster().isIncluded("right-attempt-2"));
    EXPECT_FALSE(access().roster().isIncluded("left-attempt-2"));
    EXPECT_EQ(counts(), "Included: Left 2  |  Right 1\nEligible / total: Left 2/2  |  Right 3/3");
    // The restored page still undoes the delete.
    child<juce::Button>(*page, "undoButton").triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
    EXPECT_FALSE(access().roster().isDeleted("left-attempt-2"));
}

// A profile made before any take had its own folder names the project's root
// measurement files for its takes. Opened, those takes are as usable on the page
// as any other.
TEST_F(IntegratedPage, TakesOnTheProjectsRootFilesAreUsable)
{
    core::testing::EvidenceProject project;
    project.addTake("L1", "left", 0.0, core::testing::goodProvenance("L1", "left"));
    project.addTake("R1", "right", -2.0, core::testing::goodProvenance("R1", "right"));
    core::CalibrationProfile profile = project.writeProfile("L1", "R1");
    for (auto& record : profile.captures)
    {
        const std::string side = core::toString(record.side);
        record.provenance.reset();
        record.artifacts = { "excitation.wav", side + "-raw.wav", side + "-complete-deconvolved.csv",
                             side + "-linear-ir.csv", side + "-frequency-response.csv" };
    }
    std::filesystem::remove_all(project.root() / "captures");
    core::ProfilePersistence::save(profile, project.root() / "profile.json");

    core::testing::TempFolder place;
    const auto reopened = reopenNativeProject(openProject(juce::File(project.root().string()),
                                                          juce::File(place.path().string() + "/Workspaces")));
    open();
    page->displaySession(reopened.workflow.session());
    ASSERT_EQ(access().takes().size(), 2u);
    for (const auto* id : { "L1", "R1" })
    {
        SCOPED_TRACE(id);
        ASSERT_GE(indexOf(id), 0);
        const auto& resolution = access().resolutions()[static_cast<std::size_t>(indexOf(id))];
        EXPECT_TRUE(resolution.qualified) << resolution.status;
        EXPECT_EQ(resolution.status, "Loaded measurement");
    }
}

} // namespace
} // namespace velmora::app::testing
