/*
 * Restyles text buttons and scales the stock fonts by asking the base class first and adjusting
 * what it returns. A button's place in the component tree decides its look: inside an alert window
 * the stock drawing runs, elsewhere a flat link is drawn. Background and text make that choice
 * separately with the same helper, so the two have to keep agreeing.
 */
#include "app/widgets/UiLookAndFeel.h"

#include <cmath>

namespace velmora::app
{
namespace
{

constexpr float scale = 1.2f;

const juce::Colour linkText(0xffc5cdd5);
const juce::Colour linkTextActive(0xff8fc6ff);

// Buttons inside alert windows keep the stock look; all others are links.
bool insideAlertWindow(const juce::Component& component)
{
    // Walks up the whole parent chain, so a button nested several levels deep in an alert is still
    // found. One without a parent counts as a link.
    for (auto* parent = component.getParentComponent(); parent != nullptr; parent = parent->getParentComponent())
        if (dynamic_cast<const juce::AlertWindow*>(parent) != nullptr)
            return true;
    return false;
}

juce::Font enlarged(juce::Font font)
{
    return font.withHeight(font.getHeight() * scale);
}

} // namespace

void UiLookAndFeel::drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour& background,
                                         bool highlighted, bool down)
{
    if (insideAlertWindow(button))
        juce::LookAndFeel_V4::drawButtonBackground(g, button, background, highlighted, down);
}

juce::Font UiLookAndFeel::getTextButtonFont(juce::TextButton& button, int buttonHeight)
{
    return enlarged(juce::LookAndFeel_V4::getTextButtonFont(button, buttonHeight));
}

void UiLookAndFeel::drawButtonText(juce::Graphics& g, juce::TextButton& button, bool highlighted, bool down)
{
    if (insideAlertWindow(button))
    {
        // The stock text drawing asks getTextButtonFont for its font, so alert buttons get the
        // enlarged one; links use the fixed size below.
        juce::LookAndFeel_V2::drawButtonText(g, button, highlighted, down);
        return;
    }
    const auto colour = (highlighted || down) ? linkTextActive : linkText;
    g.setColour(colour.withMultipliedAlpha(button.isEnabled() ? 1.0f : 0.4f));
    g.setFont(juce::Font(14.4f));
    g.drawText(button.getButtonText(), button.getLocalBounds(), juce::Justification::centredLeft, true);
    // The focus underline leaves one pixel free below it: at height 30 it fills row 28.
    if (button.hasKeyboardFocus(true))
        g.fillRect(0, button.getHeight() - 2, button.getWidth(), 1);
}

int UiLookAndFeel::getAlertWindowButtonHeight()
{
    return juce::roundToInt(float(juce::LookAndFeel_V4::getAlertWindowButtonHeight()) * scale);
}

juce::Font UiLookAndFeel::getAlertWindowTitleFont()
{
    return enlarged(juce::LookAndFeel_V4::getAlertWindowTitleFont());
}

juce::Font UiLookAndFeel::getAlertWindowMessageFont()
{
    return enlarged(juce::LookAndFeel_V4::getAlertWindowMessageFont());
}

juce::Font UiLookAndFeel::getAlertWindowFont()
{
    return enlarged(juce::LookAndFeel_V4::getAlertWindowFont());
}

juce::Font UiLookAndFeel::getPopupMenuFont()
{
    return enlarged(juce::LookAndFeel_V2::getPopupMenuFont());
}

juce::PopupMenu::Options UiLookAndFeel::getOptionsForComboBoxPopupMenu(juce::ComboBox& box, juce::Label& label)
{
    // Stock item drawing shrinks text taller than the row height divided by 1.3. A 20.4 font needs
    // 26.52, so rows become 27.
    const int rowHeight = int(std::ceil(1.3f * getPopupMenuFont().getHeight()));
    return juce::LookAndFeel_V2::getOptionsForComboBoxPopupMenu(box, label).withStandardItemHeight(rowHeight);
}

} // namespace velmora::app
