#pragma once
// The framework's Linux loop reads the X connection only when its socket
// turns readable. A request that waits for its reply (where the pointer is,
// whether a window is minimised) also reads whatever events came with it
// into Xlib's queue, and those then wait there until more traffic arrives;
// an idle window, which paints nothing, may see none for good, and a key
// pressed in one of its dialogs is never handled.

#include <juce_gui_basics/juce_gui_basics.h>

namespace velmora::app
{

// When events wait in Xlib's queue, sends the window an empty message of its
// own, whose arrival makes the loop read the connection and handle them all.
// Nothing when none wait.
void wakeForQueuedWindowEvents(juce::Component& window);

} // namespace velmora::app
