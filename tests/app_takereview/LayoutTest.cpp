// Where the page's controls go in both forms, what its small widgets paint,
// and pictures of the two forms in the suite's output folder.
#include "tests/app_takereview/IntegratedPageFixture.h"

#include "app/takereview/TakeReviewLayout.h"

namespace velmora::app::testing
{
namespace
{

// One row of a layout table: a control's component ID and the x, y, width and height expected for
// it. The position is relative to the control's parent, so rows with different parents do not
// share an origin.
struct Placed
{
    const char* id;
    juce::Rectangle<int> bounds;
};

// Compares each control with its row and also requires it to be visible, since a hidden control
// can keep correct bounds. The checks do not stop at the first mismatch, so one run reports the
// whole table. Only the control's own visible flag is read, which lets the page be tested without
// being on screen.
void expectPlaced(TakeReview& page, std::initializer_list<Placed> table)
{
    for (const auto& p : table)
    {
        auto& c = child(page, p.id);
        EXPECT_EQ(c.getBounds(), p.bounds) << p.id;
        EXPECT_TRUE(c.isVisible()) << p.id;
    }
}

// Checks only the visible flag; where a hidden control lies does not matter.
void expectHidden(TakeReview& page, std::initializer_list<const char*> ids)
{
    for (const auto* id : ids)
        EXPECT_FALSE(child(page, id).isVisible()) << id;
}

TEST(PageColumns, FollowTheMainWindowsShares)
{
    struct Case
    {
        int width;
        takereviewlayout::Columns columns;
        takereviewlayout::Tiles tiles;
    };
    // The columns take 0.22 and 0.225 of the width, but are held within limits. At 1440 the left
    // share would be 316.8 and is held at 284; at 1120 it would be 246.4 and is raised to 252. The
    // graph gets the rest: 1440 - 284 - 292 = 864. At 400 the two columns want 506, so the right
    // one is cut to 400 - 252 = 148.
    for (const auto& c : {
             Case { 1440, { 284, 292, 284, 292, 864 }, { 105, 30 } },
             Case { 1120, { 252, 254, 252, 254, 614 }, { 94, 25 } },
             // 0.22 x 1250 = 275 exactly; 0.225 x 1250 = 281.25.
             Case { 1250, { 275, 281, 275, 281, 694 }, { 102, 28 } },
             // Narrower than both columns: the right one shrinks first, the graph gets nothing.
             Case { 400, { 252, 254, 252, 148, 0 }, { 94, 25 } },
         })
    {
        SCOPED_TRACE(c.width);
        const auto col = takereviewlayout::columns(c.width);
        EXPECT_EQ(col.leftWidth, c.columns.leftWidth);
        EXPECT_EQ(col.rightWidth, c.columns.rightWidth);
        EXPECT_EQ(col.left, c.columns.left);
        EXPECT_EQ(col.right, c.columns.right);
        EXPECT_EQ(col.centre, c.columns.centre);
        // The tiles follow from the left column alone. Two tiles and an 8 px gap are centred in
        // the column less 6 px: for 284 that is (278 - 2 x 105 - 8) / 2 = 30.
        const auto tiles = takereviewlayout::tiles(col.leftWidth);
        EXPECT_EQ(tiles.width, c.tiles.width);
        EXPECT_EQ(tiles.x, c.tiles.x);
    }
}

TEST_F(IntegratedPage, PageFormAt1440And1120)
{
    open();
    page->setSize(1440, 680);
    // The second tile starts 8 px after the first, at 30 + 105 + 8 = 143, and the 32 px link
    // toggle is centred over that gap: 123 + 16 = 139. The view menu ends 30 px short of the
    // graph's right edge at 1148, and the smoothing menu ends where the view menu begins.
    expectPlaced(*page, {
                            { "guideRail", { 1148, 0, 292, 680 } },
                            { "detailsViewport", { 0, 140, 284, 540 } },
                            { "measureButton", { 30, 0, 105, 120 } },
                            { "measureRightButton", { 143, 0, 105, 120 } },
                            { "useAverageButton", { 30, 134, 105, 120 } },
                            { "undoEditButton", { 143, 134, 105, 120 } },
                            { "linkToggle", { 123, 24, 32, 32 } },
                            { "sweepLevelLabel", { 10, 260, 256, 20 } },
                            { "sweepSlider", { 10, 280, 256, 26 } },
                            { "sweepMinLabel", { 10, 304, 44, 16 } },
                            { "sweepMaxLabel", { 128, 304, 52, 16 } },
                            { "leftHeading", { 10, 330, 123, 24 } },
                            { "rightHeading", { 146, 330, 123, 24 } },
                            // Two rows a side: 60 px of rows and a 30 px margin.
                            { "leftViewport", { 10, 356, 128, 90 } },
                            { "rightViewport", { 146, 356, 128, 90 } },
                            { "graph", { 284, 0, 864, 680 } },
                            // The plot is 762 px wide and its top at 91.5: menus 40 px above.
                            { "viewMenuButton", { 1030, 51, 88, 18 } },
                            { "smoothingMenuButton", { 920, 51, 110, 18 } },
                        });
    // The content is 6 px narrower than its 284 px viewport. Its height follows the rosters: they
    // start at 356, are 90 high and leave 8 px below, which makes 454.
    EXPECT_EQ(child(*page, "detailsContent").getBounds().getWidth(), 278);
    EXPECT_EQ(child(*page, "detailsContent").getBounds().getHeight(), 454);
    EXPECT_EQ(child(*page, "leftRoster").getBounds(), juce::Rectangle<int>(0, 0, 123, 90));
    // These controls are hidden but must go on existing and being updated: the fixture reads the
    // headline, body and counts from them, and other tests click the hidden preview button.
    expectHidden(*page, { "titleLabel", "countsLabel", "headingLabel", "bodyEditor", "takeCombo", "includeToggle",
                          "previewAverageButton", "saveAverageButton", "openAverageButton", "verifyButton",
                          "cancelButton", "takeList", "graphCombo", "deleteTakeButton", "undoDeleteButton",
                          "earsMenuButton", "sortCombo", "deleteButton", "renameButton", "undoButton",
                          "takesMenuButton", "recordingDetailsButton" });
    EXPECT_EQ(child<juce::Button>(*page, "useAverageButton").getButtonText(), "Update EQ");
    EXPECT_EQ(child<juce::Button>(*page, "measureButton").getButtonText(), "Measure Left");

    // The same page is resized, so this also checks that a layout already in place is replaced in
    // full and leaves no bounds from the wider one.
    page->setSize(1120, 680);
    expectPlaced(*page, {
                            { "guideRail", { 866, 0, 254, 680 } },
                            { "detailsViewport", { 0, 140, 252, 540 } },
                            { "measureButton", { 25, 0, 94, 120 } },
                            { "measureRightButton", { 127, 0, 94, 120 } },
                            { "useAverageButton", { 25, 134, 94, 120 } },
                            { "undoEditButton", { 127, 134, 94, 120 } },
                            { "linkToggle", { 107, 24, 32, 32 } },
                            { "leftHeading", { 10, 330, 107, 24 } },
                            { "rightHeading", { 130, 330, 107, 24 } },
                            { "leftViewport", { 10, 356, 112, 90 } },
                            { "graph", { 252, 0, 614, 680 } },
                            { "viewMenuButton", { 748, 51, 88, 18 } },
                            { "smoothingMenuButton", { 638, 51, 110, 18 } },
                        });

    // Five or more rows a side stop the viewports at 180; the rosters scroll.
    rig.measureTakes("LLLL");
    // The added takes reach the page only when the session is displayed again.
    page->displaySession(rig.session());
    EXPECT_EQ(child(*page, "leftViewport").getHeight(), 180);
    EXPECT_EQ(child(*page, "leftRoster").getHeight(), 180);
    // The Right side has fewer takes, yet its roster is as tall as the Left one, so the two lists
    // stay level.
    EXPECT_EQ(child(*page, "rightRoster").getHeight(), 180);
    // 356 + 180 + 8 = 544, which is 4 px more than the 540 px viewport, so from here on the
    // details column scrolls as well.
    EXPECT_EQ(child(*page, "detailsContent").getHeight(), 544);
    // A linked pair: one "Measure BOTH" tile, the Right one greyed.
    page->setMeasurementLink(true, true);
    EXPECT_EQ(child<juce::Button>(*page, "measureButton").getButtonText(), "Measure BOTH");
    EXPECT_FALSE(child<juce::Button>(*page, "measureRightButton").isEnabled());
}

// Covers the window form twice, first without a use-average callback and then with one. The
// callback decides which buttons the left column holds and in what order.
TEST_F(IntegratedPage, WindowForm)
{
    // The separate window's layout on the same takes, with no project folder.
    page = std::make_unique<TakeReview>(std::filesystem::path(), ReviewExecutor::Hooks {}, nullptr, std::string(),
                                        nullptr, false);
    page->setSize(1120, 700);
    page->displaySession(rig.session());
    // The left column is 264 px wide throughout; where two buttons share a row they fill it
    // together, as in 186 + 6 + 72. The graph side starts at 330 and keeps 12 px free at the right
    // and bottom: 330 + 778 = 1108 and 140 + 548 = 688.
    expectPlaced(*page, {
                            { "titleLabel", { 18, 18, 264, 42 } },
                            { "countsLabel", { 18, 60, 264, 64 } },
                            { "takeCombo", { 18, 124, 264, 40 } },
                            { "includeToggle", { 18, 176, 264, 32 } },
                            { "detailsEditor", { 18, 220, 264, 212 } },
                            { "verifyButton", { 18, 444, 264, 34 } },
                            { "previewAverageButton", { 18, 486, 264, 38 } },
                            { "saveAverageButton", { 18, 534, 264, 38 } },
                            { "openAverageButton", { 18, 582, 264, 38 } },
                            { "useAverageButton", { 18, 630, 186, 38 } },
                            { "cancelButton", { 210, 630, 72, 38 } },
                            { "graphCombo", { 330, 12, 642, 32 } },
                            { "showDetailsButton", { 980, 12, 128, 32 } },
                            { "headingLabel", { 330, 56, 778, 30 } },
                            { "bodyEditor", { 330, 86, 778, 48 } },
                            { "graph", { 330, 140, 778, 548 } },
                        });
    expectHidden(*page, { "guideRail", "detailsViewport", "receiptsEditor", "clearReceiptsButton", "viewMenuButton",
                          "smoothingMenuButton", "takeList", "sortCombo", "measureButton", "linkToggle" });
    EXPECT_EQ(labelText(*page, "titleLabel"), "Measurement takes");

    click(*page, "showDetailsButton");
    EXPECT_EQ(child<juce::Button>(*page, "showDetailsButton").getButtonText(), "Hide details");
    // The details take their room from their neighbours. The graph gives up 120 px of height to
    // the receipts, from 548 to 428, and the graph menu gives up 148 px of width to the clear
    // button and its gap, from 642 to 494.
    expectPlaced(*page, {
                            { "clearReceiptsButton", { 832, 12, 140, 32 } },
                            { "graphCombo", { 330, 12, 494, 32 } },
                            { "receiptsEditor", { 330, 568, 778, 120 } },
                            { "graph", { 330, 140, 778, 428 } },
                        });

    // Hosted, the column holds Update EQ and its companions instead.
    page = std::make_unique<TakeReview>(std::filesystem::path(), ReviewExecutor::Hooks {},
                                        [](const core::CaptureAggregate&) {}, std::string(), nullptr, false);
    page->setSize(1120, 700);
    // No session is displayed on this page, so these positions must not depend on takes being
    // loaded.
    expectPlaced(*page, {
                            { "includeToggle", { 18, 176, 264, 32 } },
                            { "useAverageButton", { 18, 220, 264, 42 } },
                            { "previewAverageButton", { 18, 270, 264, 34 } },
                            { "openAverageButton", { 18, 312, 264, 34 } },
                            { "verifyButton", { 18, 354, 180, 32 } },
                            { "cancelButton", { 206, 354, 76, 32 } },
                            { "detailsEditor", { 18, 398, 264, 272 } },
                        });
    // Saving is offered as a button of its own only in the form without the callback.
    expectHidden(*page, { "saveAverageButton" });
    EXPECT_EQ(child<juce::Button>(*page, "previewAverageButton").getButtonText(), "Preview only");
}

TEST(TakeReviewWindow, TheLauncherOpensAResizableWindowThatOwnsThePage)
{
    juce::Component parent;
    parent.setSize(1440, 680);
    showTakeReview(parent, {}, nullptr, std::string(), nullptr);
    juce::DialogWindow* window = nullptr;
    // The launcher's result is not used here, so the window is looked for by its title among all
    // top-level windows, again and again until it turns up.
    ASSERT_TRUE(waitUntil([&] {
        for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
            if (auto* w = dynamic_cast<juce::DialogWindow*>(juce::TopLevelWindow::getTopLevelWindow(i)))
                if (w->getName() == "Measurement takes")
                    window = w;
        return window != nullptr;
    }));
    // The page has to be the window's content component itself, not a child of some wrapper, or
    // the cast gives null and the test stops.
    auto* page = dynamic_cast<TakeReview*>(window->getContentComponent());
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(window->isResizable());
    EXPECT_TRUE(window->isUsingNativeTitleBar());
    // The user can resize the window between these limits; the 1120 by 700 used for the window
    // form lies within them.
    EXPECT_EQ(window->getConstrainer()->getMinimumWidth(), 960);
    EXPECT_EQ(window->getConstrainer()->getMinimumHeight(), 620);
    EXPECT_EQ(window->getConstrainer()->getMaximumWidth(), 2200);
    EXPECT_EQ(window->getConstrainer()->getMaximumHeight(), 1600);
    EXPECT_EQ(window->getBackgroundColour(), juce::Colour(0xff16191d));
    // Without a project folder nothing is checked: the page is ready at once.
    EXPECT_TRUE(page->sessionDisplayed());
    EXPECT_FALSE(page->jobRunning());
    EXPECT_EQ(labelText(*page, "titleLabel"), "Measurement takes");
    // The page belongs to the window and goes with it. A window left open would also be found by
    // any later search for the same title.
    delete window;
}

// Fills both forms with chosen takes and renders them. Only the existence of the image files is
// checked, so a change in looks does not fail the test; the pictures are there to be looked at.
TEST_F(IntegratedPage, PicturesOfBothForms)
{
    open();
    use("left-attempt-1");
    use("left-attempt-2");
    use("right-attempt-1");
    use("right-attempt-2");
    // A fixed answer replaces the prompt before the row menu is used, so that no dialog opens and
    // waits for a user.
    page->renamePrompt_ = [](const juce::String&) { return juce::String("Reseated, tighter pads"); };
    page->rowMenuResult(1, "right-attempt-2");
    click(*page, "previewAverageButton");
    // The average comes from the worker, so the picture has to wait until the page is no longer
    // busy or it would show the preparing state.
    ASSERT_TRUE(waitFor(*page, [&] { return !access().busy(); }));
    page->setSize(1440, 680);
    const auto integrated = screenshot(*page, "takereview-integrated-1440");
    EXPECT_TRUE(std::filesystem::exists(integrated));

    page = std::make_unique<TakeReview>(std::filesystem::path(), ReviewExecutor::Hooks {}, nullptr, std::string(),
                                        nullptr, false);
    // The window form is a new page that shares only the rig's session with the first, so the
    // choices made above are gone and takes are chosen again.
    page->setSize(1120, 700);
    page->displaySession(rig.session());
    page->toggleUse(0);
    page->toggleUse(1);
    // The synchronous notification runs the page's change handler before the call returns, so the
    // picture already shows the newly selected take.
    child<juce::ComboBox>(*page, "takeCombo").setSelectedId(2, juce::sendNotificationSync);
    EXPECT_TRUE(std::filesystem::exists(screenshot(*page, "takereview-window")));
}

} // namespace
} // namespace velmora::app::testing
