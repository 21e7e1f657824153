#include "app/workflow/CaptureSetup.h"

#include "app/window/ColumnGrid.h"

namespace velmora::app
{

CaptureSetup::CaptureSetup()
{
    setLookAndFeel(&lookAndFeel_);
    viewport_.setViewedComponent(&content_, false);
    viewport_.setScrollBarsShown(true, false, false, false);
    viewport_.setScrollBarThickness(6);
    content_.addAndMakeVisible(continueButton_);
    addAndMakeVisible(guideRail_);
    addAndMakeVisible(viewport_);
}

CaptureSetup::~CaptureSetup()
{
    setLookAndFeel(nullptr);
    viewport_.setViewedComponent(nullptr, false);
}

void CaptureSetup::paint(juce::Graphics& g)
{
    const int left = columns::leftWidth(getWidth());
    g.fillAll(juce::Colour(0xff0d1116));
    g.setColour(juce::Colour(0xff11151a));
    g.fillRect(0, 0, left, getHeight());
    // The header's page glyph, where the second tile of the grid would hold its icon.
    const auto grid = columns::TileGrid::forWidth(left);
    const float e = static_cast<float>(std::min(std::max(grid.tileWidth - 10, 0), 68));
    const float x = static_cast<float>(grid.left + grid.tileWidth + 8) + (static_cast<float>(grid.tileWidth) - e) / 2.0f + 16.0f;
    const float y = 33.0f + (71.0f - e) / 2.0f;
    drawSheetPageGlyph(g, SheetGlyph::headphones, { x, y, 36.0f, 36.0f });
}

void CaptureSetup::resized()
{
    const int width = getWidth();
    const int height = getHeight();
    const int right = std::min(width, columns::rightWidth(width));
    guideRail_.setBounds(width - right, 0, right, height);

    const int left = columns::leftWidth(width);
    viewport_.setBounds(0, 146, left, height - 146);
    content_.setSize(left, columns::TileGrid::tileHeight);
    const auto grid = columns::TileGrid::forWidth(left);
    continueButton_.setBounds(grid.left, 0, grid.tileWidth, columns::TileGrid::tileHeight);
}

} // namespace velmora::app
