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

    void paint(juce::Graphics& g) override;
    void resized() override;

private:
    SheetIconButton continueButton_ { "Continue", SheetGlyph::measure };
    UiLookAndFeel lookAndFeel_;
    GuideRail guideRail_;
    juce::Component content_;
    juce::Viewport viewport_;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CaptureSetup)
};

} // namespace velmora::app
