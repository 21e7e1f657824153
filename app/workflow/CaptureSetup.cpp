/*
 * Fills a sheet with one button in a left column and a guide rail on the right, and reuses both
 * for each new prompt. A prompt stores its texts, rewires the button, gives the rail a fresh
 * presentation and lays the sheet out again. Painting and layout take their columns from the same
 * width helpers, so the dark band and the button's column stay aligned.
 */
#include "app/workflow/CaptureSetup.h"

#include "app/window/ColumnGrid.h"

namespace velmora::app
{

CaptureSetup::CaptureSetup()
{
    setLookAndFeel(&lookAndFeel_);
    // The viewport must not own content_: it is a member, and a viewport that deleted it would
    // free it a second time.
    viewport_.setViewedComponent(&content_, false);
    viewport_.setScrollBarsShown(true, false, false, false);
    viewport_.setScrollBarThickness(6);
    content_.addAndMakeVisible(continueButton_);
    continueButton_.setComponentID("continue");
    addAndMakeVisible(guideRail_);
    addAndMakeVisible(viewport_);
}

CaptureSetup::~CaptureSetup()
{
    // The Component base outlives lookAndFeel_, so the pointer to it is dropped before the members
    // go.
    setLookAndFeel(nullptr);
    viewport_.setViewedComponent(nullptr, false);
}

void CaptureSetup::prompt(const juce::String& title, const juce::String& message, const juce::String& buttonText,
                          std::function<void()> onContinue)
{
    title_ = title;
    message_ = message;
    continueButton_.setEnabled(true);
    continueButton_.setButtonText(buttonText);
    continueButton_.onClick = std::move(onContinue);

    guidepresentation::GuidePresentation presentation;
    presentation.currentStep = 0;
    presentation.showStepProgress = false;
    presentation.kicker = "MEASUREMENTS";
    presentation.headline = title.toStdString();
    presentation.body = message.toStdString();
    guideRail_.setPresentation(std::move(presentation));
    resized();
}

void CaptureSetup::setLatestStatus(const juce::String& text)
{
    guideRail_.setLatestStatus(text);
}

void CaptureSetup::setNotice(const juce::String& text)
{
    guideRail_.setNotice(text);
}

void CaptureSetup::paint(juce::Graphics& g)
{
    const int width = getWidth();
    const int left = columns::leftWidth(width);
    const int right = columns::rightWidth(width);
    g.fillAll(juce::Colour(0xff16191d));
    g.setColour(juce::Colour(0xff11151a));
    g.fillRect(0, 0, left, getHeight());
    // Centres the 140-pixel glyph between the columns: at width 1200 with columns of 300 and 360,
    // x = 300 + 270 - 70 = 500.
    const float x = static_cast<float>(left) + static_cast<float>(width - left - right) / 2.0f - 70.0f;
    const float y = static_cast<float>(getHeight() / 2) - 70.0f;
    drawSheetPageGlyph(g, SheetGlyph::headphones, { x, y, 140.0f, 140.0f });
}

void CaptureSetup::resized()
{
    const int width = getWidth();
    const int height = getHeight();
    // A sheet narrower than the rail's column would otherwise place the rail at a negative x.
    const int right = std::min(width, columns::rightWidth(width));
    guideRail_.setBounds(width - right, 0, right, height);

    const int left = columns::leftWidth(width);
    viewport_.setBounds(0, 146, left, height - 146);
    content_.setSize(left, columns::TileGrid::tileHeight);
    const auto grid = columns::TileGrid::forWidth(left);
    continueButton_.setBounds(grid.left, 0, grid.tileWidth, columns::TileGrid::tileHeight);
}

} // namespace velmora::app
