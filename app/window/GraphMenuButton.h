#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace velmora::app
{

// One of the small text menus that sit on the response graph ("View ▾",
// "Smoothing ▾", and the transparent switch over the level axis title).
class GraphMenuButton : public juce::TextButton
{
public:
    using juce::TextButton::TextButton;
    ~GraphMenuButton() override;

    // When set the button paints nothing, but still takes clicks and shows its
    // tooltip and cursor.
    bool transparent = false;

    void paintButton(juce::Graphics& g, bool highlighted, bool down) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(GraphMenuButton)
};

} // namespace velmora::app
