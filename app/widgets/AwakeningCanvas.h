#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace velmora::app
{

namespace awakening
{
// The part of a logo the backdrop shows: for a picture of the logo's own
// proportions (3002 x 1884, within 0.02) the region around the artwork,
// clipped to the image; otherwise, or when that is empty, the whole image.
juce::Rectangle<int> logoRegion(int width, int height);

// The backdrop of a canvas with these bounds at a glow level and ring phase,
// every layer painted afresh: black, glow, rings, centre dot, logo, vignette.
void paintBackdrop(juce::Graphics& g, juce::Rectangle<int> bounds, float blend, double phase, const juce::Image& logo);

// The part of the backdrop that the ring phase moves while the glow holds
// still: the outer ring, the centre dot and the logo at its largest, with
// room for their antialiasing. Nothing outside it changes with the phase.
juce::Rectangle<int> animatedArea(juce::Rectangle<int> bounds, bool hasLogo);
} // namespace awakening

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

    void setLogoImage(juce::Image image);
    void setState(AwakeningState newState);
    void setGuidance(const juce::String& title, const juce::String& text, bool attention);

    static float blendTargetFor(AwakeningState state);

private:
    void timerCallback() override;
    void refreshLayers();

    juce::Label titleLabel;
    juce::TextEditor guidanceEditor;
    juce::Image logo;
    AwakeningState state;
    float blend = 0.0f;
    double phase = 0.0;
    double lastTick = 0.0;
    // The glow (over the black) and the vignette change only with the size
    // and the glow level; they are painted once into these and reused.
    juce::Image glowLayer;
    juce::Image vignetteLayer;
    float layersBlend = -1.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(AwakeningCanvas)
};

} // namespace velmora::app
