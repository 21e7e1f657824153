// The integrated Measurements page over measured takes: display, use per ear,
// averages by the real worker, Update EQ through a stand-in host, and project
// changes.
#include "tests/app_takereview/IntegratedPageFixture.h"

#include "core/dsp/CanonicalGrid.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

namespace velmora::app::testing
{
namespace
{

TEST_F(IntegratedPage, MeasuredTakesAreListedPerEarAndUsedOnlyWhenChosen)
{
    open();
    const auto& takes = access().takes();
    ASSERT_EQ(takes.size(), 4u);
    for (std::size_t i = 0; i < takes.size(); ++i)
    {
        SCOPED_TRACE(takes[i].capture_id);
        EXPECT_TRUE(access().resolutions()[i].qualified) << access().resolutions()[i].status;
        EXPECT_EQ(access().resolutions()[i].status, "Loaded measurement");
    }
    EXPECT_EQ(counts(), "Included: Left 0  |  Right 0\nEligible / total: Left 2/2  |  Right 2/2");
    EXPECT_EQ(headline(), "Choose takes for both ears");
    EXPECT_EQ(access().roster(false).rows_.size(), 2u);
    EXPECT_EQ(access().roster(true).rows_.size(), 2u);

    use("left-attempt-1");
    EXPECT_EQ(counts(), "Included: Left 1  |  Right 0\nEligible / total: Left 2/2  |  Right 2/2");
    EXPECT_EQ(headline(), "Choose takes for both ears");
    EXPECT_FALSE(child<juce::Button>(*page, "useAverageButton").isEnabled());

    use("right-attempt-2");
    EXPECT_EQ(counts(), "Included: Left 1  |  Right 1\nEligible / total: Left 2/2  |  Right 2/2");
    EXPECT_EQ(headline(), "Ready to apply your average");
    // Before the first EQ there is no current EQ to stay unchanged.
    EXPECT_EQ(body(), "Update EQ uses the selected takes and fits your current target.");
    EXPECT_TRUE(child<juce::Button>(*page, "useAverageButton").isEnabled());
    EXPECT_TRUE(access().roster().isIncluded("left-attempt-1"));
    EXPECT_FALSE(access().roster().isIncluded("left-attempt-2"));
}

TEST_F(IntegratedPage, PreviewAverageByTheWorkerIsTheMeanOfTheChosenTakesAndTheEarItself)
{
    open();
    use("left-attempt-1");
    use("left-attempt-2");
    use("right-attempt-1");
    click(*page, "previewAverageButton");
    EXPECT_EQ(headline(), "Preparing your average");
    ASSERT_TRUE(waitFor(*page, [&] { return !access().busy(); }));

    EXPECT_EQ(page->statusText(), "Ready. Average of the selected measurements; saving is separate.");
    EXPECT_EQ(headline(), "Average preview");
    EXPECT_EQ(body(), "Preview does not change playback. Select Update EQ to save this selection and use it with your "
                      "current target.");
    EXPECT_TRUE(handedOver.empty());  // a preview is not handed to the host
    const auto average = access().average();
    ASSERT_NE(average, nullptr);
    ASSERT_EQ(average->left.sources.size(), 2u);
    ASSERT_EQ(average->right.sources.size(), 1u);
    EXPECT_EQ(average->right.sources[0].capture.capture_id, "right-attempt-1");
    // Made now, in UTC as the engine writes times: "2026-12-17T10:00:05Z".
    EXPECT_EQ(average->created_utc.size(), 20u);
    EXPECT_EQ(average->created_utc.back(), 'Z');

    // The mean of the two Left takes, each with its capsule's calibration
    // removed, computed here from the engine's own responses...
    const auto calibration = shippedCalibration(false);
    const auto first = calibration.apply(rig.session().captures[0].measurement.response);
    const auto second = calibration.apply(rig.session().captures[2].measurement.response);
    ASSERT_EQ(average->left.mean_db.size(), first.magnitude_db.size());
    double worst = 0.0;
    for (std::size_t i = 0; i < first.magnitude_db.size(); ++i)
        worst = std::max(worst,
                         std::abs(average->left.mean_db[i] - (first.magnitude_db[i] + second.magnitude_db[i]) / 2.0));
    EXPECT_LT(worst, 1e-9);
    // ...is the mean of the rig's ear and headphone responses at the two seats.
    const auto leftSeats = [&](double f) {
        return (rig.earDb("left-attempt-1", f) + rig.earDb("left-attempt-2", f)) / 2.0;
    };
    EXPECT_LT(deviation(average->frequencies_hz, average->left.mean_db, leftSeats), 0.5);
    EXPECT_GT(deviation(average->frequencies_hz, average->left.mean_db,
                        [&](double f) { return rig.earDb("left-attempt-1", f); }),
              1.0);
    EXPECT_LT(deviation(average->frequencies_hz, average->right.mean_db,
                        [&](double f) { return rig.earDb("right-attempt-1", f); }),
              0.5);

    // The graph draws the two ear averages over the shown takes.
    const auto& frame = access().graph().interaction.frame;
    EXPECT_NE(seriesOf(frame, "left-average"), nullptr);
    EXPECT_NE(seriesOf(frame, "right-average"), nullptr);
    EXPECT_EQ(frame.mode, 7);
}

TEST_F(IntegratedPage, UpdateEqHandsTheAverageToTheHostAndFollowsItsVerdict)
{
    open();
    use("left-attempt-2");
    use("right-attempt-1");
    use("right-attempt-2");
    click(*page, "useAverageButton");
    EXPECT_EQ(page->statusText(), "Averaging the selected measurements. Playback continues.");
    EXPECT_EQ(headline(), "Preparing your average");
    ASSERT_TRUE(waitFor(*page, [&] { return !handedOver.empty(); }));

    EXPECT_EQ(headline(), "Preparing average EQ");
    // The first EQ: no previous correction stays active.
    EXPECT_EQ(body(), "Tavuno is fitting your current target.");
    EXPECT_EQ(page->statusText(), "Selected average sent to Update EQ. Current playback stays unchanged "
                                  "until the fit is accepted.");
    const auto& given = handedOver.front();
    EXPECT_EQ(given.aggregate_id, access().average()->aggregate_id);
    ASSERT_EQ(given.left.sources.size(), 1u);
    EXPECT_EQ(given.left.sources[0].capture.capture_id, "left-attempt-2");
    EXPECT_EQ(given.right.sources.size(), 2u);
    // Nothing about the EQ changes while the host fits it.
    access().tick();
    EXPECT_EQ(headline(), "Preparing average EQ");
    EXPECT_FALSE(child<juce::Button>(*page, "useAverageButton").isEnabled());

    verdict = "";
    access().tick();
    EXPECT_EQ(headline(), "Average EQ applied");
    EXPECT_EQ(body(), "Your selected average is applied. Tavuno continues optimising in the background. Export becomes "
                      "available when Ready.");
    EXPECT_EQ(page->currentSourceIds_, (TakeReview::IdSet { "left-attempt-2", "right-attempt-1", "right-attempt-2" }));
    EXPECT_EQ(handedOver.size(), 1u);
}

TEST_F(IntegratedPage, AnAverageTheHostRefusesIsNotApplied)
{
    open();
    use("left-attempt-1");
    use("right-attempt-1");
    page->currentSourceIds_ = { "left-attempt-2", "right-attempt-2" };

    // Refused while the host fits it: the reason, and the old sources stay.
    click(*page, "useAverageButton");
    ASSERT_TRUE(waitFor(*page, [&] { return access().applyPending(); }));
    verdict = "Choose a target before applying this average.";
    access().tick();
    EXPECT_EQ(headline(), "Average not applied");
    EXPECT_EQ(body(), "Choose a target before applying this average. Your previous correction is unchanged.");
    EXPECT_EQ(page->currentSourceIds_, (TakeReview::IdSet { "left-attempt-2", "right-attempt-2" }));

    // Refused at once by the host's use-average callback.
    refuseWith = "Open the matching project before applying this average.";
    click(*page, "useAverageButton");
    ASSERT_TRUE(waitFor(*page, [&] { return !access().busy(); }));
    EXPECT_EQ(page->statusText(), "Average not applied: Open the matching project before applying this average.");
    EXPECT_EQ(headline(), "Average not applied");
    EXPECT_FALSE(access().applyPending());
}

TEST_F(IntegratedPage, ASelectionEditWhileTheAverageIsComputedCancelsIt)
{
    // The worker waits at the start of the computation until the edit is made.
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto reached = std::make_shared<std::atomic<bool>>(false);
    ReviewExecutor::Hooks hooks;
    hooks.averageFitHook = [release, reached] {
        reached->store(true);
        while (!release->load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    open(hooks);
    use("left-attempt-1");
    use("right-attempt-1");
    click(*page, "useAverageButton");
    ASSERT_TRUE(waitFor(*page, [&] { return reached->load(); }));

    const auto revision = access().selectionRevision();
    use("right-attempt-2");  // allowed while an average is computed, and it cancels it
    release->store(true);
    EXPECT_GT(access().selectionRevision(), revision);
    EXPECT_FALSE(access().busy());
    EXPECT_EQ(page->statusText(), "Average cancelled. No files changed.");
    // The answer to the old selection never arrives at the page or the host.
    for (int i = 0; i < 20; ++i)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
        access().tick();
    }
    EXPECT_EQ(access().average(), nullptr);
    EXPECT_TRUE(handedOver.empty());
    EXPECT_EQ(headline(), "Ready to apply your average");

    // A roster the host writes back during a computation makes its answer stale.
    release->store(false);
    reached->store(false);
    click(*page, "useAverageButton");
    ASSERT_TRUE(waitFor(*page, [&] { return reached->load(); }));
    page->restoreRoster(page->rosterState());
    release->store(true);
    ASSERT_TRUE(waitFor(*page, [&] { return !access().busy(); }));
    EXPECT_EQ(page->statusText(), "Average cancelled. No files changed.");
    EXPECT_EQ(access().average(), nullptr);
    EXPECT_TRUE(handedOver.empty());
}

TEST_F(IntegratedPage, AProjectChangeEndsThePage)
{
    open();
    use("left-attempt-1");
    use("right-attempt-1");
    ReviewExecutor::application().projectChanged();
    access().tick();
    EXPECT_TRUE(access().projectChanged());
    EXPECT_EQ(page->statusText(), "Project changed. Go Back, then open Measurements.");
    EXPECT_EQ(headline(), "Project changed");
    EXPECT_EQ(body(), "Go Back, then open Measurements to load the current project.");
    EXPECT_EQ(counts(), "Included: Left 1  |  Right 1\nMeasurement data unavailable");
    EXPECT_FALSE(child<juce::Button>(*page, "useAverageButton").isEnabled());
    EXPECT_FALSE(child<juce::Button>(*page, "previewAverageButton").isEnabled());
    EXPECT_TRUE(access().graph().interaction.frame.series.empty());
    EXPECT_FALSE(page->sessionDisplayed());

    // Nothing starts again, and use is refused with the reason.
    page->preview();
    EXPECT_FALSE(access().busy());
    use("left-attempt-2");
    EXPECT_EQ(page->hostStatus(), "Cannot use L2: project changed; reopen Measurements");
}

} // namespace
} // namespace velmora::app::testing
