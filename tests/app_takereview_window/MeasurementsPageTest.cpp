// The Measurements page as the main window builds it: the takes of a measured
// pair, "Update EQ" from the page through the window's EQ job to "Average EQ
// applied", a refused update that ends in "Average not applied", and a rebuild
// after a new take that keeps the roster.
#include "tests/app_takereview/PageFixture.h"
#include "tests/app_workflow_gui/WindowFixture.h"

namespace velmora::app::testing
{
namespace
{

class MeasurementsPage : public WindowTest
{
protected:
    // The window's page: its own child, made by the window.
    TakeReview* page()
    {
        for (auto* c : w().getChildren())
            if (auto* review = dynamic_cast<TakeReview*>(c))
                return review;
        return nullptr;
    }

    std::string headline() { return labelText(*page(), "headingLabel").toStdString(); }

    // Ticks the window and the page until `done`.
    bool settle(const std::function<bool()>& done)
    {
        return waitFor([&] {
            if (auto* p = page())
                TakeReviewTestAccess(*p).tick();
            return done();
        });
    }

    void useBothTakes()
    {
        TakeReviewTestAccess access(*page());
        page()->toggleUse(access.takeIndex("left-attempt-1"));
        page()->toggleUse(access.takeIndex("right-attempt-1"));
    }
};

TEST_F(MeasurementsPage, UpdateEqFromThePageIsAppliedByTheWindow)
{
    measuredAndPrepared();
    w().openMeasurements(false);
    ASSERT_NE(page(), nullptr);
    TakeReviewTestAccess access(*page());
    EXPECT_TRUE(access.integrated());
    EXPECT_EQ(page()->getBounds(), w().getLocalBounds());
    ASSERT_EQ(access.takes().size(), 2u);
    EXPECT_TRUE(shows("Left: Measurement recorded. Right: Measurement recorded. Measurements recorded. Choose Use "
                      "sources and Update EQ when ready."));
    EXPECT_EQ(headline(), "Choose takes for both ears");

    useBothTakes();
    EXPECT_EQ(headline(), "Ready to apply your average");
    click(*page(), "useAverageButton");
    ASSERT_TRUE(settle([&] { return TakeReviewTestAccess(*page()).applyPending(); }));
    EXPECT_EQ(headline(), "Preparing average EQ");
    const auto average = access.average();
    ASSERT_NE(average, nullptr);
    EXPECT_EQ(state().pendingAverage != nullptr || state().appliedAverage != nullptr, true);

    // The window's answer reaches the page at one of its ticks.
    ASSERT_TRUE(settle([&] {
        TakeReviewTestAccess answered(*page());
        return !answered.busy() && !answered.applyPending() && answered.averageApplied();
    })) << state().eqStatus;
    EXPECT_EQ(headline(), "Average EQ applied");
    ASSERT_NE(state().appliedAverage, nullptr);
    EXPECT_EQ(state().appliedAverage->aggregate_id, average->aggregate_id);
    EXPECT_EQ(page()->currentSourceIds_, (TakeReview::IdSet { "left-attempt-1", "right-attempt-1" }));
    EXPECT_EQ(page()->currentEqAverage_, state().appliedAverage);
    savePng(w().createComponentSnapshot(w().getLocalBounds(), true, 1.0f), "measurements-page-in-window.png");
}

TEST_F(MeasurementsPage, ARefusedUpdateEndsInAverageNotApplied)
{
    measuredAndPrepared();
    w().openMeasurements(false);
    ASSERT_NE(page(), nullptr);
    w().previewJobBody_ = [](const PreviewRequest& request) {
        PreviewResult result;
        result.revision = request.revision;
        result.error = "The correction could not be fitted.";
        return result;
    };
    useBothTakes();
    click(*page(), "useAverageButton");
    ASSERT_TRUE(settle([&] {
        TakeReviewTestAccess answered(*page());
        return !answered.busy() && !answered.applyPending() && !answered.applyError().empty();
    })) << headline();
    EXPECT_EQ(headline(), "Average not applied");
    // The first EQ: there is no previous correction to keep.
    EXPECT_EQ(editorText(*page(), "bodyEditor"), "The correction could not be fitted.");
    EXPECT_EQ(state().appliedAverage, nullptr);
}

TEST_F(MeasurementsPage, ANewTakeRebuildsThePageAndKeepsItsRoster)
{
    measuredAndPrepared();
    w().openMeasurements(false);
    ASSERT_NE(page(), nullptr);
    page()->renamePrompt_ = [](const juce::String&) { return juce::String("First seat"); };
    page()->rowMenuResult(1, "left-attempt-1");
    page()->toggleUse(TakeReviewTestAccess(*page()).takeIndex("right-attempt-1"));

    // Another pair from the page's own tile (Left and Right are linked).
    page()->requestMeasurement_(false);
    ASSERT_TRUE(run(20.0, [this] {
        return flags().takes == 4 && !flags().linkedPairActive
               && !Access::engine(w()).running.load();
    }));
    ASSERT_TRUE(settle([&] { return page() != nullptr && TakeReviewTestAccess(*page()).takes().size() == 4; }));
    TakeReviewTestAccess access(*page());
    EXPECT_EQ(page()->displayName(access.takeIndex("left-attempt-1")), "First seat");
    EXPECT_TRUE(access.roster().isIncluded("right-attempt-1"));
    EXPECT_EQ(page()->shortName(access.takeIndex("left-attempt-2")), "L2");
}

// The take details and the rail's details of an opened project with takes,
// none selected, say what there is to do; an empty project says it has none.
TEST_F(MeasurementsPage, AnOpenedProjectWithTakesNeverSaysItHasNone)
{
    const auto archive = juce::File::getSpecialLocation(juce::File::tempDirectory)
                             .getChildFile("velmora-takes-" + juce::Uuid().toString() + ".vltavuno");
    w().chooseFiles_ = [archive](const MainComponent::FileRequest&) { return juce::Array<juce::File> { archive }; };
    // "Discard" when the workspace would be replaced unsaved.
    w().askYesNoCancel_ = [](const juce::String&, const juce::String&, const juce::String&, const juce::String&,
                             const juce::String&) { return 2; };
    measuredAndPrepared();
    ASSERT_TRUE(w().saveMeasurement());
    w().loadMeasurement();
    ASSERT_EQ(flags().takes, 2u);

    const char* none = "This project has no saved takes.";
    test::History<juce::String> shown;
    const auto details = [&] {
        return editorText(*page(), "detailsEditor") + "\n" + child<juce::TextEditor>(*page(), "guideBody").getText();
    };
    w().openMeasurements(false);
    ASSERT_TRUE(settle([&] {
        if (page() == nullptr)
            return false;
        shown.note(details());
        return TakeReviewTestAccess(*page()).loaded();
    }));
    ASSERT_EQ(TakeReviewTestAccess(*page()).selectedTake(), -1);
    click(*page(), "guideDetails");
    for (int i = 0; i < 10; ++i)
    {
        tick();
        TakeReviewTestAccess(*page()).tick();
        shown.note(details());
    }
    EXPECT_FALSE(shown.any([&](const juce::String& text) { return text.contains(none); })) << shown;
    EXPECT_EQ(editorText(*page(), "detailsEditor"), "Select a take to see its details.");
    EXPECT_TRUE(details().contains("Select a take to see its details.")) << details();
    savePng(w().createComponentSnapshot(w().getLocalBounds(), true, 1.0f), "opened-project-takes.png");

    // A new project has no takes, and its page says so.
    w().newProject();
    w().openMeasurements(false);
    ASSERT_TRUE(settle([&] { return page() != nullptr && TakeReviewTestAccess(*page()).loaded(); }));
    EXPECT_EQ(editorText(*page(), "detailsEditor"), none);
    savePng(w().createComponentSnapshot(w().getLocalBounds(), true, 1.0f), "empty-project-takes.png");
    archive.deleteFile();
}

// Once the EQ of the applied average is Ready, the page no longer says that
// optimising goes on or that export will become available.
TEST_F(MeasurementsPage, AnAppliedAverageOnceReadyNoLongerSaysOptimisingContinues)
{
    measuredAndPrepared();
    w().openMeasurements(false);
    ASSERT_NE(page(), nullptr);
    useBothTakes();
    click(*page(), "useAverageButton");
    const auto applied = [&] {
        TakeReviewTestAccess answered(*page());
        return !answered.busy() && !answered.applyPending() && answered.averageApplied();
    };
    ASSERT_TRUE(settle(applied)) << state().eqStatus;

    const auto guide = [&] {
        return editorText(*page(), "bodyEditor") + "\n" + child<juce::TextEditor>(*page(), "guideBody").getText();
    };
    ASSERT_TRUE(settle([&] { return flags().eqReady; })) << state().eqStatus;
    test::History<juce::String> afterReady;
    for (int i = 0; i < 10; ++i)
    {
        tick();
        TakeReviewTestAccess(*page()).tick();
        afterReady.note(guide());
    }
    EXPECT_EQ(headline(), "Average EQ applied");
    EXPECT_TRUE(editorText(*page(), "bodyEditor").endsWith("Your selected average is applied."))
        << editorText(*page(), "bodyEditor");
    EXPECT_FALSE(afterReady.any([](const juce::String& text) {
        return text.contains("continues optimising") || text.contains("Export becomes available");
    })) << afterReady;
    savePng(w().createComponentSnapshot(w().getLocalBounds(), true, 1.0f), "average-applied-ready.png");
}

} // namespace
} // namespace velmora::app::testing
