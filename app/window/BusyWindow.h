#pragma once
// A save or an open holds the message thread until it ends, so the window
// cannot paint or answer while it runs. Before the work starts, the window is
// painted at once: the dialog that asked (a file chooser, its overwrite
// question) is gone from the screen, not left there as a picture over the
// window. While the work runs, the framework's wait cursor shows on the window.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace velmora::app
{

class BusyWindow
{
public:
    // Paints `window` now and shows the wait cursor on it; then calls
    // `started` when set (a test looks at the screen from there).
    BusyWindow(juce::Component& window, const std::function<void()>& started);
    // Restores the cursor of whatever the pointer is over, and lets the
    // window read the events that came in while it was busy.
    ~BusyWindow();

    BusyWindow(const BusyWindow&) = delete;
    BusyWindow& operator=(const BusyWindow&) = delete;

private:
    juce::Component& window_;
    unsigned long waitCursor_ = 0;
};

} // namespace velmora::app
