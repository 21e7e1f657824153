#pragma once
// Mouse events built as the framework builds them, sent to components by tests.

#include <juce_gui_basics/juce_gui_basics.h>

namespace velmora::test
{

// A mouse event at a position in `component`, as the framework would send it;
// `dragged` for the events of a press that has moved since it went down.
inline juce::MouseEvent mouseAt(juce::Component& component, float x, float y, juce::ModifierKeys mods = {},
                                int clicks = 1, bool dragged = false)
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
             dragged };
}

// One step of a mouse wheel; a negative delta scrolls down.
inline juce::MouseWheelDetails wheelBy(float deltaY)
{
    juce::MouseWheelDetails wheel;
    wheel.deltaX = 0.0f;
    wheel.deltaY = deltaY;
    wheel.isReversed = false;
    wheel.isSmooth = false;
    wheel.isInertial = false;
    return wheel;
}

} // namespace velmora::test
