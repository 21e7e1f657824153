/*
 * Paints the button as left-aligned white text, blue while hovered or pressed, with a thin rounded
 * frame on keyboard focus; a transparent button skips all of it, the frame included.
 */
#include "app/window/GraphMenuButton.h"

namespace velmora::app
{

GraphMenuButton::~GraphMenuButton() = default;

void GraphMenuButton::paintButton(juce::Graphics& g, bool highlighted, bool down)
{
    if (transparent)
        return;
    g.setColour(highlighted || down ? juce::Colour(0xff8fc6ff) : juce::Colour(0xffffffff));
    g.setFont(16.5f);
    // Clamped so a button narrower than the margins gets zero width, not negative.
    g.drawText(getButtonText(), juce::Rectangle<int>(5, 0, juce::jmax(getWidth() - 10, 0), getHeight()),
               juce::Justification::centredLeft, true);
    if (hasKeyboardFocus(true))
    {
        g.setColour(juce::Colour(0xff568fc5));
        g.drawRoundedRectangle(juce::Rectangle<float>(1.0f, 1.0f, static_cast<float>(juce::jmax(getWidth() - 2, 0)),
                                                      static_cast<float>(juce::jmax(getHeight() - 2, 0))),
                               3.0f, 1.0f);
    }
}

} // namespace velmora::app
