// The rosters of the integrated page: show and hide keeping the zoom, the
// rows' boxes and names, rename, delete and undo, and a rebuild of the page
// from the roster state and view its host keeps.
#include "tests/app_takereview/IntegratedPageFixture.h"

namespace velmora::app::testing
{
namespace
{

// A press on a roster row: the name, the "Show" box or the "Use" box.
enum class Spot
{
    name,
    show,
    use
};

void press(TakeReview::SideRoster& roster, int row, Spot spot, juce::ModifierKeys mods = {})
{
    const float x = spot == Spot::name ? 30.0f : spot == Spot::show ? roster.getWidth() - 42.0f : roster.getWidth() - 14.0f;
    roster.mouseDown(mouseAt(roster, x, TakeReview::SideRoster::rowY(row) + 15.0f, mods));
}

TEST_F(IntegratedPage, HidingATakeKeepsTheZoomAndDeselectsIt)
{
    open();
    auto& left = access().roster(false);
    auto& graph = access().graph();
    ASSERT_NE(seriesOf(graph.interaction.frame, "take:left-attempt-2"), nullptr);

    press(left, 1, Spot::name);
    EXPECT_EQ(access().selectedTake(), indexOf("left-attempt-2"));
    EXPECT_EQ(seriesOf(graph.interaction.frame, "take:left-attempt-2")->width, 4.0f);
    EXPECT_EQ(graph.interaction.frame.series.back().id, "take:left-attempt-2");  // drawn on top
    EXPECT_EQ(seriesOf(graph.interaction.frame, "take:left-attempt-1")->colour >> 24, 0xa6u);  // 65 %

    graph.interaction.zoom(2.5, { 0.4, 0.6 }, graphinteraction::Axis::Both);
    const auto zoomed = graph.interaction.view;
    ASSERT_NE(zoomed, graph.interaction.frame.home);

    press(left, 1, Spot::show);
    EXPECT_FALSE(access().roster().isShown("left-attempt-2"));
    EXPECT_EQ(access().selectedTake(), -1);
    EXPECT_EQ(seriesOf(graph.interaction.frame, "take:left-attempt-2"), nullptr);
    EXPECT_EQ(graph.interaction.view, zoomed);
    EXPECT_TRUE(rosterState.isObject());  // the host heard of it
    // A hidden take's name selects nothing; its box shows it again.
    press(left, 1, Spot::name);
    EXPECT_EQ(access().selectedTake(), -1);
    press(left, 1, Spot::show);
    EXPECT_TRUE(access().roster().isShown("left-attempt-2"));
    EXPECT_NE(seriesOf(graph.interaction.frame, "take:left-attempt-2"), nullptr);
    EXPECT_EQ(graph.interaction.view, zoomed);

    // The list-edit undo takes the two show edits back in turn.
    click(*page, "undoEditButton");
    EXPECT_FALSE(access().roster().isShown("left-attempt-2"));
    EXPECT_EQ(page->hostStatus(), "Last list edit undone. Current EQ is unchanged.");
}

TEST_F(IntegratedPage, RowBoxesNamesAndHoverDriveUseSelectionAndEmphasis)
{
    open();
    auto& right = access().roster(true);
    press(right, 0, Spot::use);
    EXPECT_TRUE(access().roster().isIncluded("right-attempt-1"));
    // A use refusal names the take and the reason and changes nothing.
    page->setCaptureActive(true, "Measuring Right ear");
    press(right, 1, Spot::use);
    EXPECT_FALSE(access().roster().isIncluded("right-attempt-2"));
    EXPECT_EQ(page->hostStatus(), "Cannot use R2: measurement is running");
    page->setCaptureActive(false, {});

    // The name toggles the selection; a press below the rows clears it.
    press(right, 1, Spot::name);
    EXPECT_EQ(access().selectedTake(), indexOf("right-attempt-2"));
    EXPECT_EQ(page->hostStatus(), "");  // a new selection clears a "Cannot use" notice
    press(right, 1, Spot::name);
    EXPECT_EQ(access().selectedTake(), -1);
    press(right, 0, Spot::name);
    right.mouseDown(mouseAt(right, 30.0f, right.getHeight() - 2.0f));
    EXPECT_EQ(access().selectedTake(), -1);

    // Hovering a row emphasises its curve; the graph's hover does the same.
    right.mouseMove(mouseAt(right, 30.0f, 45.0f));
    EXPECT_EQ(seriesOf(access().graph().interaction.frame, "take:right-attempt-2")->width, 4.0f);
    right.mouseExit(mouseAt(right, -5.0f, -5.0f));
    EXPECT_EQ(seriesOf(access().graph().interaction.frame, "take:right-attempt-2")->width, 1.0f);
    access().graph().onHoverChanged("take:left-attempt-1");
    EXPECT_EQ(seriesOf(access().graph().interaction.frame, "take:left-attempt-1")->width, 4.0f);
    // A click on a curve selects its take.
    access().graph().onPinChanged("take:left-attempt-1");
    EXPECT_EQ(access().selectedTake(), indexOf("left-attempt-1"));
    access().graph().onPinChanged("");
    EXPECT_EQ(access().selectedTake(), -1);
}

TEST_F(IntegratedPage, RenameDeleteAndUndo)
{
    open();
    use("left-attempt-1");
    use("right-attempt-1");
    page->currentSourceIds_ = { "right-attempt-2" };

    // Rename: the title replaces the short name, the number stays.
    std::vector<juce::String> asked;
    page->renamePrompt_ = [&](const juce::String& current) -> std::optional<juce::String> {
        asked.push_back(current);
        return juce::String::fromUTF8("Deep seal \u00e9");
    };
    page->rowMenuResult(1, "left-attempt-2");
    EXPECT_EQ(asked, std::vector<juce::String> { "L2" });
    EXPECT_EQ(page->displayName(indexOf("left-attempt-2")), "Deep seal \u00e9");
    EXPECT_EQ(page->shortName(indexOf("left-attempt-2")), "L2");
    page->rowMenuResult(1, "left-attempt-2");
    EXPECT_EQ(asked.back(), juce::String::fromUTF8("Deep seal \u00e9"));

    // A take the current EQ is built from cannot be deleted.
    page->rowMenuResult(2, "right-attempt-2");
    EXPECT_FALSE(access().roster().isDeleted("right-attempt-2"));
    EXPECT_EQ(page->hostStatus(), "This take supports the current EQ. Exclude it, select Update EQ, then delete it.");
    EXPECT_FALSE(access().roster().deleteMode());

    // The row's "Delete" asks, deletes a batch of one, and keeps the evidence.
    int asks = 0;
    page->confirmBatchDelete_ = [&] { return ++asks == 2; };
    page->rowMenuResult(2, "left-attempt-1");
    EXPECT_EQ(asks, 1);
    EXPECT_FALSE(access().roster().isDeleted("left-attempt-1"));  // declined
    page->rowMenuResult(2, "left-attempt-1");
    EXPECT_TRUE(access().roster().isDeleted("left-attempt-1"));
    EXPECT_FALSE(access().roster().isIncluded("left-attempt-1"));
    EXPECT_EQ(access().roster(false).rows_.size(), 1u);
    EXPECT_EQ(access().takes().size(), 4u);  // still loaded, only off the list
    EXPECT_EQ(counts(), "Included: Left 0  |  Right 1\nEligible / total: Left 1/1  |  Right 2/2");

    // The single delete of the selected take, then "Undo delete" restores one.
    press(access().roster(true), 0, Spot::name);
    page->deleteSelected();
    EXPECT_TRUE(access().roster().isDeleted("right-attempt-1"));
    EXPECT_EQ(page->statusText(),
              "Take deleted from the list. Undo restores it. Your current EQ and original evidence are unchanged.");
    page->undoDelete();
    EXPECT_FALSE(access().roster().isDeleted("right-attempt-1"));
    EXPECT_TRUE(access().roster().isIncluded("right-attempt-1"));  // its former inclusion
    EXPECT_EQ(page->statusText(), "Take restored. Apply the average when your selection is ready.");

    // "Undo" restores the older batch with its inclusion.
    child<juce::Button>(*page, "undoButton").triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
    EXPECT_FALSE(access().roster().isDeleted("left-attempt-1"));
    EXPECT_TRUE(access().roster().isIncluded("left-attempt-1"));
    EXPECT_EQ(counts(), "Included: Left 1  |  Right 1\nEligible / total: Left 2/2  |  Right 2/2");
    EXPECT_EQ(page->displayName(indexOf("left-attempt-2")), "Deep seal \u00e9");
}

TEST_F(IntegratedPage, ARebuiltPageKeepsTheRosterTheSelectionAndTheZoom)
{
    open();
    use("left-attempt-2");
    use("right-attempt-1");
    page->renamePrompt_ = [](const juce::String&) { return juce::String("Reseated"); };
    page->rowMenuResult(1, "right-attempt-2");
    page->confirmBatchDelete_ = [] { return true; };
    page->rowMenuResult(2, "left-attempt-1");
    press(access().roster(true), 0, Spot::show);  // hides right-attempt-1
    press(access().roster(true), 1, Spot::name);  // selects right-attempt-2
    access().graph().interaction.zoom(3.0, { 0.5, 0.5 }, graphinteraction::Axis::Both);
    const auto zoomed = access().graph().interaction.view;

    // What the host keeps, and a new page built from it after a new take.
    const auto kept = page->rosterState();
    const auto view = page->captureView();
    EXPECT_EQ(view.selectedTakeId, "right-attempt-2");
    rig.measure(ChannelSide::Left);
    open();
    page->restoreRoster(kept);
    page->pendingView_ = view;
    page->showGraph();
    page->refresh();

    EXPECT_EQ(page->shortName(indexOf("left-attempt-3")), "L3");
    EXPECT_EQ(page->displayName(indexOf("right-attempt-2")), "Reseated");
    EXPECT_TRUE(access().roster().isDeleted("left-attempt-1"));
    EXPECT_FALSE(access().roster().isShown("right-attempt-1"));
    EXPECT_TRUE(access().roster().isIncluded("left-attempt-2"));
    EXPECT_TRUE(access().roster().isIncluded("right-attempt-1"));
    EXPECT_EQ(access().selectedTake(), indexOf("right-attempt-2"));
    EXPECT_EQ(access().graph().interaction.view, zoomed);
    EXPECT_FALSE(page->pendingView_.has_value());
    EXPECT_EQ(counts(), "Included: Left 1  |  Right 1\nEligible / total: Left 2/2  |  Right 2/2");

    // A refused document changes nothing and says why.
    auto broken = juce::JSON::parse(R"({"version": 3, "hidden": ["left-attempt-2"]})");
    page->restoreRoster(broken);
    EXPECT_EQ(page->hostStatus().toStdString().rfind("Saved take list not restored: ", 0), 0u);
    EXPECT_TRUE(page->hostStatus().endsWith(". The take list is unchanged."));
    EXPECT_TRUE(access().roster().isShown("left-attempt-2"));
    EXPECT_TRUE(access().roster().isDeleted("left-attempt-1"));
}

} // namespace
} // namespace velmora::app::testing
