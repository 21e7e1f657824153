// The framework's X declarations are needed here only; Xlib's macros stay in
// this file.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "app/window/BusyWindow.h"

#include "app/window/QueuedWindowEvents.h"

namespace velmora::app
{

namespace
{

::Window handleOf(juce::ComponentPeer& peer)
{
    return ::Window(reinterpret_cast<juce::pointer_sized_uint>(peer.getNativeHandle()));
}

// Waits until the display has carried out every request sent so far (a
// closed dialog's unmapping, a paint, a cursor) and read its answers, among
// them the notices that earlier paints are done.
void syncDisplay(juce::XWindowSystem& system)
{
    const juce::XWindowSystemUtilities::ScopedXLock lock;
    juce::X11Symbols::getInstance()->xSync(system.getDisplay(), False);
}

juce::XWindowSystem* displaySystem()
{
    auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
    return system != nullptr && system->getDisplay() != nullptr ? system : nullptr;
}

// True when the framework's pointer is over a part of `window`; it then sets
// and restores the window's cursor itself.
bool pointerKnownOver(juce::Component& window)
{
    auto* under = juce::Desktop::getInstance().getMainMouseSource().getComponentUnderMouse();
    return under != nullptr && (under == &window || window.isParentOf(under));
}

} // namespace

BusyWindow::BusyWindow(juce::Component& window, const std::function<void()>& started)
    : window_(*window.getTopLevelComponent())
{
    juce::MouseCursor::showWaitCursor();
    auto* system = displaySystem();
    auto* peer = window_.getPeer();
    if (system != nullptr && peer != nullptr)
    {
        // The framework shows its wait cursor in the window the pointer was
        // last seen in, which is the dialog just closed when one asked: this
        // window gets it as well.
        waitCursor_ = system->createStandardMouseCursor(juce::MouseCursor::WaitCursor);
        system->showCursor(handleOf(*peer), waitCursor_);
        // A paint still in flight would hold the one below back.
        syncDisplay(*system);
        system->processPendingPaintsForWindow(handleOf(*peer));
        window_.repaint();
        peer->performAnyPendingRepaintsNow();
        syncDisplay(*system);
    }
    if (started)
        started();
}

BusyWindow::~BusyWindow()
{
    juce::MouseCursor::hideWaitCursor();
    auto* system = displaySystem();
    auto* peer = window_.getPeer();
    if (system != nullptr && peer != nullptr)
    {
        if (!pointerKnownOver(window_))
            system->showCursor(handleOf(*peer), None);
        syncDisplay(*system);
    }
    if (system != nullptr && waitCursor_ != 0)
        system->deleteMouseCursor(waitCursor_);
    wakeForQueuedWindowEvents(window_);
}

} // namespace velmora::app
