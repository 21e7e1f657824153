// Starts the framework's GUI side once for the whole suite, on a display that
// runs no window manager.
#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xlib.h>

#include <memory>

namespace
{

// Without a window manager nobody has created its property names; the
// framework looks them up without creating them and the server then refuses
// the missing name. Creating them first lets windows open; the connection stays
// open so that the names live as long as the suite.
Display* createWindowManagerNames()
{
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return nullptr;
    for (const char* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE",
                              "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN" })
        XInternAtom(display, name, False);
    return display;
}

class PageEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        names = createWindowManagerNames();
        juce = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    }
    void TearDown() override
    {
        juce.reset();
        if (names != nullptr)
            XCloseDisplay(names);
    }

private:
    Display* names = nullptr;
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce;
};

[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new PageEnvironment);

} // namespace
