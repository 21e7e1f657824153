#pragma once
// Mouse events built as the framework builds them, sent to components by tests.

#include <juce_gui_basics/juce_gui_basics.h>

namespace velmora::test
{

// A mouse event at a position in `component`, as the framework would send it.
inline juce::MouseEvent mouseAt(juce::Component& component, float x, float y, juce::ModifierKeys mods = {},
                                int clicks = 1)
{
    const auto now = juce::Time::getCurrentTime();
    return { juce::Desktop::getInstance().getMainMouseSource(),
             { x, y },
             mods,
             juce::MouseInputSource::defaultPressure,
             juce::MouseInputSource::defaultOrientation,
             juce::MouseInputSource::defaultRotation,
             juce::MouseInputSource::defaultTiltX,
             juce::MouseInputSource::defaultTiltY,
             &component,
             &component,
             now,
             { x, y },
             now,
             clicks,
             false };
}

} // namespace velmora::test
