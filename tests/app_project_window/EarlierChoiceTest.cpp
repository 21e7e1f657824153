// Going back to an earlier choice on the default rig: an earlier selection of
// takes, an earlier target, before and after Open and after a restart that
// recovers the work. An update that makes again what the profile holds accepts
// that older run, so the render it plays is no longer the newest: after every
// step the EQ reaches Ready, live playback plays the accepted render, the
// window names it and export writes it. An average saved before the profile
// continued still reopens against the history the continuation names.
#include "tests/app_project_window/ProjectWindowFixture.h"
#include "tests/app_e2e/TakeReviewAccess.h"

#include "app/workflow/ProfileContinuation.h"
#include "core/export/EapoExport.h"
#include "core/profile/ProfileDomain.h"

namespace velmora::app::testing
{
namespace
{

const std::vector<std::string> allFour { "left-attempt-1", "left-attempt-2", "right-attempt-1", "right-attempt-2" };
const std::vector<std::string> oneUnticked { "left-attempt-1", "left-attempt-2", "right-attempt-1" };

bool sameFilters(const std::vector<core::PeqFilter>& a, const std::vector<core::PeqFilter>& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
        return x.type == y.type && x.frequency_hz == y.frequency_hz && x.gain_db == y.gain_db && x.q == y.q;
    });
}

class EarlierChoice : public ProjectWindowTest
{
protected:
    // The Measurements page, opened when it is not.
    TakeReview& page()
    {
        if (Access::page(w()) == nullptr || !Access::page(w())->isVisible())
            w().openMeasurements(false);
        EXPECT_TRUE(waitFor([this] {
            auto* p = Access::page(w());
            return p != nullptr && p->sessionDisplayed() && !p->jobRunning();
        }));
        return *Access::page(w());
    }

    std::string headline() { return TakeReviewTestAccess(page()).headline(); }

    // Ticks "Use" on exactly `ids`, as the roster's boxes do.
    void use(const std::vector<std::string>& ids)
    {
        auto& p = page();
        TakeReviewTestAccess review(p);
        for (const auto& take : review.takes())
        {
            const bool wanted = std::find(ids.begin(), ids.end(), take.capture_id) != ids.end();
            if (review.used(take.capture_id) != wanted)
                p.toggleUse(review.takeIndex(take.capture_id));
        }
    }

    // The takes the accepted run's average was made from.
    std::size_t acceptedSources()
    {
        const auto profile = *state().profile;
        const auto& average = core::ProfileDomain::resolveCurrentAccepted(profile).correction.aggregate_evidence;
        return average ? average->left.sources.size() + average->right.sources.size() : 0;
    }

    // The page's "Update EQ" on the ticked takes, then the checks of every step.
    void updateFromPage(std::size_t takes)
    {
        const auto before = flags().newestRevision;
        page().applySelectedAverage();
        ASSERT_TRUE(waitFor([&] {
            return flags().newestRevision != before && acceptedSources() == takes && readyAsClaimed();
        })) << state().eqStatus;
        expectAcceptedPlays();
        EXPECT_EQ(headline(), "Average EQ applied");
        w().closeToolSheet();
    }

    void updateEq()
    {
        const auto before = flags().newestRevision;
        w().requestEqUpdate();
        ASSERT_TRUE(waitFor([&] { return flags().newestRevision != before && readyAsClaimed(); }))
            << state().eqStatus;
        expectAcceptedPlays();
    }

    // Ready with export allowed; once the window says so, the live controller
    // plays the accepted revision's render, the window's EQ is its filters, and
    // the exported Equalizer APO file is the one of the render that plays.
    void expectAcceptedPlays()
    {
        auto& live = Access::live(w());
        ASSERT_TRUE(waitFor([&] { return readyAsClaimed(); })) << state().eqStatus;
        EXPECT_EQ(state().eqStatus, "This EQ is ready. Switch EQ on to hear it.");

        const auto s = state();
        const auto& profile = *s.profile;
        const auto accepted = core::ProfileDomain::resolveCurrentAccepted(profile);
        const auto playing = std::find_if(profile.renders.begin(), profile.renders.end(),
                                          [&](const auto& r) { return r.render_id == live.state().identity.renderId; });
        ASSERT_NE(playing, profile.renders.end());
        EXPECT_EQ(live.state().identity.revisionId, profile.revisions.back().revision_id);
        EXPECT_TRUE(sameFilters(s.fit->left.filters, accepted.render.materialized.left.filters));
        EXPECT_TRUE(sameFilters(s.fit->right.filters, accepted.render.materialized.right.filters));

        const fs::path file = scratch / "eq.txt";
        w().exportCalibrationTo(fileOf(file));
        const std::string exported = readBytes(file);
        const std::string createdTag = "# created_utc: ";
        const auto at = exported.find(createdTag) + createdTag.size();
        const std::string created = exported.substr(at, exported.find('\n', at) - at);
        EXPECT_EQ(exported, core::EapoExport::text(*playing, core::EapoExport::metadataFor(profile, created)));
    }

    // The window's word that its EQ is applied and Ready; whenever it says so,
    // live playback plays the accepted render.
    bool readyAsClaimed()
    {
        const auto s = flags();
        if (!s.eqApplied || !s.eqReady)
            return false;
        const auto& live = Access::live(w()).state();
        EXPECT_TRUE(live.correctionLoaded);
        EXPECT_EQ(live.identity.renderId, s.acceptedRender) << "the window says Ready while another EQ plays";
        return true;
    }

    // A kill after the last autosave, and the work recovered in a new window.
    void killAndRecover()
    {
        writeDueAutosave();
        const auto before = core::ProfilePersistence::json(*state().profile);
        restart();
        ASSERT_TRUE(state().profile);
        EXPECT_EQ(core::ProfilePersistence::json(*state().profile), before);
        EXPECT_EQ(state().eqStatus, "Recovered your work. Playback has not been changed.");
    }
};

TEST_F(EarlierChoice, TakesTickedAgainPlayTheAverageTheWindowNames)
{
    measuredWithRepeat();
    updateEqUntilReady();
    for (const auto& [ids, count] : { std::pair { allFour, 4u }, { oneUnticked, 3u }, { allFour, 4u }, { oneUnticked, 3u } })
    {
        SCOPED_TRACE(count);
        use(ids);
        updateFromPage(count);
    }
    screenshot("earlier-choice-ticked-again.png");

    // Opened, the takes chosen again play the runs the project holds.
    // Opened, the takes are bound to their saved records: the first average of
    // each selection is a new run, and choosing one again reuses it.
    saveInto("ticked");
    openArchive(scratch / "ticked.vltavuno");
    use(allFour);
    updateFromPage(4);
    use(oneUnticked);
    updateFromPage(3);
    const auto runs = state().profile->runs.size();
    use(allFour);
    updateFromPage(4);
    EXPECT_EQ(state().profile->runs.size(), runs);

    // Recovered, the page says the takes in use are the current EQ's, and they play once updated.
    killAndRecover();
    EXPECT_EQ(headline(), "Average saved");
    screenshot("earlier-choice-recovered-page.png");
    use(oneUnticked);
    EXPECT_EQ(headline(), "Ready to apply your average");
    updateFromPage(3);
    use(allFour);
    updateFromPage(4);
    EXPECT_EQ(state().profile->runs.size(), runs);
}

TEST_F(EarlierChoice, AnEarlierTargetPlaysItsRunAgain)
{
    measuredWithRepeat();
    updateEqUntilReady();
    const std::function<void()> chooseA = [this] { w().selectTarget(); };
    const std::function<void()> chooseB = [this] { w().selectFlatTarget(); };
    chooseB();
    updateEq();
    const auto runs = state().profile->runs.size();
    for (const auto& choose : { chooseA, chooseB, chooseA, chooseB })
    {
        choose();
        updateEq();
    }
    EXPECT_EQ(state().profile->runs.size(), runs) << "A and B again reuse their runs";

    saveInto("targets");
    openArchive(scratch / "targets.vltavuno");
    chooseA();
    updateEq();
    chooseB();
    updateEq();

    killAndRecover();
    chooseA();
    updateEq();
    chooseB();
    updateEq();
    EXPECT_EQ(state().profile->runs.size(), runs);
    screenshot("earlier-choice-targets.png");
}

// An average saved in derived/ before the profile continued names runs that
// only the earlier document in history/ holds.
TEST_F(EarlierChoice, AnAverageSavedBeforeTheProfileContinuedStillReopens)
{
    measuredWithRepeat();
    updateEqUntilReady();
    saveInto("measured");
    const fs::path measured = openArchive(scratch / "measured.vltavuno");
    const auto average = averageOfAllTakes(measured, "average-early");
    ASSERT_FALSE(average.source_run_ids.empty());

    int round = 0;
    while (!continuedFrom(*state().profile) && round < 40)
    {
        shapeTarget(++round);
        updateEqUntilReady();
    }
    ASSERT_TRUE(continuedFrom(*state().profile)) << "still one document after " << round << " updates";
    saveInto("continued");
    const fs::path opened = openArchive(scratch / "continued.vltavuno");
    ASSERT_TRUE(fs::exists(opened / core::CaptureAggregatePersistence::evidencePath("average-early")));

    // "Open saved average" on the file in derived/: the page verifies its takes first.
    const auto reopen = [&] {
        auto& p = page();
        p.chooseSavedAverage_ = [&](const juce::File&) {
            return std::optional<juce::File>(fileOf(opened / core::CaptureAggregatePersistence::evidencePath("average-early")));
        };
        p.openSavedAverage();
        EXPECT_TRUE(waitFor([&] { return !p.jobRunning(); }));
        return p.statusText().toStdString();
    };
    const std::string verified = reopen();
    const TakeReviewTestAccess review(page());
    ASSERT_NE(review.average(), nullptr) << verified;
    EXPECT_EQ(review.average()->aggregate_id, "average-early");
    EXPECT_EQ(core::CaptureAggregatePersistence::json(*review.average()), core::CaptureAggregatePersistence::json(average));
    EXPECT_EQ(headline(), "Average saved") << verified;
    screenshot("earlier-choice-reopened-average.png");

    // The takes of the earlier average, chosen again, play.
    updateFromPage(4);

    // A history document changed in place, its size kept, is refused by name.
    const fs::path history = opened / archivedProfilePath(*continuedFrom(*state().profile));
    std::string bytes = readBytes(history);
    const auto digit = bytes.find_last_of("0123456789");
    bytes[digit] = bytes[digit] == '1' ? '2' : '1';
    writeBytes(history, bytes);
    const std::string refused = reopen();
    EXPECT_NE(refused.find("Evidence checksum mismatch: " + history.lexically_relative(opened).string()),
              std::string::npos)
        << refused;
    ASSERT_NE(Access::page(w()), nullptr);
    EXPECT_EQ(TakeReviewTestAccess(*Access::page(w())).average(), nullptr);

    // Gone, it is refused as missing evidence, on the page opened again as the sentence says.
    fs::remove(history);
    w().closeToolSheet();
    const std::string missing = reopen();
    EXPECT_NE(missing.find("Evidence missing, unreadable or symlink: " + history.lexically_relative(opened).string()),
              std::string::npos)
        << missing;
}

} // namespace
} // namespace velmora::app::testing
