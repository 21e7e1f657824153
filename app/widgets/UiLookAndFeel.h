#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace velmora::app
{

// The application's look: plain text buttons become flat text links, and
// alert windows, popup menus and combo-box popups get fonts a fifth larger.
// Everything else is LookAndFeel_V4's dark scheme, unchanged. Each top-level
// component owns one and installs it on itself.
class UiLookAndFeel : public juce::LookAndFeel_V4
{
public:
    UiLookAndFeel() = default;
    ~UiLookAndFeel() override = default;

    void drawButtonBackground(juce::Graphics&, juce::Button&, const juce::Colour& background, bool highlighted,
                              bool down) override;
    juce::Font getTextButtonFont(juce::TextButton&, int buttonHeight) override;
    void drawButtonText(juce::Graphics&, juce::TextButton&, bool highlighted, bool down) override;
    int getAlertWindowButtonHeight() override;
    juce::Font getAlertWindowTitleFont() override;
    juce::Font getAlertWindowMessageFont() override;
    juce::Font getAlertWindowFont() override;
    juce::Font getPopupMenuFont() override;
    juce::PopupMenu::Options getOptionsForComboBoxPopupMenu(juce::ComboBox&, juce::Label&) override;
};

} // namespace velmora::app
