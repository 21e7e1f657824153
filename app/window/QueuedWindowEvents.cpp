// The framework's X declarations are needed here only; Xlib's macros stay in
// this file.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "app/window/QueuedWindowEvents.h"

namespace velmora::app
{

void wakeForQueuedWindowEvents(juce::Component& window)
{
    auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* handle = window.getWindowHandle();
    if (system == nullptr || system->getDisplay() == nullptr || handle == nullptr)
        return;
    auto* display = system->getDisplay();
    auto& x = *juce::X11Symbols::getInstance();
    const juce::XWindowSystemUtilities::ScopedXLock lock;
    if (x.xEventsQueued(display, QueuedAlready) == 0)
        return;
    // A client message of a type of its own, which the window's handler
    // passes by.
    static const Atom wakeType = juce::XWindowSystemUtilities::Atoms::getCreating(display, "VELMORA_WAKE");
    XEvent wake {};
    wake.xclient.type = ClientMessage;
    wake.xclient.window = ::Window(reinterpret_cast<juce::pointer_sized_uint>(handle));
    wake.xclient.message_type = wakeType;
    wake.xclient.format = 32;
    x.xSendEvent(display, wake.xclient.window, False, NoEventMask, &wake);
    x.xFlush(display);
}

} // namespace velmora::app
