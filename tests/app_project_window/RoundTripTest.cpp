// Save and Open through the real window on the simulated rig: takes measured
// with a repeat, a Ready EQ, a saved average, and everything back byte for
// byte, verified, and shown as it was.
#include "tests/app_project_window/ProjectWindowFixture.h"

#include "core/evidence/ArtifactBinding.h"
#include "core/evidence/CaptureAggregatePersistence.h"
#include "core/evidence/CaptureAggregation.h"
#include "core/evidence/Sha256.h"
#include "core/profile/CalibrationWorkflow.h"

namespace velmora::app::testing
{
namespace
{

using guidepresentation::GuideOperation;

const std::string completedStatus = "Completed native Velmora profile reopened exactly. Stored measurement, target, "
                                    "correction, and final Render were not recalculated.";

class RoundTrip : public ProjectWindowTest
{
protected:
    // The average the Measurements page would publish: every take of the
    // project, selected by hand.
    core::CaptureAggregate publishAverage(const fs::path& project)
    {
        std::vector<core::CaptureRecord> records;
        std::vector<core::AggregateSelectionEvent> events;
        const auto s = state();
        for (const auto& take : s.workflow.session().captures)
        {
            records.push_back(*take.stored);
            events.push_back({ "event-" + take.id, take.id, "2026-12-18T10:00:00Z", "include", "Explicit take selection",
                               "Tavuno measurement takes" });
        }
        const auto average =
            core::CaptureAggregation::derive(project, records, events, "average-1", "2026-12-18T10:01:00Z", true);
        core::CaptureAggregatePersistence::save(average, project);
        return average;
    }

    void expectOpenedAsSaved(const std::map<std::string, std::string>& staging, const fs::path& document,
                             const WorkflowState& saved, const juce::var& roster)
    {
        EXPECT_EQ(treeOf(document), staging) << "every file of the save comes back byte for byte";
        const auto s = state();
        EXPECT_TRUE(shows(juce::String(completedStatus)));
        EXPECT_EQ(core::CalibrationWorkflow::stageText(s.workflow.stage()), "Filters ready");
        EXPECT_TRUE(w().eqReady());
        EXPECT_FALSE(Access::result(w(), GuideOperation::openProject).needsAttention);
        EXPECT_TRUE(shows("Project opened. " + juce::String(completedStatus)));

        // Every artifact the reopened takes name is proved against its digest.
        ASSERT_EQ(s.workflow.session().captures.size(), saved.workflow.session().captures.size());
        for (const auto& take : s.workflow.session().captures)
        {
            ASSERT_NE(take.stored, nullptr) << take.id;
            EXPECT_EQ(take.source, document.string());
            auto record = *take.stored;
            EXPECT_NO_THROW(core::bindCaptureArtifacts(document, record, true)) << take.id;
            EXPECT_EQ(record.provenance->artifactSha256, take.stored->provenance->artifactSha256) << take.id;
        }

        // The same EQ: profile, render and fit as saved, with nothing recomputed.
        ASSERT_TRUE(s.profile && saved.profile && s.fit && saved.fit);
        EXPECT_EQ(core::ProfilePersistence::json(*s.profile), core::ProfilePersistence::json(*saved.profile));
        EXPECT_EQ(core::ProfilePersistence::json(*s.profile), readBytes(document / "profile.json"));
        EXPECT_EQ(s.fit->version, saved.fit->version);
        ASSERT_EQ(s.fit->left.filters.size(), saved.fit->left.filters.size());
        for (std::size_t i = 0; i < s.fit->left.filters.size(); ++i)
        {
            EXPECT_EQ(s.fit->left.filters[i].frequency_hz, saved.fit->left.filters[i].frequency_hz);
            EXPECT_EQ(s.fit->left.filters[i].gain_db, saved.fit->left.filters[i].gain_db);
            EXPECT_EQ(s.fit->left.filters[i].q, saved.fit->left.filters[i].q);
        }
        EXPECT_EQ(s.fit->common_preamp_db, saved.fit->common_preamp_db);
        EXPECT_EQ(s.correction->version, saved.correction->version);
        EXPECT_EQ(s.correction->left.desired_correction_db, saved.correction->left.desired_correction_db);

        // Microphones, roster and the target editor as they were.
        for (const bool right : { false, true })
        {
            ASSERT_TRUE(Access::calibration(w(), right).has_value());
            EXPECT_EQ(Access::calibration(w(), right)->text,
                      sampleCalibration(right ? "QMX-24118_R.txt" : "QMX-24117_L.txt").text);
        }
        EXPECT_EQ(juce::JSON::toString(Access::roster(w())), juce::JSON::toString(roster));
        ASSERT_TRUE(s.target && saved.target);
        EXPECT_EQ(s.target->id, saved.target->id);
        EXPECT_EQ(s.target->db, saved.target->db);
        EXPECT_EQ(s.draftKeys, saved.draftKeys);
        EXPECT_EQ(s.activeTargetKey, saved.activeTargetKey);
        EXPECT_TRUE(Access::projectSaved(w()));
    }
};

TEST_F(RoundTrip, SaveAndOpenGiveBackTheMeasuredAndAveragedWorkspace)
{
    measuredWithRepeat();
    updateEqUntilReady();
    ASSERT_EQ(state().workflow.session().captures.size(), 4u);
    // A take renamed on the Measurements page: the page hands the window its roster.
    auto* page = Access::page(w());
    ASSERT_NE(page, nullptr);
    page->renamePrompt_ = [](const juce::String&) { return juce::String("Seated, first fit"); };
    page->rowMenuResult(1, "right-attempt-1");
    const auto roster = Access::roster(w());
    ASSERT_EQ(titleIn(roster, "right-attempt-1"), "Seated, first fit");

    // A name typed without its extension is saved with it. A staging folder
    // leaves "Workspaces" once nothing needs it, so what the test compares
    // later is read while it is there.
    const fs::path first = saveInto("My mix");
    const auto firstTree = treeOf(first);
    const fs::path firstArchive = scratch / "My mix.vltavuno";
    ASSERT_TRUE(fs::is_regular_file(firstArchive));
    ASSERT_FALSE(fileRequests.empty());
    EXPECT_EQ(fileRequests.back().title, "Save Tavuno project");
    EXPECT_EQ(fileRequests.back().start.getFileName(), "My headphones.vltavuno");
    // The window asks about the name it writes, the extension added; the chooser's own warning would ask about the name typed.
    EXPECT_EQ(fileRequests.back().flags & juce::FileBrowserComponent::warnAboutOverwriting, 0);
    EXPECT_TRUE(shows("Project saved."));
    EXPECT_EQ(Access::currentDocument(w()).getFullPathName().toStdString(), firstArchive.string());
    EXPECT_TRUE(Access::projectSaved(w()));
    for (const char* name : { "profile.json", "calibration.json", "calibration.txt", "qmx-calibration.json",
                              "measurement-roster.json", "target-editor.json", "metadata.json" })
        EXPECT_TRUE(firstTree.count(name)) << name;
    EXPECT_FALSE(fs::exists(first / "history"));

    // Opened, then the Measurements page's average of all four takes becomes the EQ.
    const fs::path document = openArchive(firstArchive);
    EXPECT_EQ(treeOf(document), firstTree);
    EXPECT_TRUE(shows(juce::String(completedStatus)));
    const auto average = publishAverage(document);
    w().adoptAggregate(average);
    ASSERT_TRUE(waitFor([this] { return flags().eqApplied && flags().eqReady; })) << state().eqStatus;
    ASSERT_NE(Access::average(w()), nullptr);

    // The second save starts from the opened project: the average and the
    // first profile travel with it.
    const auto saved = state();
    const auto opened = treeOf(document);
    const fs::path second = saveInto("Second");
    const auto written = treeOf(second);
    for (const auto& [path, bytes] : opened)
        if (path != "profile.json" && path != "target-editor.json" && path != "measurement-roster.json"
            && path != "qmx-calibration.json" && path != "calibration.json" && path != "calibration.txt")
        {
            ASSERT_TRUE(written.count(path)) << path;
            EXPECT_EQ(written.at(path), bytes) << path;
        }
    const std::string firstProfile = firstTree.at("profile.json");
    EXPECT_EQ(written.at("history/profile-" + core::sha256(firstProfile) + ".json"), firstProfile);
    EXPECT_TRUE(written.count("derived/capture-aggregates-v1/average-1.json"));

    const fs::path reopened = openArchive(scratch / "Second.vltavuno");
    expectOpenedAsSaved(written, reopened, saved, roster);
    screenshot("reopened-project.png");
    // A new Measurements page takes the reopened roster as its own.
    w().openMeasurements(true);
    ASSERT_NE(Access::page(w()), nullptr);
    EXPECT_EQ(titleIn(Access::page(w())->rosterState(), "right-attempt-1"), "Seated, first fit");
    ASSERT_NE(Access::average(w()), nullptr);
    EXPECT_EQ(Access::average(w())->aggregate_id, "average-1");
    EXPECT_EQ(core::CaptureAggregatePersistence::json(
                  core::CaptureAggregatePersistence::load(reopened, "average-1")),
              core::CaptureAggregatePersistence::json(average));

    // Saving the opened project twice: each save starts as a copy of the one
    // before, and "history" keeps one file per distinct profile text.
    const auto reopenedTree = treeOf(reopened);
    const auto thirdFiles = treeOf(saveInto("Third"));
    const auto fourthFiles = treeOf(saveInto("Fourth"));
    for (const auto& [path, bytes] : reopenedTree)
        EXPECT_TRUE(thirdFiles.count(path)) << path;
    for (const auto& [path, bytes] : thirdFiles)
        EXPECT_TRUE(fourthFiles.count(path)) << path;
    std::set<std::string> expected;
    for (const auto* files : { &firstTree, &written, &thirdFiles })
        expected.insert("profile-" + core::sha256(files->at("profile.json")) + ".json");
    std::set<std::string> history;
    for (const auto& [path, bytes] : fourthFiles)
        if (path.starts_with("history/"))
        {
            const std::string name = path.substr(std::string("history/").size());
            history.insert(name);
            EXPECT_EQ("profile-" + core::sha256(bytes) + ".json", name);
        }
    EXPECT_EQ(history, expected);
}

} // namespace
} // namespace velmora::app::testing
