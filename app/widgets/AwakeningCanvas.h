#pragma once

#include "app/widgets/AwakeningBackdrop.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace velmora::app
{

// How awake the start-up backdrop looks: the glow brightens as the user
// moves from resting through preparing to ready to measure.
enum class AwakeningState
{
    resting = 0,
    preparing = 1,
    ready = 2,
};

// The centre of the main window while there is nothing to plot: a slow blue
// glow with pulsing rings around the logo, and a title and guidance text.
class AwakeningCanvas : public juce::Component, private juce::Timer
{
public:
    AwakeningCanvas(juce::Image logo, AwakeningState state);
    ~AwakeningCanvas() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void visibilityChanged() override;

    void setLogoImage(juce::Image image);
    void setState(AwakeningState newState);
    void setGuidance(const juce::String& title, const juce::String& text, bool attention);

    static float blendTargetFor(AwakeningState state);

private:
    void timerCallback() override;
    void rest();

    juce::Label titleLabel;
    juce::TextEditor guidanceEditor;
    juce::Image logo;
    AwakeningState state;
    float blend = 0.0f;
    double phase = 0.0;
    double lastTick = 0.0;
    awakening::LayeredBackdrop layers;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(AwakeningCanvas)
};

} // namespace velmora::app
