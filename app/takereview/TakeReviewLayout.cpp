// Where the take review's controls go in its two forms, how the page and its
// small nested widgets paint, and the take list's list-box model.
#include "app/takereview/TakeReview.h"

#include "app/takereview/TakeIndex.h"
#include "app/takereview/TakeReviewLayout.h"
#include "app/takereview/TakeReviewSupport.h"

#include <algorithm>
#include <cmath>

namespace velmora::app
{

namespace takereviewlayout
{

namespace
{

// The single-precision product rounded to the nearest integer, halves to the
// even neighbour, as the main window sizes its columns.
int roundedShare(float share, int width)
{
    return static_cast<int>(std::nearbyint(share * static_cast<float>(width)));
}

} // namespace

// At width 1200 the shares are 264 and 270, which leaves 666 for the centre. At 1000 they would be
// 220 and 225, so the lower limits 252 and 254 apply and the centre gets 494.
Columns columns(int width)
{
    Columns c;
    c.leftWidth = std::clamp(roundedShare(0.22f, width), 252, 284);
    c.rightWidth = std::clamp(roundedShare(0.225f, width), 254, 292);
    // The left column is served first, then the right, then the centre, so the three add up to the
    // width. At width 400 the left takes 252, the right gets the remaining 148 and the centre 0.
    c.left = std::min(width, c.leftWidth);
    c.right = std::min(width - c.left, c.rightWidth);
    c.centre = width - c.left - c.right;
    return c;
}

// For a left column of 264: (264 - 14) / 2 - 68 = 57, times 0.67 rounds to 38, so the pair spans 2
// x 38 + 128 = 204. Without the 8 pixel gap each tile is 98 wide, and x is (264 - 196 - 14) / 2 =
// 27.
Tiles tiles(int leftWidth)
{
    const long s = std::lround(std::max(0.0, (leftWidth - 14) * 0.5 - 68.0) * 0.67);
    // Below 18 the pair stops shrinking with the column. From there only the cap of leftWidth - 22
    // narrows it: a width of 100 gives a pair of 78 and tiles of 35.
    const int k = std::max(static_cast<int>(s), 18);
    const int t = std::min(2 * k + 128, leftWidth - 22);
    Tiles tiles;
    tiles.width = std::max((t - 8) / 2, 1);
    // The 14 is the 8 between the tiles plus the 6 by which layoutPage makes the scrolled content
    // narrower than the column, so the pair is centred in that content.
    tiles.x = (leftWidth - 2 * tiles.width - 14) / 2;
    return tiles;
}

} // namespace takereviewlayout

void TakeReview::resized()
{
    // integrated_ chooses between the page inside the main window and the separate window form.
    // Visibility is set here first and the layout method runs after it, so what the layout sets
    // for the same control wins.
    const bool page = integrated_;
    for (auto* c : std::initializer_list<juce::Component*> {
             &sweepLevelLabel_, &sweepSlider_, &sweepMinLabel_, &sweepMaxLabel_, &deleteTakeButton_,
             &undoDeleteButton_, &viewMenuButton_, &smoothingMenuButton_, &guideRail_ })
        c->setVisible(page);
    graphCombo_.setVisible(!page);
    linkToggle_.setVisible(page && measurementLinkChanged_ != nullptr);
    measureButton_.setVisible(page && requestMeasurement_ != nullptr);
    measureRightButton_.setVisible(page && requestMeasurement_ != nullptr);
    if (page)
        layoutPage();
    else
        layoutWindow();
}

void TakeReview::layoutPage()
{
    const auto bounds = getLocalBounds();
    const int x = bounds.getX(), y = bounds.getY(), width = bounds.getWidth(), height = bounds.getHeight();
    const auto col = takereviewlayout::columns(width);
    // The nominal width is used for the left column's contents, so on a page narrower than 252
    // they run past the edge and are not squeezed.
    const int lw = col.leftWidth;

    guideRail_.setBounds(x + width - col.right, y, col.right, height);
    for (auto* c : std::initializer_list<juce::Component*> {
             &titleLabel_, &countsLabel_, &headingLabel_, &bodyEditor_, &showDetailsButton_, &detailsEditor_,
             &receiptsEditor_, &clearReceiptsButton_, &takeList_, &verifyButton_, &cancelButton_,
             &openAverageButton_, &saveAverageButton_, &takeCombo_, &includeToggle_, &previewAverageButton_,
             &deleteTakeButton_, &undoDeleteButton_, &earsMenuButton_ })
        c->setVisible(false);
    detailsViewport_.setVisible(true);
    detailsViewport_.setBounds(0, 140, lw, height - 140);

    const auto tile = takereviewlayout::tiles(lw);
    // These controls move into the scrolled content, so the bounds given to them below count from
    // its top left corner and not from the page's.
    for (auto* c : std::initializer_list<juce::Component*> { &measureButton_, &measureRightButton_,
                                                             &useAverageButton_, &undoEditButton_, &linkToggle_,
                                                             &leftViewport_, &rightViewport_, &leftHeading_,
                                                             &rightHeading_ })
        detailsContent_.addAndMakeVisible(c);
    for (auto* c : std::initializer_list<juce::Component*> { &sortCombo_, &deleteButton_, &renameButton_,
                                                             &undoButton_, &recordingDetailsButton_,
                                                             &takesMenuButton_ })
        c->setVisible(false);
    // Two rows of tiles: the first covers 0 to 120, the second 134 to 254. In a column of 264 the
    // left tile spans 27 to 125 and the right one 133 to 231.
    measureButton_.setBounds(tile.x, 0, tile.width, 120);
    measureRightButton_.setBounds(tile.x + tile.width + 8, 0, tile.width, 120);
    useAverageButton_.setBounds(tile.x, 134, tile.width, 120);
    undoEditButton_.setBounds(tile.x + tile.width + 8, 134, tile.width, 120);
    // Centred over the gap between the two measure tiles: at 264 it spans 113 to 145, and the
    // gap's middle is at 129.
    linkToggle_.setBounds((lw - 6) / 2 - 16, 24, 32, 32);
    updateMeasureTiles();
    useAverageButton_.setButtonText("Update EQ");

    for (auto* c : std::initializer_list<juce::Component*> { &sweepLevelLabel_, &sweepSlider_, &sweepMinLabel_,
                                                             &sweepMaxLabel_ })
        detailsContent_.addAndMakeVisible(c);
    sweepLevelLabel_.setBounds(10, 260, lw - 28, 20);
    sweepSlider_.setBounds(10, 280, lw - 28, 26);
    sweepMinLabel_.setBounds(10, 304, 44, 16);
    sweepMaxLabel_.setBounds(lw - 156, 304, 52, 16);

    // Each ear's list gets half of what remains after the margins. At 264 that is 118, so the
    // lists span 10 to 128 and 136 to 254.
    const int half = (lw - 28) / 2;
    leftHeading_.setBounds(10, 330, half - 5, 24);
    rightHeading_.setBounds(half + 18, 330, half - 5, 24);

    const int leftContent = leftRoster_.contentHeight();
    const int rightContent = rightRoster_.contentHeight();
    // Both lists share one viewport height, set by the longer list and capped at 150 plus 30. With
    // contents of 400 and 90 both viewports are 180 high and only the first one scrolls.
    const int shown = std::min(std::max(leftContent, rightContent), 150);
    const int viewportHeight = shown + 30;
    leftViewport_.setBounds(10, 356, half, viewportHeight);
    rightViewport_.setBounds(half + 18, 356, half, viewportHeight);
    // A roster is at least as tall as its viewport, so a short or empty list still fills the
    // visible area.
    leftRoster_.setSize(half - 5, std::max(viewportHeight, leftContent));
    rightRoster_.setSize(half - 5, std::max(viewportHeight, rightContent));
    // The viewports end at 356 + shown + 30, which is shown + 386, so 8 pixels stay free below
    // them.
    detailsContent_.setSize(lw - 6, shown + 394);

    graph_->setBounds(x + col.left, y, col.centre, height);

    const auto plot = graphinteraction::plotBox(col.centre, height);
    // The menu buttons sit above the plot, and 24 pixels higher when it is narrower than 480.
    const int menuY = y + static_cast<int>(plot.y) - (plot.width < 480.0 ? 64 : 40);
    // The plot box is relative to the graph, so the graph's own left edge is added. The view
    // button ends at the plot's right edge, with the smoothing button directly to its left.
    viewMenuButton_.setBounds(x + col.left + static_cast<int>(plot.x + plot.width) - 88, menuY, 88, 18);
    smoothingMenuButton_.setBounds(viewMenuButton_.getX() - 110, menuY, 110, 18);
    // The buttons are placed within the graph's column, so they are raised to keep the graph from
    // covering them.
    viewMenuButton_.toFront(false);
    smoothingMenuButton_.toFront(false);
}

// Each removeFrom call cuts a strip off the rectangle it is called on, so the order of the
// statements is the order on screen and moving one shifts everything after it.
void TakeReview::layoutWindow()
{
    const auto bounds = getLocalBounds();
    const int width = bounds.getWidth(), height = bounds.getHeight();
    detailsViewport_.setVisible(false);

    auto column = juce::Rectangle<int>(bounds.getX() + 18, bounds.getY() + 18, std::max(std::min(width, 300) - 36, 0),
                                       std::max(height - 36, 0));
    titleLabel_.setBounds(column.removeFromTop(42));
    countsLabel_.setBounds(column.removeFromTop(64));
    takeCombo_.setBounds(column.removeFromTop(40));
    column.removeFromTop(12);
    includeToggle_.setBounds(column.removeFromTop(32));

    // With a host that takes averages the buttons follow on from the top. Otherwise they form a
    // block at the bottom, whose rows and gaps use 224 of its 238 pixels.
    if (useAverage_)
    {
        column.removeFromTop(12);
        useAverageButton_.setBounds(column.removeFromTop(42));
        column.removeFromTop(8);
        previewAverageButton_.setBounds(column.removeFromTop(34));
        column.removeFromTop(8);
        openAverageButton_.setBounds(column.removeFromTop(34));
        column.removeFromTop(8);
        auto row = column.removeFromTop(32);
        cancelButton_.setBounds(row.removeFromRight(76));
        row.removeFromRight(8);
        verifyButton_.setBounds(row);
    }
    else
    {
        auto block = column.removeFromBottom(238);
        verifyButton_.setBounds(block.removeFromTop(34));
        block.removeFromTop(8);
        previewAverageButton_.setBounds(block.removeFromTop(38));
        block.removeFromTop(10);
        saveAverageButton_.setBounds(block.removeFromTop(38));
        block.removeFromTop(10);
        openAverageButton_.setBounds(block.removeFromTop(38));
        block.removeFromTop(10);
        auto row = block.removeFromTop(38);
        cancelButton_.setBounds(row.removeFromRight(72));
        row.removeFromRight(6);
        useAverageButton_.setBounds(row);
    }
    column.removeFromTop(12);
    column.removeFromBottom(12);
    // The details text gets whatever height the buttons leave, in both arrangements.
    detailsEditor_.setBounds(column);

    // The graph side starts 30 pixels right of the 300 wide panel that paint fills, and keeps 12
    // on the right: a width of 1000 gives 658, ending at 988.
    auto area = juce::Rectangle<int>(bounds.getX() + 330, bounds.getY() + 12, std::max(width - 342, 0),
                                     std::max(height - 24, 0));
    auto top = area.removeFromTop(32);
    showDetailsButton_.setBounds(top.removeFromRight(128));
    top.removeFromRight(8);
    if (detailsShown_)
    {
        clearReceiptsButton_.setBounds(top.removeFromRight(140));
        top.removeFromRight(8);
    }
    graphCombo_.setBounds(top);
    area.removeFromTop(12);
    headingLabel_.setBounds(area.removeFromTop(30));
    bodyEditor_.setBounds(area.removeFromTop(48));
    area.removeFromTop(6);
    // Taken from the bottom before the graph is placed, so the graph gives up the height when the
    // details are shown.
    if (detailsShown_)
        receiptsEditor_.setBounds(area.removeFromBottom(120));
    graph_->setBounds(area);
}

void TakeReview::paint(juce::Graphics& g)
{
    const int width = getWidth(), height = getHeight();
    g.fillAll(juce::Colour(0xff16191d));
    const auto col = takereviewlayout::columns(width);
    g.setColour(juce::Colour(0xff10151b));
    // The filled strips must match the layouts: leftWidth as in layoutPage, 300 as in
    // layoutWindow.
    g.fillRect(0, 0, integrated_ ? col.leftWidth : 300, height);
    if (integrated_)
        g.fillRect(width - col.rightWidth, 0, col.rightWidth, height);
}

// ---- The take list ------------------------------------------------------------------

int TakeReview::getNumRows()
{
    return static_cast<int>(rowTakes_.size());
}

void TakeReview::paintListBoxItem(int row, juce::Graphics& g, int width, int height, bool selected)
{
    // A JUCE list box may ask to paint row numbers past the end of the list.
    if (row < 0 || static_cast<std::size_t>(row) >= rowTakes_.size())
        return;
    const int index = rowTakes_[static_cast<std::size_t>(row)];
    // A row holds an index into takes_, so that index needs its own range check before use.
    if (!takereview::inRange(std::span<const core::CaptureRecord>(takes_), index))
        return;
    const auto& take = takes_[static_cast<std::size_t>(index)];
    const bool right = static_cast<int>(take.side) != 0;
    const auto suffix = roster_.isIncluded(take.capture_id) ? juce::String("   Included") : juce::String();
    if (selected)
    {
        g.setColour(juce::Colour(0xff263748));
        g.fillRoundedRectangle(2.0f, 1.0f, static_cast<float>(width - 4), static_cast<float>(height - 2), 5.0f);
    }
    g.setFont(juce::Font(15.6f));
    g.setColour(juce::Colour(right ? 0xffff5555 : 0xffffffff));
    g.drawText(juce::String(right ? "Right" : "Left") + juce::String::fromUTF8(" \u00b7 ")
                   + juce::String(static_cast<juce::uint64>(take.attempt_index)) + suffix,
               10, 3, width - 20, 22, juce::Justification::centredLeft, true);
    // resolutions_ runs parallel to takes_. Until an inventory has loaded, its entries say nothing
    // about eligibility and the row reads "Checking".
    const char* availability = "Checking";
    if (loaded_ && static_cast<std::size_t>(index) < resolutions_.size())
        availability = resolutions_[static_cast<std::size_t>(index)].qualified ? "Eligible" : "Unavailable";
    g.setFont(juce::Font(12.0f));
    g.setColour(juce::Colour(0xffaebbc6));
    g.drawText(availability, 10, 25, width - 20, 17, juce::Justification::centredLeft, true);
}

void TakeReview::selectedRowsChanged(int lastRowSelected)
{
    // The page form does not select through this list, and updatingSelection_ marks changes that
    // must not be fed back to the combo.
    if (integrated_ || updatingSelection_)
        return;
    const bool inside = lastRowSelected >= 0 && static_cast<std::size_t>(lastRowSelected) < rowTakes_.size();
    // Combo ids are take index + 1, because 0 means no selection in a JUCE combo box: index 3 is
    // id 4. The synchronous notification lets the combo's own handler carry out the selection.
    takeCombo_.setSelectedId(inside ? rowTakes_[static_cast<std::size_t>(lastRowSelected)] + 1 : 0,
                             juce::sendNotificationSync);
}

// ---- Nested widgets -----------------------------------------------------------------

void TakeReview::RosterHeading::paint(juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    // The label's text serves as the mode and is not drawn as it stands: its start picks the side,
    // and "Delete" anywhere in it replaces the two column titles.
    const auto mode = getText();
    g.setFont(juce::Font(12.0f));
    g.setColour(juce::Colour(0xffedf2f6));
    g.drawText(mode.startsWith("Left") ? "Left" : "Right", 4, 0, 40, h, juce::Justification::centredLeft, true);
    if (mode.contains("Delete"))
    {
        g.drawText("Delete", w - 39, 0, 39, h, juce::Justification::centred, true);
        return;
    }
    // The titles are measured from the right edge, 27 pixels each: w - 56 to w - 29, then w - 29
    // to w - 2.
    g.drawText("Show", w - 56, 0, 27, h, juce::Justification::centred, true);
    g.drawText("Use", w - 29, 0, 27, h, juce::Justification::centred, true);
}

void TakeReview::ViewButton::paintButton(juce::Graphics& g, bool highlighted, bool down)
{
    g.setFont(juce::Font(16.5f));
    g.setColour(juce::Colour(highlighted || down ? 0xff8fc6ff : 0xffffffff));
    g.drawText(getButtonText(), getLocalBounds(), juce::Justification::centredLeft, true);
}

void TakeReview::LinkButton::paintButton(juce::Graphics& g, bool highlighted, bool)
{
    const auto b = getLocalBounds().toFloat();
    const float cx = b.getCentreX(), cy = b.getCentreY();
    if (highlighted)
    {
        g.setColour(juce::Colour(0x28306ec1));
        g.fillRoundedRectangle(b, 6.0f);
    }
    const bool on = getToggleState();
    g.setColour(juce::Colour(on ? 0xff438bce : 0xffaebbc6).withAlpha(isEnabled() ? 1.0f : 0.28f));
    // Two outlines 14 wide and 8 apart overlap by 6 around the centre, which makes them look like
    // chain links.
    g.drawRoundedRectangle(cx - 11.0f, cy - 5.0f, 14.0f, 10.0f, 5.0f, 1.8f);
    g.drawRoundedRectangle(cx - 3.0f, cy - 5.0f, 14.0f, 10.0f, 5.0f, 1.8f);
    // When off, a dark stroke across the overlap breaks the chain, so it has to be drawn after the
    // outlines.
    if (!on)
    {
        g.setColour(juce::Colour(0xff11151a));
        g.drawLine(cx - 1.0f, cy - 7.0f, cx + 1.0f, cy + 7.0f, 3.0f);
    }
}

} // namespace velmora::app
