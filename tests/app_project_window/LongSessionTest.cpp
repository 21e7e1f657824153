// A long tuning session on the default rig: update after update, every one
// autosaved and named by "latest"; the project saves, opens, is reviewed,
// recovers after a kill and exports; "profile.json" stays within what the
// review worker reads, and every applied revision stays in the project, bound
// by digests. Updates that change nothing copy nothing.
#include "tests/app_project_window/ProjectWindowFixture.h"
#include "tests/app_e2e/TakeReviewAccess.h"

#include "app/project/RecoverySnapshot.h"
#include "app/workflow/ProfileContinuation.h"
#include "core/evidence/CaptureAggregatePersistence.h"
#include "core/evidence/CaptureAggregation.h"
#include "core/evidence/Sha256.h"
#include "core/profile/ProfileDomain.h"

namespace velmora::app::testing
{
namespace
{

constexpr std::uintmax_t reviewBudget = std::uintmax_t { 64 } << 20;

struct Applied
{
    std::string revision;
    std::string render;
};

class LongSession : public ProjectWindowTest
{
protected:
    LongSession() { refineAtTestPriority = true; }

    Applied current()
    {
        const auto& revision = Access::profile(w())->revisions.back();
        return { revision.revision_id, revision.render_id };
    }

    // The autosave after an update: published, named by "latest", and holding
    // the applied revision; returns the snapshot's name.
    std::string autosaved(const std::string& before, const Applied& applied)
    {
        writeDueAutosave();
        EXPECT_EQ(Access::autosaveNotice(w()), "");
        const std::string latest = readBytes(recoveryRoot() / "latest");
        EXPECT_NE(latest, before) << "a new snapshot is published";
        const fs::path prior = recoveryRoot() / latest / priorProfileFileName;
        EXPECT_TRUE(fs::is_regular_file(recoveryRoot() / latest / "recovery.json"));
        EXPECT_LE(fs::file_size(prior), reviewBudget);
        EXPECT_NE(readBytes(prior).find("\"" + applied.revision + "\""), std::string::npos) << latest;
        return latest;
    }

    // Every revision of the project at `folder`, from "profile.json" along the
    // documents each continuation names; each named document must hold the
    // bytes of its digest. Maps a revision id to its render id.
    static std::map<std::string, std::string> revisionsIn(const fs::path& folder, int& documents)
    {
        std::map<std::string, std::string> found;
        std::string text = readBytes(folder / "profile.json");
        documents = 0;
        for (;;)
        {
            ++documents;
            const auto profile = core::ProfilePersistence::fromJson(text);
            for (const auto& revision : profile.revisions)
                found.emplace(revision.revision_id, revision.render_id);
            const auto earlier = continuedFrom(profile);
            if (!earlier)
                return found;
            text = readBytes(folder / archivedProfilePath(*earlier));
            EXPECT_EQ(core::sha256(text), *earlier);
        }
    }

    // The Measurements page over the project in view lists `takes` takes.
    void reviewLoads(std::size_t takes)
    {
        w().openMeasurements(true);
        ASSERT_TRUE(waitFor([this] {
            auto* page = Access::page(w());
            return page != nullptr && page->sessionDisplayed();
        })) << (Access::page(w()) != nullptr ? Access::page(w())->statusText() : juce::String()).toStdString();
        EXPECT_EQ(TakeReviewTestAccess(*Access::page(w())).takes().size(), takes);
        EXPECT_FALSE(Access::page(w())->statusText().startsWith("Error")) << Access::page(w())->statusText();
        w().closeToolSheet();
    }
};

TEST_F(LongSession, SixtyTargetChangesKeepTheProjectWhole)
{
    measuredWithRepeat();
    updateEqUntilReady();
    const std::size_t takes = state().workflow.session().captures.size();
    std::vector<Applied> applied;
    std::string latest;
    for (int round = 1; round <= 60; ++round)
    {
        SCOPED_TRACE("round " + std::to_string(round));
        shapeTarget(round);
        updateEqUntilReady();
        applied.push_back(current());
        latest = autosaved(latest, applied.back());
        ASSERT_LE(core::ProfilePersistence::jsonSize(*Access::profile(w())), reviewBudget);
        // Saved half way, the session goes on from the saved folder's history.
        if (round == 30)
            saveInto("half way");
    }
    screenshot("long-session-60.png");

    const fs::path saved = saveInto("long session");
    EXPECT_LE(fs::file_size(saved / "profile.json"), reviewBudget);
    int documents = 0;
    const auto found = revisionsIn(saved, documents);
    EXPECT_GT(documents, 1) << "the profile continued at least once";
    for (const auto& revision : applied)
    {
        const auto at = found.find(revision.revision);
        ASSERT_NE(at, found.end()) << revision.revision;
        EXPECT_EQ(at->second, revision.render) << revision.revision;
    }

    // Opened, the project is the continuation, its history beside it, and its takes review.
    const fs::path opened = openArchive(scratch / "long session.vltavuno");
    ASSERT_TRUE(state().profile);
    EXPECT_EQ(current().revision, applied.back().revision);
    EXPECT_EQ(revisionsIn(opened, documents).size(), found.size());
    reviewLoads(takes);

    // One more change, autosaved, then a kill: recovery brings back the newest state.
    shapeTarget(61);
    updateEqUntilReady();
    const Applied newest = current();
    autosaved(latest, newest);
    const auto before = core::ProfilePersistence::json(*state().profile);
    restart();
    ASSERT_TRUE(state().profile);
    EXPECT_EQ(current().revision, newest.revision);
    EXPECT_EQ(core::ProfilePersistence::json(*state().profile), before);
    EXPECT_EQ(state().eqStatus, "Recovered your work. Playback has not been changed.");

    // The recovered workspace saves with its whole history and exports its EQ.
    const fs::path again = saveInto("recovered");
    const auto kept = revisionsIn(again, documents);
    for (const auto& revision : applied)
        EXPECT_TRUE(kept.contains(revision.revision)) << revision.revision;
    EXPECT_TRUE(kept.contains(newest.revision));
    reviewLoads(takes);
    ASSERT_TRUE(waitFor([this] { return w().eqReady(); })) << state().eqStatus;
    const fs::path eq = scratch / "eq.txt";
    w().exportCalibrationTo(fileOf(eq));
    EXPECT_NE(readBytes(eq).find(newest.revision), std::string::npos);
}

// The averaged EQ's runs travel with the continuation, so its takes still
// review; the same takes averaged again are the average the profile holds.
TEST_F(LongSession, AnAveragedEqContinuesWithWhatItsAverageWasMadeFrom)
{
    measuredWithRepeat();
    updateEqUntilReady();
    saveInto("measured");
    const fs::path opened = openArchive(scratch / "measured.vltavuno");
    const std::size_t takes = state().workflow.session().captures.size();
    const auto average = averageOfAllTakes(opened, "average-1");
    ASSERT_FALSE(average.source_run_ids.empty());
    w().adoptAggregate(average);
    ASSERT_TRUE(waitFor([this] { return flags().eqApplied && flags().eqReady; })) << state().eqStatus;

    int round = 0;
    while (!continuedFrom(*state().profile) && round < 40)
    {
        shapeTarget(++round);
        updateEqUntilReady();
    }
    ASSERT_TRUE(continuedFrom(*state().profile)) << "still one document after " << round << " updates";
    shapeTarget(++round);
    updateEqUntilReady();
    const auto continued = *state().profile;
    const auto accepted = core::ProfileDomain::resolveCurrentAccepted(continued);
    ASSERT_TRUE(accepted.correction.aggregate_evidence);
    EXPECT_EQ(accepted.correction.aggregate_evidence->aggregate_id, "average-1");
    for (const auto& run : average.source_run_ids)
        EXPECT_TRUE(std::any_of(continued.runs.begin(), continued.runs.end(),
                                [&](const auto& r) { return r.run_id == run; }))
            << run;

    // The same takes averaged again, unchanged otherwise: nothing is copied.
    w().adoptAggregate(averageOfAllTakes(opened, "average-2"));
    ASSERT_TRUE(waitFor([this] { return flags().eqApplied && flags().eqReady; })) << state().eqStatus;
    const auto again = *state().profile;
    EXPECT_EQ(again.corrections.size(), continued.corrections.size());
    EXPECT_EQ(again.renders.size(), continued.renders.size());
    EXPECT_EQ(again.revisions.size(), continued.revisions.size() + 1);
    EXPECT_EQ(Access::average(w())->aggregate_id, "average-1");

    const fs::path saved = saveInto("continued");
    EXPECT_LE(fs::file_size(saved / "profile.json"), reviewBudget);
    openArchive(scratch / "continued.vltavuno");
    reviewLoads(takes);
}

TEST_F(LongSession, ThirtyUnchangedUpdatesCopyNothingTheProfileHolds)
{
    measuredWithRepeat();
    updateEqUntilReady();
    const auto first = *state().profile;
    const auto firstBytes = core::ProfilePersistence::json(first).size();
    std::string latest;
    for (int round = 1; round <= 30; ++round)
    {
        SCOPED_TRACE("update " + std::to_string(round));
        updateEqUntilReady();
        const Applied applied = current();
        latest = autosaved(latest, applied);
        EXPECT_EQ(applied.render, first.revisions.back().render_id) << "the held render plays on";
    }
    const auto last = *state().profile;
    EXPECT_EQ(last.corrections.size(), first.corrections.size());
    EXPECT_EQ(last.renders.size(), first.renders.size());
    EXPECT_EQ(last.runs.size(), first.runs.size());
    EXPECT_EQ(last.targets.size(), first.targets.size());
    EXPECT_EQ(last.revisions.size(), first.revisions.size() + 30);
    // A revision entry is some hundreds of bytes; one correction alone is megabytes.
    const auto grown = core::ProfilePersistence::json(last).size() - firstBytes;
    EXPECT_LT(grown, std::size_t { 30 } * 1024);

    const fs::path saved = saveInto("unchanged");
    const auto document = core::ProfilePersistence::fromJson(readBytes(saved / "profile.json"));
    EXPECT_EQ(document.corrections.size(), first.corrections.size());
    EXPECT_EQ(document.renders.size(), first.renders.size());
    EXPECT_EQ(document.revisions.size(), first.revisions.size() + 30);
    reviewLoads(state().workflow.session().captures.size());
}

} // namespace
} // namespace velmora::app::testing
