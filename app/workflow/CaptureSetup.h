#pragma once

#include "app/widgets/GuideRail.h"
#include "app/widgets/SheetControls.h"
#include "app/widgets/UiLookAndFeel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace velmora::app
{

// The small sheet that covers the main window when the measurement road needs
// the user to act first ("Before measuring"): its own guide rail beside one
// "Continue" tile in the left column.
class CaptureSetup : public juce::Component
{
public:
    CaptureSetup();
    ~CaptureSetup() override;

    void prompt(const juce::String& title, const juce::String& message, const juce::String& buttonText,
                std::function<void()> onContinue);
    // Shown in the guide rail's latest line, e.g. when the setup changed under the prompt.
    void setLatestStatus(const juce::String& text);
    // The window's notice, in that line's place until withdrawn (GuideRail::setNotice).
    void setNotice(const juce::String& text);

    // The prompt as it stands, for the window's state and its tests.
    const juce::String& title() const noexcept { return title_; }
    const juce::String& message() const noexcept { return message_; }
    SheetIconButton& continueButton() noexcept { return continueButton_; }

    void paint(juce::Graphics& g) override;
    void resized() override;

private:
    SheetIconButton continueButton_ { "Continue", SheetGlyph::measure };
    UiLookAndFeel lookAndFeel_;
    GuideRail guideRail_;
    juce::Component content_;
    juce::Viewport viewport_;
    juce::String title_;
    juce::String message_;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CaptureSetup)
};

} // namespace velmora::app
