#pragma once
// The test display runs no window manager, so nobody has created the window
// manager's property names; the framework looks them up without creating them
// and then uses the missing name, which the server refuses. Creating them first
// lets windows open. The names live until the server resets, which it does
// when its last client leaves, so keep the returned connection open while
// windows are used, and close it afterwards (XCloseDisplay).

#include <X11/Xlib.h>

namespace velmora::test
{

inline Display* createWindowManagerNames()
{
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return nullptr;
    for (const char* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE",
                              "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN" })
        XInternAtom(display, name, False);
    return display;
}

} // namespace velmora::test
