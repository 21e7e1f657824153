// Layout and painting of the main component: dock or tool sheet on the left,
// guide rail on the right, response graph or start-up backdrop in the centre;
// the Measurements page covers everything but "Back" and the playback status.
#include "app/window/ColumnGrid.h"
#include "app/window/MainComponent.h"

namespace velmora::app
{

namespace
{

// Top of the scrolling tool sheet. The strip above it holds the "Back" tile and the page glyph,
// and stays put while the sheet scrolls.
constexpr int sheetTop = 146;

const juce::Colour windowBackground { 0xff0d1116 };
const juce::Colour leftColumnBackground { 0xff11151a };
const juce::Colour dividerColour { 0xff242b32 };
const juce::Colour pageGlyphColour { 0xff677580 };
const juce::Colour fadeChevronColour { 0xffaab9c6 };

// Where the page glyph sits: the icon of a tile in the second column of the
// header row (top 12), 16 pixels inside its icon square.
juce::Rectangle<float> pageGlyphBox(int columnWidth)
{
    // Uses the same grid as placeBackTile, so glyph and tile stay in one row for a given column
    // width; callers must pass the width the tile was placed with.
    const auto grid = columns::TileGrid::forWidth(columnWidth);
    // The icon square is the tile width less 10, held between 0 and 68. A tile 78 wide gives e =
    // 68 and y = 33 + 1.5 = 34.5; one 50 wide gives e = 40 and y = 48.5. The glyph box itself
    // stays 36 by 36 in both cases.
    const float e = static_cast<float>(std::min(std::max(grid.tileWidth - 10, 0), 68));
    const float x = static_cast<float>(grid.left + grid.tileWidth + 8)
                    + (static_cast<float>(grid.tileWidth) - e) / 2.0f + 16.0f;
    const float y = 33.0f + (71.0f - e) / 2.0f;
    return { x, y, 36.0f, 36.0f };
}

void placeBackTile(juce::Component& back, int columnWidth)
{
    const auto grid = columns::TileGrid::forWidth(columnWidth);
    back.setBounds(grid.left, 12, grid.tileWidth, columns::TileGrid::tileHeight);
}

// Brings the children to the front in this order, the last on top, leaving
// an order that is already so untouched: every change of order repaints, and
// the layout runs on every refresh.
void keepOnTop(juce::Component& parent, std::initializer_list<juce::Component*> top)
{
    // Index where the listed children must begin if they already are the topmost ones: with 12
    // children and 3 listed, slots 9 to 11 are compared. A negative index means the list is longer
    // than the child count, so the order cannot be in place.
    int index = parent.getNumChildComponents() - static_cast<int>(top.size());
    bool inPlace = index >= 0;
    for (auto* child : top)
        inPlace = inPlace && parent.getChildComponent(index++) == child;
    // Raising the children one after another leaves the last one on top. The false argument keeps
    // toFront from taking the keyboard focus.
    if (!inPlace)
        for (auto* child : top)
            child->toFront(false);
}

// A 36-pixel fade along one edge of the sheet with a chevron pointing past it.
void paintFade(juce::Graphics& g, juce::Rectangle<int> viewport, bool top)
{
    // The sign points from the edge into the sheet, so one set of formulas serves both ends. For a
    // bottom edge at 800 the fade runs from solid at 800 to clear at 764, and the chevron has its
    // arms at 785 and its tip at 791, pointing down.
    const float direction = top ? 1.0f : -1.0f;
    const float edge = static_cast<float>(top ? viewport.getY() : viewport.getBottom());
    const auto band = top ? viewport.withHeight(36) : viewport.withTop(viewport.getBottom() - 36);
    g.setGradientFill(juce::ColourGradient(leftColumnBackground, 0.0f, edge, leftColumnBackground.withAlpha(0.0f),
                                           0.0f, edge + 36.0f * direction, false));
    g.fillRect(band);

    const float cx = static_cast<float>(viewport.getX() + viewport.getWidth() / 2);
    const float b = edge + 12.0f * direction;
    juce::Path chevron;
    chevron.startNewSubPath(cx - 6.0f, b + 3.0f * direction);
    chevron.lineTo(cx, b - 3.0f * direction);
    chevron.lineTo(cx + 6.0f, b + 3.0f * direction);
    g.setColour(fadeChevronColour);
    g.strokePath(chevron, juce::PathStrokeType(1.8f));
}

} // namespace

void MainComponent::resized()
{
    const int width = getWidth();
    const int height = getHeight();
    playbackStatusLabel_.setBounds(width - 220, 3, 200, 20);
    // Also last in both keepOnTop lists below, so this call does not disturb the order they check.
    playbackStatusLabel_.toFront(false);

    const int left = columns::leftWidth(width);
    const int right = columns::rightWidth(width);
    // The left column takes its width first, the right one gets what is left, and the centre the
    // remainder. With a width of 300 and columns of 200 and 150, the right shrinks to 100 and the
    // centre to 0, so no width turns negative.
    const int usedLeft = std::min(width, left);
    const int usedRight = std::min(width - usedLeft, right);
    const juce::Rectangle<int> centre(usedLeft, 0, width - usedLeft - usedRight, height);

    guideRail_.setBounds(width - usedRight, 0, usedRight, height);
    toolDock_.setBounds(0, 0, usedLeft, height);

    // This branch returns early, so whatever it hides has to be shown again by the normal path
    // below, which sets the visibility of these children on each pass.
    if (measurementsPageOpen_)
    {
        for (auto* hidden : std::initializer_list<juce::Component*> { &toolDock_, &sheetViewport_, &guideRail_,
                                                                      &responseGraph_, &awakeningCanvas_,
                                                                      &viewMenuButton_, &smoothingMenuButton_,
                                                                      &levelMenuButton_ })
            hidden->setVisible(false);
        backButton_.setVisible(true);
        placeBackTile(backButton_, left);
        // Either page component may be null. When both exist, the capture setup is raised above
        // the take review, with the "Back" tile and the status label over both.
        if (takeReview_ != nullptr)
            takeReview_->setBounds(getLocalBounds());
        if (captureSetup_ != nullptr)
        {
            captureSetup_->setBounds(getLocalBounds());
            keepOnTop(*this, { captureSetup_.get(), &backButton_, &playbackStatusLabel_ });
        }
        else
        {
            keepOnTop(*this, { &backButton_, &playbackStatusLabel_ });
        }
        return;
    }

    const bool onSheet = page_ != uipresentation::Page::workspace;
    guideRail_.setVisible(true);
    toolDock_.setVisible(!onSheet);
    sheetViewport_.setVisible(onSheet);
    backButton_.setVisible(onSheet);
    // The header shows only the "Back" tile and the page glyph.
    sheetKickerLabel_.setVisible(false);
    sheetTitleLabel_.setVisible(false);
    sheetKickerLabel_.setBounds({});
    sheetTitleLabel_.setBounds({});
    if (!onSheet)
    {
        sheetViewport_.setBounds({});
        backButton_.setBounds({});
    }
    else
    {
        placeBackTile(backButton_, usedLeft);
        // paintPageGlyph reads the column width back from these bounds, so they must keep the
        // width given to placeBackTile. The height stops at 0 in windows shorter than the header.
        sheetViewport_.setBounds(0, sheetTop, usedLeft, std::max(height - sheetTop, 0));
        layoutToolSheet();
    }

    responseGraph_.setVisible(workspace_.graphShown);
    awakeningCanvas_.setVisible(!workspace_.graphShown);
    if (workspace_.graphShown)
    {
        layoutGraphControls(centre);
        awakeningCanvas_.setBounds({});
    }
    else
    {
        // An empty area makes layoutGraphControls hide the menu buttons and collapse the graph.
        layoutGraphControls({});
        awakeningCanvas_.setBounds(centre);
    }
}

void MainComponent::paint(juce::Graphics& g)
{
    const int width = getWidth();
    const int height = getHeight();
    const int left = columns::leftWidth(width);
    g.fillAll(windowBackground);
    g.setColour(leftColumnBackground);
    g.fillRect(0, 0, left, height);
    g.setColour(dividerColour);
    g.fillRect(left, 0, 1, height);
    g.fillRect(width - columns::rightWidth(width), 0, 1, height);
}

// Runs after the children have painted, which keeps the glyph and the fades visible above the
// sheet and the full-size Measurements components.
void MainComponent::paintOverChildren(juce::Graphics& g)
{
    paintPageGlyph(g);
    paintScrollFades(g);
}

void MainComponent::paintPageGlyph(juce::Graphics& g) const
{
    // Tested before page_, which keeps its own value while the Measurements page is open. The
    // width comes from the column grid, as for the "Back" tile there, because that layout path
    // does not update the sheet's bounds.
    if (measurementsPageOpen_)
    {
        drawPageGlyph(g, WorkspaceItem::measurements, pageGlyphBox(columns::leftWidth(getWidth())));
        return;
    }
    const int columnWidth = sheetViewport_.getWidth();
    switch (page_)
    {
    case uipresentation::Page::workspace:
        return;
    case uipresentation::Page::engineering:
        drawSheetPageGlyph(g, SheetGlyph::bulletList, pageGlyphBox(columnWidth));
        return;
    case uipresentation::Page::qmx:
        drawPageGlyph(g, WorkspaceItem::qmx, pageGlyphBox(columnWidth));
        return;
    case uipresentation::Page::review:
        drawPageGlyph(g, WorkspaceItem::eq, pageGlyphBox(columnWidth));
        return;
    case uipresentation::Page::listen:
        drawPageGlyph(g, WorkspaceItem::listen, pageGlyphBox(columnWidth));
        return;
    case uipresentation::Page::exportFiles:
        drawPageGlyph(g, WorkspaceItem::exportFiles, pageGlyphBox(columnWidth));
        return;
    case uipresentation::Page::audio:
        drawPageGlyph(g, WorkspaceItem::audio, pageGlyphBox(columnWidth));
        return;
    case uipresentation::Page::projects:
        drawPageGlyph(g, WorkspaceItem::profile, pageGlyphBox(columnWidth));
        return;
    }
}

void MainComponent::paintScrollFades(juce::Graphics& g) const
{
    if (!sheetViewport_.isVisible())
        return;
    const auto bounds = sheetViewport_.getBounds();
    const int scrolled = sheetViewport_.getViewPositionY();
    // The extra pixel drops the lower fade once at most one pixel is left to scroll: with content
    // 1000 high and a view of 400, it shows at 598 but not at 599.
    if (scrolled + sheetViewport_.getViewHeight() + 1 < sheetContent_.getHeight())
        paintFade(g, bounds, false);
    if (scrolled > 0)
        paintFade(g, bounds, true);
}

// Snapshot of the page and sheet state that paintPageGlyph and paintScrollFades depend on. If
// either starts to read further state, add it here, or a change in it will not trigger a repaint.
MainComponent::OwnPainting MainComponent::ownPainting() const
{
    return { page_,
             measurementsPageOpen_,
             sheetViewport_.isVisible(),
             sheetViewport_.getBounds(),
             sheetViewport_.getViewPositionY(),
             sheetViewport_.getViewHeight(),
             sheetContent_.getHeight() };
}

void MainComponent::repaintIfOwnPaintingChanged()
{
    const auto now = ownPainting();
    if (paintedOwn_ == now)
        return;
    paintedOwn_ = now;
    repaint();
}

void MainComponent::layoutGraphControls(juce::Rectangle<int> area)
{
    for (auto* editorControl : std::initializer_list<juce::Component*> { &editorModeCombo_, &editorDraftCombo_,
                                                                         &editorHintLabel_, &measuredViewButton_,
                                                                         &predictedViewButton_ })
        editorControl->setVisible(false);

    // Both sides must be positive, so a centre squeezed to zero width is treated like a hidden
    // graph.
    const bool visible = area.getWidth() > 0 && area.getHeight() > 0;
    viewMenuButton_.setVisible(visible);
    smoothingMenuButton_.setVisible(visible);
    levelMenuButton_.setVisible(visible);
    if (!visible)
    {
        responseGraph_.setBounds({});
        return;
    }

    responseGraph_.setBounds(area);
    const auto plot = graphinteraction::plotBox(area.getWidth(), area.getHeight());
    // The plot box is relative to the graph, hence the added area origin. The view menu ends flush
    // with the plot's right edge and the smoothing menu sits directly to its left: area x 300,
    // plot x 50 and plot width 600 put them at 862 and 752. Plots narrower than 480 get the row 64
    // pixels above their top instead of 40.
    const int menuX = area.getX() + static_cast<int>(plot.x + plot.width) - 88;
    const int menuY = area.getY() + static_cast<int>(plot.y) - (plot.width < 480.0 ? 64 : 40);
    viewMenuButton_.setBounds(menuX, menuY, 88, 18);
    smoothingMenuButton_.setBounds(menuX - 110, menuY, 110, 18);

    const bool axisSwitch = page_ != uipresentation::Page::review && graphViewCombo_.getSelectedId() == 1
                            && workflow_.session().measurement.normalization.valid;
    // Layout runs on every refresh, so the graph is repainted for this flag only when it flips.
    if (axisSwitch != responseGraph_.axisMenu)
    {
        responseGraph_.axisMenu = axisSwitch;
        responseGraph_.repaint();
    }
    levelMenuButton_.setBounds(area.getX() + 2, area.getY() + static_cast<int>(plot.y), 24,
                               static_cast<int>(plot.height));
    // Overrides the visibility set above: with a non-empty area, this button still appears only
    // while the axis switch applies.
    levelMenuButton_.setVisible(axisSwitch);
    levelMenuButton_.setEnabled(axisSwitch);
}

} // namespace velmora::app
